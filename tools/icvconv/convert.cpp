// Converting icvconv's input files: reading them, driving the handle with the
// policies the options chose, the progress bar, the end-of-input call, and
// the hints after a stop.
//
// The tool streams: fixed-size input and output buffers, one conversion call
// per buffer, no per-character work of its own, so that it costs little more
// than the module itself.

#include "icvconv.h"

#include "icvkit/icv_module.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace icvconv {

namespace {

// How far back a hint looks for text that another candidate reads.
constexpr size_t hint_window = 64 * 1024;
// Longest incomplete character carried from one read to the next, and the
// longest illegal sequence looked for when one is dropped.
constexpr size_t max_carry = 64;

constexpr int illegal_policies = CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX;
constexpr int nonid_policies = CVF_NONID_DISCARD | CVF_NONID_HEX | CVF_NONID_TRANSLIT;

class converter_run {
  public:
    converter_run(icvkit_t cd, const options &opt, sink &out, progress_bar &bar)
        : opt_(opt), out_(out), bar_(bar),
          in_(std::max(opt.read_size, opt.auto_from ? opt.detect_size : 0) + max_carry),
          // Room for four bytes out per byte in, so that calls rarely stop
          // for room: a call that does loses its count of non-identical
          // characters.
          obuf_(4 * opt.read_size + 4096), from_(opt.from) {
        if (cd) use(cd);
    }

    int status() const { return status_; }
    // Whether the output is whole: nothing stopped or failed.
    bool whole() const { return whole_; }

    // False when the whole run must stop (a conversion or write error).
    bool file(const std::string &arg) {
        name_ = input_name(arg);
        if (opt_.verbose) say(arg + ":");
        int fd = open_input(arg, name_);
        if (fd < 0) {
            fail(trouble_exit);
            return true;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool go_on = opt_.auto_from ? detect_and_convert(fd) : convert_fd(fd);
        close_input(fd);
        return go_on;
    }

  private:
    void use(icvkit_t cd) {
        cd_ = cd;
        int flags = 0;
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &flags);
        all_flags_ = flags;
        // Dropping is done here, one sequence at a time, so that the dropped
        // sequences can be counted; the handle itself stops at each one.
        counting_drops_ = (flags & CVF_ILLEGAL_DISCARD) != 0;
        handle_flags_ = counting_drops_ ? flags & ~illegal_policies : flags;
        if (counting_drops_) set_flags(handle_flags_);
        // With a policy for illegal input, the last call of a file asks the
        // handle to apply it to an incomplete character at the end too.
        end_policy_ = (flags & illegal_policies) != 0;
        nonid_policy_ = (flags & nonid_policies) != 0;
    }

    // The source -f auto converts a detected text with; empty for none.
    std::string choose(const icvkit_detection &d, std::string &why) const {
        if (d.by == ICVKIT_BY_ASCII) {
            // Such text reads the same in every candidate: take the one of
            // the other kind than the target, for which there is a module.
            const icvkit_encoding *to = icvkit_find_encoding(opt_.to_name.c_str());
            bool to_unicode = to && (to->roles & ICVKIT_ROLE_UNICODE);
            for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
                if (!(e->roles & ICVKIT_ROLE_READS_ASCII) ||
                    ((e->roles & ICVKIT_ROLE_UNICODE) != 0) == to_unicode)
                    continue;
                why = std::string("read as ") + e->name + ", as text of bytes below 0x80 is for " +
                      (to_unicode ? "a Unicode target" : "a target that is not Unicode");
                return e->name;
            }
            return "";
        }
        if (!d.encoding) return "";
        if (d.also) {
            why = std::string("read as ") + d.also->name + ", which maps the same cells the same" +
                  " and reads more besides";
            return d.also->name;
        }
        return d.encoding->name;
    }

