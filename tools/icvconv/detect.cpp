// icvconv --detect: what the host's detection makes of each input, and why.

#include "icvconv.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "icvkit/host.hpp"
#include <string>
#include <vector>

namespace icvconv {

namespace {

// Syllables written as eight bytes, counted in every legacy candidate as the
// input streams past, so that the answer can mention them: each candidate
// read into the default target, dropping what it cannot read.
class eight_byte_counter {
  public:
    eight_byte_counter() {
        const char *to = icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO);
        for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
            if (!to || !(e->roles & ICVKIT_ROLE_DETECT) || (e->roles & ICVKIT_ROLE_UNICODE))
                continue;
            icvkit_t cd = icvkit_open(to, e->name, CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD);
            if (cd != ICVKIT_INVALID) reading_.push_back({e, cd, {}, 0});
        }
    }
    ~eight_byte_counter() {
        for (auto &r : reading_)
            icvkit_close(r.cd);
    }
    eight_byte_counter(const eight_byte_counter &) = delete;
    eight_byte_counter &operator=(const eight_byte_counter &) = delete;

    void feed(const char *p, size_t n) {
        for (auto &r : reading_) {
            r.pending.append(p, n);
            const char *in = r.pending.data();
            size_t left = r.pending.size();
            while (left > 0) {
                char *out = scratch_;
                size_t room = sizeof scratch_;
                const size_t before = left;
                const size_t rc = icvkit_iconv(r.cd, &in, &left, &out, &room);
                icv_counts c;
                if (icvkit::read_counts(r.cd, c)) r.letters += c.sequences_as_letters;
                if (rc != ICV_FAILURE || errno != E2BIG || left == before) break;
            }
            r.pending.erase(0, r.pending.size() - left); // a cut character waits for more
        }
    }

    // The count for `e` after the last of the input.
    size_t letters_of(const icvkit_encoding *e) {
        for (auto &r : reading_) {
            if (r.enc != e) continue;
            char *out = scratch_;
            size_t room = sizeof scratch_;
            icvkit_iconv(r.cd, nullptr, nullptr, &out, &room);
            icv_counts c;
            if (icvkit::read_counts(r.cd, c)) r.letters += c.sequences_as_letters;
            return r.letters;
        }
        return 0;
    }

  private:
    struct reading {
        const icvkit_encoding *enc;
        icvkit_t cd;
        std::string pending;
        size_t letters;
    };
    std::vector<reading> reading_;
    char scratch_[16384];
};

} // namespace

int detect_files(const options &opt) {
    int status = ok_exit;
    for (const std::string &in : opt.inputs) {
        std::string name = input_name(in);
        int fd = open_input(in, name);
        if (fd < 0) {
            status = trouble_exit;
            continue;
        }
        // The input streams through the detector a read at a time, so a
        // file of any size costs one buffer; --detect-size stops it early.
        icvkit_detector *det = icvkit_detector_new();
        if (!det) {
            complain("%s: %s", name.c_str(), std::strerror(ENOMEM));
            close_input(fd);
            status = trouble_exit;
            continue;
        }
        eight_byte_counter eights;
        uint64_t left = opt.detect_size_given ? opt.detect_size : UINT64_MAX;
        std::vector<char> buf;
        bool eof = false, ok = true;
        while (ok && !eof && left > 0) {
            size_t got = 0;
            ok = read_into(fd, buf, 0, static_cast<size_t>(std::min<uint64_t>(left, opt.read_size)),
                           false, name, got, eof);
            icvkit_detector_feed(det, buf.data(), got);
            eights.feed(buf.data(), got);
            left -= got;
        }
        close_input(fd);
        icvkit_detection d;
        icvkit_detector_result(det, eof, &d);
        icvkit_detector_free(det);
        if (!ok) {
            status = trouble_exit;
            continue;
        }
        std::string answer = d.by == ICVKIT_BY_ASCII ? "ASCII"
                             : d.encoding            ? d.encoding->name
                                                     : "none";
        if (d.also) answer += std::string(", also ") + d.also->name;
        std::string eight;
        if (const size_t n = d.encoding ? eights.letters_of(d.encoding) : 0)
            eight = "; " + std::to_string(n) + " syllable" + (n == 1 ? "" : "s") +
                    " written as eight bytes, which --compose reads as syllables";
        std::printf("%s: %s (%s%s)\n", escaped(name).c_str(), answer.c_str(), d.reason,
                    eight.c_str());
        if (d.by == ICVKIT_BY_NOTHING) status = std::max(status, static_cast<int>(conversion_exit));
    }
    return flush_stdout() ? status : trouble_exit;
}

} // namespace icvconv
