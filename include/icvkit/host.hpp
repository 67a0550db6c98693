// C++ wrapper of the icvkit host layer: a converter that closes itself, a
// call that converts a whole byte string, and the counts of what the
// policies did, added up over calls.
#ifndef ICVKIT_HOST_HPP
#define ICVKIT_HOST_HPP

#include "icvkit/host.h"
#include "icvkit/icv_module.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace icvkit {

// An open failed; what() carries the host layer's reason.
class error : public std::system_error {
  public:
    error(int err, const std::string &what)
        : std::system_error(err, std::generic_category(), what) {}
};

class converter {
  public:
    // Throws icvkit::error when no converter can be opened.
    converter(const std::string &tocode, const std::string &fromcode, int flags = 0)
        : cd_(icvkit_open(tocode.c_str(), fromcode.c_str(), flags)) {
        if (cd_ == ICVKIT_INVALID) {
            int err = errno;
            throw error(err, "cannot open a converter from " + fromcode + " to " + tocode + ": " +
                                 icvkit_last_error());
        }
    }
    ~converter() { close(); }

    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    converter(converter &&other) noexcept : cd_(std::exchange(other.cd_, ICVKIT_INVALID)) {}
    converter &operator=(converter &&other) noexcept {
        if (this != &other) {
            close();
            cd_ = std::exchange(other.cd_, ICVKIT_INVALID);
        }
        return *this;
    }

    // The module's conversion call, as icvkit_iconv.
    size_t iconv(const char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) noexcept {
        return icvkit_iconv(cd_, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    // Writes what the handle holds back and returns it to its initial state.
    size_t reset(char **outbuf, size_t *outbytesleft) noexcept {
        return icvkit_iconv(cd_, nullptr, nullptr, outbuf, outbytesleft);
    }
    int ctl(int request, int *arg) noexcept { return icvkit_iconvctl(cd_, request, arg); }
    int flags() noexcept {
        int f = 0;
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &f);
        return f;
    }
    void set_flags(int f) noexcept { icvkit_iconvctl(cd_, CTL_SET_FLAGS, &f); }
    // Which sequences read as one character (ICV_COMPOSE_* bits); false when
    // the module does not compose.
    bool set_compose(int bits) noexcept {
        return icvkit_iconvctl(cd_, CTL_SET_COMPOSE, &bits) == 0;
    }

    icvkit_t native_handle() const noexcept { return cd_; }
    explicit operator bool() const noexcept { return cd_ != ICVKIT_INVALID; }

  private:
    void close() noexcept {
        if (cd_ != ICVKIT_INVALID) icvkit_close(cd_);
        cd_ = ICVKIT_INVALID;
    }
    icvkit_t cd_;
};

// A counts record with nothing counted, its size set.
inline icv_counts no_counts() noexcept {
    icv_counts c{};
    c.size = sizeof c;
    return c;
}

// What the handle's last call did (CTL_GET_COUNTS); false, and nothing
// counted, when the module gives no counts.
inline bool read_counts(icvkit_t cd, icv_counts &c) noexcept {
    c = no_counts();
    if (icvkit_iconvctl(cd, CTL_GET_COUNTS, &c) == 0) return true;
    c = no_counts();
    return false;
}

// Adds one call's counts to those of the calls before it on the same input,
// the call's input having begun `offset` bytes into it: the counts add up,
// the first non-identical character stays the first of all (its offset
// into the whole input), and the stop is the last call's.
inline void add_counts(icv_counts &total, const icv_counts &call, size_t offset) noexcept {
    const size_t nonid_before =
        total.nonid_discarded + total.nonid_hex + total.nonid_translit + total.nonid_replaced;
    const size_t nonid_now =
        call.nonid_discarded + call.nonid_hex + call.nonid_translit + call.nonid_replaced;
    if (nonid_before == 0 && nonid_now != 0) {
        total.first_nonid_offset = offset + call.first_nonid_offset;
        total.first_nonid_ucs4 = call.first_nonid_ucs4;
    }
    if (total.illegal_discarded + total.illegal_replaced + total.illegal_hex == 0 &&
        call.illegal_discarded + call.illegal_replaced + call.illegal_hex != 0)
        total.first_illegal_offset = offset + call.first_illegal_offset;
    total.illegal_discarded += call.illegal_discarded;
    total.illegal_replaced += call.illegal_replaced;
    total.illegal_hex += call.illegal_hex;
    total.nonid_discarded += call.nonid_discarded;
    total.nonid_hex += call.nonid_hex;
    total.nonid_translit += call.nonid_translit;
    total.nonid_replaced += call.nonid_replaced;
    total.user_defined += call.user_defined;
    total.sequences_composed += call.sequences_composed;
    total.sequences_as_letters += call.sequences_as_letters;
    total.stop_kind = call.stop_kind;
    total.stop_length = call.stop_length;
}

struct conversion {
    std::string output;  // everything converted before a failure, or the whole result
    int error = 0;       // 0, or the errno value that stopped the conversion
    size_t position = 0; // input offset where the failure stands; the input size on success
    // What the policies did over the whole input (add_counts over every
    // call); all zero when the module gives no counts.
    icv_counts counts = no_counts();
    explicit operator bool() const noexcept { return error == 0; }
};

// Converts all of `input` on `conv` as the last input there is (an
// incomplete character at its end meets the policy for illegal input) and
// finishes with a reset that writes what the handle holds back. On failure
// the result says why and where.
inline conversion convert(converter &conv, std::string_view input) {
    conversion r;
    r.output.resize(input.size() * 2 + 64);
    // A null data pointer would turn the first call into a reset.
    const char *in = input.data() ? input.data() : "";
    size_t inleft = input.size();
    size_t used = 0;
    bool finishing = false;
    for (;;) {
        char *out = r.output.data() + used;
        size_t outleft = r.output.size() - used;
        const size_t offset = input.size() - inleft;
        size_t rc = finishing
                        ? conv.reset(&out, &outleft)
                        : icvkit_iconv_end(conv.native_handle(), &in, &inleft, &out, &outleft);
        int err = errno;
        icv_counts call;
        read_counts(conv.native_handle(), call);
        add_counts(r.counts, call, offset);
        used = r.output.size() - outleft;
        if (rc != ICV_FAILURE) {
            if (finishing) break;
            finishing = true;
            continue;
        }
        if (err == E2BIG) {
            r.output.resize(r.output.size() * 2);
            continue;
        }
        r.error = err;
        break;
    }
    r.output.resize(used);
    r.position = input.size() - inleft;
    return r;
}

// The same on a converter opened for this call.
inline conversion convert(const std::string &tocode, const std::string &fromcode,
                          std::string_view input, int flags = 0) {
    converter conv(tocode, fromcode, flags);
    return convert(conv, input);
}

// Which candidate `text` is (icvkit_detect); `whole`: it is all of the input,
// not only its start.
inline icvkit_detection detect(std::string_view text, bool whole = true) {
    icvkit_detection d;
    icvkit_detect(text.data() ? text.data() : "", text.size(), whole, &d);
    return d;
}

} // namespace icvkit

#endif // ICVKIT_HOST_HPP