    // -f auto: detects from the file's start, then converts it from there
    // with the handle for the chosen source (or copies it when that is the
    // target).
    bool detect_and_convert(int fd) {
        size_t got = 0;
        bool eof = false;
        if (!read_up_to(fd, in_.data(), opt_.detect_size, name_, got, eof)) {
            fail(trouble_exit);
            return true;
        }
        icvkit_detection d;
        icvkit_detect(in_.data(), got, eof, &d);
        std::string why;
        std::string chosen = choose(d, why);
        if (chosen.empty()) {
            complain("%s: -f auto: cannot tell the encoding of the first %zu bytes: %s",
                     name_.c_str(), got, d.reason);
            fail(conversion_exit);
            return true;
        }
        head_size_ = got;
        char target[ICVKIT_NAME_MAX + 1];
        bool same = icvkit_canonical_name(opt_.to_name.c_str(), target, sizeof target) == 0 &&
                    chosen == target;
        if (opt_.verbose)
            say(name_ + ": -f auto chose " + chosen + " from the first " + std::to_string(got) +
                " bytes: " + d.reason + (why.empty() ? "" : "; " + why) +
                (same ? "; that is the target, so the bytes are copied unchanged" : ""));
        if (same) return copy_fd(fd, got);

        icvkit_t cd = icvkit_open(opt_.to.c_str(), chosen.c_str(), opt_.flags);
        if (cd == ICVKIT_INVALID) {
            complain("%s: -f auto chose %s, but cannot convert from %s to %s: %s", name_.c_str(),
                     chosen.c_str(), chosen.c_str(), opt_.to.c_str(), icvkit_last_error());
            fail(trouble_exit);
            return true;
        }
        print_notes(opt_);
        use(cd);
        from_ = chosen;
        bool go_on = convert_fd(fd, got);
        icvkit_close(cd);
        cd_ = nullptr;
        return go_on;
    }

    // The head already in in_ and the rest of the file, unchanged.
    bool copy_fd(int fd, size_t head) {
        bar_.add(head);
        if (!out_.write(in_.data(), head)) return fail(trouble_exit), false;
        for (;;) {
            ssize_t n = read_input(fd, in_.data(), opt_.read_size, name_);
            if (n < 0) {
                fail(trouble_exit);
                return true;
            }
            if (n == 0) return true;
            bar_.add(static_cast<uint64_t>(n));
            if (!out_.write(in_.data(), static_cast<size_t>(n))) return fail(trouble_exit), false;
        }
    }

    // After the plain message for a stop: which other candidate would have
    // read on, judged on the input from its start (or the last 64 KiB
    // before the stop) through the stopping sequence.
    void hint(const char *p, size_t left, uint64_t base, bool last) {
        const char *begin = in_.data();
        size_t stop = static_cast<size_t>(p - begin);
        int flags = last ? ICVKIT_HINT_AT_END : 0;
        if (base == 0)
            flags |= ICVKIT_HINT_AT_START;
        else if (stop > hint_window)
            begin = p - hint_window;
        char text[2048];
        int n = icvkit_hint(from_.c_str(), begin, static_cast<size_t>(p + left - begin),
                            static_cast<size_t>(p - begin), flags, text, sizeof text);
        if (n <= 0) return;
        if (opt_.auto_from)
            complain("%s: hint: -f auto chose %s from the first %zu bytes", name_.c_str(),
                     from_.c_str(), head_size_);
        complain_lines(name_ + ": hint: ", text);
    }

    void fail(int s) {
        status_ = std::max(status_, s);
        whole_ = false;
    }
    void set_flags(int f) { icvkit_iconvctl(cd_, CTL_SET_FLAGS, &f); }

    bool flush() {
        bool ok = out_.write(obuf_.data(), used_);
        used_ = 0;
        if (!ok) fail(trouble_exit);
        return ok;
    }

    // One conversion call into the free part of the output buffer; `end`
    // marks the input as the last there is.
    size_t call(const char **in, size_t *left, bool end = false) {
        char *o = obuf_.data() + used_;
        size_t room = obuf_.size() - used_;
        size_t rc = end ? icvkit_iconv_end(cd_, in, left, &o, &room)
                        : icvkit_iconv(cd_, in, left, &o, &room);
        int err = errno;
        used_ = obuf_.size() - room;
        if (rc != ICV_FAILURE && in) nonid_ += rc;
        errno = err;
        return rc;
    }

