// File names written by systems that used a legacy encoding: a name that is
// not valid in the variable-width form of Unicode is read whole in the
// source, or not at all (no policy patches a name), and its new form is
// checked to be precomposed, so that a renamed file has the one spelling
// other programs look it up by.

#include "internal.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using icvkit_host::fail;

namespace {

// Characters canonical composition would join to the character before
// them, so a name holding one may not be in the precomposed form: the
// conjoining jamo (the legacy Korean sources give precomposed syllables and
// compatibility jamo, never these) and the blocks of combining marks. The
// compatibility ideographs are kept as they were read: composition would
// replace them by the unified ones and lose which of the duplicates the name
// held.
bool joins_previous(uint32_t cp) {
    return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0xA960 && cp <= 0xA97F) ||
           (cp >= 0xD7B0 && cp <= 0xD7FF) || (cp >= 0x0300 && cp <= 0x036F) ||
           (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x3099 ||
           cp == 0x309A;
}

// The code points of valid text in the variable-width form, in order.
template <typename F> void each_code_point(const std::string &s, F f) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        const unsigned lead = p[i];
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        f(cp);
        i += n;
    }
}

} // namespace

struct icvkit_name_reader {
    icvkit_t cd = ICVKIT_INVALID;
    const char *target = nullptr;
    std::string out;
    ~icvkit_name_reader() {
        if (cd != ICVKIT_INVALID) icvkit_close(cd);
    }
};

extern "C" {

ICVKIT_HOST_API icvkit_name_reader *icvkit_name_reader_open(const char *fromcode) try {
    const icvkit_encoding *target = nullptr;
    for (const icvkit_encoding &e : icvkit_host::table())
        if (icvkit_host::detects(e, ICVKIT_RULE_MULTIBYTE_UNICODE)) {
            target = &e;
            break;
        }
    if (!target) {
        fail(EINVAL, "the names table has no variable-width form of Unicode");
        return nullptr;
    }
    auto nr = std::make_unique<icvkit_name_reader>();
    nr->target = target->name;
    nr->cd = icvkit_open(target->name, fromcode, 0);
    if (nr->cd == ICVKIT_INVALID) return nullptr;
    return nr.release();
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return nullptr;
}

ICVKIT_HOST_API int icvkit_name_reader_read(icvkit_name_reader *nr, const char *name, size_t len,
                                            char *out, size_t size, size_t *outlen) try {
    if (!nr || (!name && len) || (!out && size) || !outlen) {
        errno = EINVAL;
        return -1;
    }
    *outlen = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    if (icvkit_host::multibyte_unicode_end(p, len, true) == len) return ICVKIT_NAME_UNICODE;
    // Four bytes out per byte in are room for any character of any source.
    std::string &s = nr->out;
    s.assign(4 * len + 16, '\0');
    const char *in = name;
    size_t left = len;
    char *o = s.data();
    size_t room = s.size();
    const size_t rc = icvkit_iconv_end(nr->cd, &in, &left, &o, &room);
    // A character with no form in the target (the module's replacement
    // written for it) is not read whole either.
    icv_counts c{};
    c.size = sizeof c;
    const bool replaced =
        icvkit_iconvctl(nr->cd, CTL_GET_COUNTS, &c) == 0 &&
        c.nonid_replaced + c.nonid_discarded + c.nonid_hex + c.nonid_translit != 0;
    const bool whole = rc != ICV_FAILURE && left == 0 && !replaced &&
                       icvkit_iconv(nr->cd, nullptr, nullptr, &o, &room) != ICV_FAILURE;
    icvkit_iconv(nr->cd, nullptr, nullptr, nullptr, nullptr);
    s.resize(s.size() - room);
    if (!whole || s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
        s.find('\0') != std::string::npos)
        return ICVKIT_NAME_UNREAD;
    bool precomposed = true;
    each_code_point(s, [&](uint32_t cp) { precomposed = precomposed && !joins_previous(cp); });
    if (!precomposed) return ICVKIT_NAME_NOT_PRECOMPOSED;
    if (s.size() > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(out, s.data(), s.size());
    *outlen = s.size();
    return ICVKIT_NAME_READ;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
}

ICVKIT_HOST_API const char *icvkit_name_reader_target(const icvkit_name_reader *nr) {
    return nr ? nr->target : nullptr;
}

ICVKIT_HOST_API void icvkit_name_reader_close(icvkit_name_reader *nr) {
    delete nr;
}

} // extern "C"