    // Writes what the handle holds back and returns it to its initial
    // state, so that nothing carries over into the next file.
    bool finish_handle() {
        for (;;) {
            if (call(nullptr, nullptr) != ICV_FAILURE) return true;
            int err = errno;
            if (err != E2BIG || used_ == 0) return report(err);
            if (!flush()) return false;
        }
    }

    bool report(int err) {
        complain("%s: cannot convert: %s", name_.c_str(), std::strerror(err));
        fail(conversion_exit);
        return false;
    }

    // Drops the illegal sequence at p with the handle's own rule for it,
    // found by offering the handle one more byte at a time; at the end of
    // the input the bytes left are offered as the last there are.
    bool drop_one(const char *&p, size_t &left, bool last, bool &was_tail) {
        set_flags(all_flags_);
        bool dropped = false;
        for (size_t n = 1; n <= left && n <= max_carry && !dropped;) {
            if (used_ == obuf_.size() && !flush()) break;
            const char *q = p;
            size_t qleft = n;
            bool end = last && n == left;
            size_t rc = call(&q, &qleft, end);
            int err = errno;
            size_t took = n - qleft;
            if (rc != ICV_FAILURE || took > 0) {
                p = q;
                left -= took;
                dropped = true;
                was_tail = end;
            } else if (err == E2BIG) {
                if (!flush()) break;
            } else if (err == EINVAL) {
                ++n;
            } else {
                break;
            }
        }
        set_flags(handle_flags_);
        return dropped;
    }

    // Converts one buffer; bytes of a character that continues in the next
    // read are left in `carry`. `last`: no read follows.
    bool convert_buffer(const char *&p, size_t &left, uint64_t base, bool last, size_t &carry) {
        bool end = last && end_policy_;
        while (left > 0) {
            if (call(&p, &left, end) != ICV_FAILURE) break;
            int err = errno;
            uint64_t pos = base + static_cast<uint64_t>(p - in_.data());
            if (err == E2BIG && used_ > 0) {
                if (!flush()) return false;
            } else if (err == EINVAL && !last && left <= max_carry) {
                carry = left; // an incomplete character: wait for the next read
                break;
            } else if (err == EINVAL && last && !(end && counting_drops_)) {
                bool ok = finish_handle() && flush();
                if (!ok && status_ == trouble_exit) return false;
                complain("%s: incomplete character or shift sequence at end of buffer",
                         name_.c_str());
                fail(conversion_exit);
                return false;
            } else if ((err == EILSEQ || (err == EINVAL && last)) && counting_drops_) {
                // EINVAL here: the handle, without its policy, reports the
                // cut character at the end as it would without the request.
                bool tail = false;
                if (!drop_one(p, left, last, tail)) {
                    if (status_ == trouble_exit) return false;
                    flush();
                    complain("%s: cannot drop the illegal input sequence at position %" PRIu64,
                             name_.c_str(), pos);
                    fail(conversion_exit);
                    return false;
                }
                (tail ? tail_drops_ : drops_)++;
            } else {
                flush();
                complain("%s: cannot convert: %s at position %" PRIu64, name_.c_str(),
                         err == EILSEQ ? "illegal input sequence" : std::strerror(err), pos);
                if (err == EILSEQ) hint(p, left, base, last);
                fail(conversion_exit);
                return false;
            }
        }
        return true;
    }

    // head: bytes of the file's start already in in_.
    bool convert_fd(int fd, size_t head = 0) {
        uint64_t base = 0; // file offset of in_[0]
        size_t carry = 0;
        drops_ = tail_drops_ = nonid_ = 0;
        for (bool first = true;; first = false) {
            ssize_t n = first && head ? static_cast<ssize_t>(head)
                                      : read_input(fd, in_.data() + carry, opt_.read_size, name_);
            if (n < 0) {
                fail(trouble_exit);
                // Go on with the next file from a clean handle.
                return finish_handle() && flush();
            }
            bool last = n == 0;
            if (last && carry == 0) break;
            bar_.add(static_cast<uint64_t>(n));
            const char *p = in_.data();
            size_t left = carry + static_cast<size_t>(n);
            carry = 0;
            if (!convert_buffer(p, left, base, last, carry)) return false;
            base += static_cast<size_t>(p - in_.data());
            if (carry) std::memmove(in_.data(), p, carry);
            if (!flush()) return false;
            if (last) break;
        }
        if (!finish_handle() || !flush()) return false;
        if (!opt_.silent) {
            if (drops_)
                complain("%s: warning: %" PRIu64 " illegal input sequence%s dropped", name_.c_str(),
                         drops_, drops_ == 1 ? "" : "s");
            if (tail_drops_)
                complain("%s: warning: incomplete character or shift sequence at end of buffer "
                         "dropped",
                         name_.c_str());
            if (nonid_ && opt_.c_given && (all_flags_ & CVF_NONID_DISCARD))
                complain("%s: warning: %" PRIu64 " byte%s of input with no form in %s dropped",
                         name_.c_str(), nonid_, nonid_ == 1 ? "" : "s", opt_.to_name.c_str());
        }
        if (nonid_ && !nonid_policy_) {
            // The text is kept, with the module's replacement for each; the
            // status says that it is not the input's text. Modules count
            // such input by bytes, as their conversion result does.
            complain("%s: %" PRIu64 " byte%s of input had no form in %s and became its "
                     "replacement character; the rest was converted",
                     name_.c_str(), nonid_, nonid_ == 1 ? "" : "s", opt_.to_name.c_str());
            status_ = std::max(status_, static_cast<int>(conversion_exit));
        }
        return true;
    }

    icvkit_t cd_ = nullptr;
    const options &opt_;
    sink &out_;
    progress_bar &bar_;
    std::vector<char> in_;
    std::vector<char> obuf_;
    size_t used_ = 0;
    std::string name_;
    int all_flags_ = 0;
    int handle_flags_ = 0;
    bool counting_drops_ = false;
    bool end_policy_ = false;
    bool nonid_policy_ = false;
    uint64_t drops_ = 0, tail_drops_ = 0, nonid_ = 0;
    int status_ = ok_exit;
    bool whole_ = true;
    std::string from_;     // the source, for hints
    size_t head_size_ = 0; // what -f auto looked at
};

uint64_t total_input_size(const std::vector<std::string> &inputs) {
    uint64_t total = 0;
    for (const std::string &in : inputs) {
        struct stat st;
        int rc = in == "-" ? fstat(STDIN_FILENO, &st) : ::stat(in.c_str(), &st);
        if (rc != 0 || !S_ISREG(st.st_mode)) return 0;
        total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

} // namespace

std::string input_name(const std::string &arg) {
    return arg == "-" ? "(standard input)" : arg;
}

int open_input(const std::string &arg, const std::string &name) {
    int fd = arg == "-" ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) complain("%s: cannot open: %s", name.c_str(), std::strerror(errno));
    return fd;
}

void close_input(int fd) {
    if (fd != STDIN_FILENO) ::close(fd);
}

ssize_t read_input(int fd, char *p, size_t n, const std::string &name) {
    for (;;) {
        ssize_t got = ::read(fd, p, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        complain("%s: read error: %s", name.c_str(), std::strerror(errno));
        return -1;
    }
}

bool read_up_to(int fd, char *p, size_t want, const std::string &name, size_t &got, bool &eof) {
    got = 0;
    eof = false;
    while (got < want) {
        ssize_t n = read_input(fd, p + got, want - got, name);
        if (n < 0) return false;
        if (n == 0) {
            eof = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

conversion_result convert_files(icvkit_t cd, const options &opt, sink &out) {
    progress_bar bar;
    bool show = opt.progress == progress_mode::always ||
                (opt.progress == progress_mode::automatic && isatty(STDERR_FILENO));
    bar.start(show, show ? total_input_size(opt.inputs) : 0);
    conversion_result result;
    {
        converter_run run(cd, opt, out, bar);
        for (const std::string &in : opt.inputs)
            if (!run.file(in)) break;
        result = {run.status(), run.whole()};
    }
    bar.finish(result.whole);
    return result;
}

} // namespace icvconv
