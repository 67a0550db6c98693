// Converting icvconv's input files: reading them, driving the handle with the
// policies the options chose, the progress bar, the end-of-input call, and
// the hints after a stop.
//
// The tool streams: bounded input and output buffers, one conversion call
// per buffer, no per-character work of its own, so that it costs little more
// than the module itself. What the policies did comes from the handle's
// counts after each call, added up per file.

#include "icvconv.h"

#include "icvkit/host.hpp"
#include "icvkit/icv_module.h"

#include <algorithm>
#include <cerrno>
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
// Longest incomplete character carried from one read to the next.
constexpr size_t max_carry = 64;
// The output buffer's first size, when the room per call is larger: it
// grows as calls fill it.
constexpr size_t first_output_size = 64 * 1024;
// Room a single character may take beyond the room per call.
constexpr size_t max_character_room = 64 * 1024;

constexpr int illegal_policies = CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX;

size_t nonid_total(const icv_counts &c) {
    return c.nonid_discarded + c.nonid_hex + c.nonid_translit + c.nonid_replaced;
}

size_t illegal_total(const icv_counts &c) {
    return c.illegal_discarded + c.illegal_replaced + c.illegal_hex;
}

const char *plural(size_t n) {
    return n == 1 ? "" : "s";
}

class converter_run {
  public:
    converter_run(icvkit_t cd, const options &opt, sink &out, progress_bar &bar,
                  icvkit_line_sources *ls)
        : ls_(ls), opt_(opt), out_(out), bar_(bar),
          room_(opt.output_size ? opt.output_size : default_output_size(opt.read_size)),
          obuf_(std::min(room_, first_output_size)), from_(opt.from) {
        if (cd) use(cd);
    }

    int status() const { return status_; }
    // Whether the output is whole: nothing stopped or failed.
    bool whole() const { return whole_; }

    // False when the whole run must stop (a conversion or write error).
    bool file(const std::string &arg) {
        name_ = input_name(arg);
        if (opt_.verbose) say(std::string(prog) + ": " + arg + ":");
        int fd = open_input(arg, name_);
        if (fd < 0) {
            fail(trouble_exit);
            return true;
        }
        // Written straight into the file it reads, the tool would read its
        // own output back until the disk is full (icvconv f >> f). With -o
        // the text goes to a temporary first, and FILE may be an input.
        if (out_.is_output(fd)) {
            complain("%s: input file is output file", name_.c_str());
            close_input(fd);
            fail(trouble_exit);
            return true;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool go_on = ls_              ? convert_by_lines(fd)
                     : opt_.auto_from ? detect_and_convert(fd)
                                      : convert_fd(fd);
        close_input(fd);
        return go_on;
    }

  private:
    void use(icvkit_t cd) {
        cd_ = cd;
        int flags = 0;
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &flags);
        // With a policy for illegal input, the last call of a file asks the
        // handle to apply it to an incomplete character at the end too.
        end_policy_ = (flags & illegal_policies) != 0;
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
    // with the handle for the chosen source. When that is the target too,
    // the module of the encoding with itself checks the whole file, past
    // the part detection looked at, as any conversion would.
    bool detect_and_convert(int fd) {
        size_t got = 0;
        bool eof = false;
        if (!read_into(fd, in_, 0, opt_.detect_size, true, name_, got, eof)) {
            fail(trouble_exit);
            return true;
        }
        icvkit_detection d;
        head_failed_ = detect_start(in_.data(), got, eof, d);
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
            say(std::string(prog) + ": " + name_ + ": -f auto chose " + chosen +
                " from the first " + std::to_string(got) + " bytes: " + d.reason +
                (why.empty() ? "" : "; " + why) +
                (same ? "; that is the target, so the text is checked as it is copied" : ""));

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

    // After the plain message for a stop: which other candidate would have
    // read on (hints.cpp), from the input before the stop still in memory
    // (at most the last 64 KiB) and what follows it.
    void hint(const char *p, size_t left, uint64_t base, bool last) {
        const char *begin = in_.data();
        if (static_cast<size_t>(p - begin) > hint_window) begin = p - hint_window;
        const stop_point at{fd_,
                            begin,
                            static_cast<size_t>(p - begin),
                            left,
                            base + static_cast<uint64_t>(begin - in_.data()),
                            last,
                            opt_.auto_from ? head_failed_ : 0};
        std::string text = stop_hints(from_, name_, at, opt_.read_size);
        if (text.empty()) return;
        if (opt_.auto_from)
            complain("%s: hint: -f auto chose %s from the first %zu bytes", name_.c_str(),
                     from_.c_str(), head_size_);
        complain_lines(name_ + ": hint: ", text);
    }

    void fail(int s) {
        status_ = std::max(status_, s);
        whole_ = false;
    }

    // Writes out what the calls converted; the buffer goes back to the room
    // per call if one character needed more.
    bool flush() {
        bool ok = out_.write(obuf_.data(), used_);
        used_ = 0;
        if (obuf_.size() > room_) obuf_.resize(room_);
        if (!ok) fail(trouble_exit);
        return ok;
    }

    // After a call stopped for room: a larger buffer while it is below the
    // room per call, else the output written out; when not even one
    // character fits in the room per call, room for that one.
    bool make_room() {
        if (obuf_.size() < room_) {
            obuf_.resize(std::min(room_, 2 * obuf_.size()));
            return true;
        }
        if (used_ > 0) return flush();
        if (obuf_.size() >= room_ + max_character_room) return report(E2BIG);
        obuf_.resize(std::min(2 * obuf_.size(), room_ + max_character_room));
        return true;
    }

    // One conversion call into the free part of the output buffer, its
    // counts added to the file's; `at` is the file offset of *in. `end`
    // marks the input as the last there is.
    size_t call(const char **in, size_t *left, uint64_t at, bool end = false) {
        char *o = obuf_.data() + used_;
        size_t room = obuf_.size() - used_;
        size_t rc = end ? icvkit_iconv_end(cd_, in, left, &o, &room)
                        : icvkit_iconv(cd_, in, left, &o, &room);
        int err = errno;
        used_ = obuf_.size() - room;
        icv_counts c;
        const bool nonid_before = nonid_total(counts_) != 0;
        const bool illegal_before = illegal_total(counts_) != 0;
        if (icvkit::read_counts(cd_, c)) icvkit::add_counts(counts_, c, static_cast<size_t>(at));
        // Its line is counted now, while its bytes are in the buffer.
        if (!nonid_before && nonid_total(counts_) != 0)
            first_nonid_at_ = where(counts_.first_nonid_offset);
        if (!illegal_before && illegal_total(counts_) != 0)
            first_illegal_at_ = where(counts_.first_illegal_offset);
        errno = err;
        return rc;
    }

    // Writes what the handle holds back and returns it to its initial
    // state, so that nothing carries over into the next file.
    bool finish_handle(uint64_t at) {
        for (;;) {
            if (call(nullptr, nullptr, at) != ICV_FAILURE) return true;
            int err = errno;
            if (err != E2BIG) return report(err);
            if (!make_room()) return false;
        }
    }

    // Counts the lines up to file offset `at`: every byte converted is
    // counted once, in order, while it is in in_ (file offset base_ at
    // in_[0]). False when `at` is not within reach.
    bool count_to(uint64_t at) {
        if (lines_.offset < base_ || at < lines_.offset || at - base_ > in_.size()) return false;
        if (at > lines_.offset)
            icvkit_lines_add(&lines_, in_.data() + (lines_.offset - base_), at - lines_.offset);
        return true;
    }

    // "position N (line L, byte column C)" of file offset `at`.
    std::string where(uint64_t at) {
        if (!count_to(at)) return "position " + std::to_string(at); // no line to give
        char text[128];
        icvkit_position_text(&lines_, text, sizeof text);
        return text;
    }

    bool report(int err) {
        complain("%s: cannot convert: %s", name_.c_str(), std::strerror(err));
        fail(conversion_exit);
        return false;
    }

    // Converts one buffer; bytes of a character that continues in the next
    // read are left in `carry`. `last`: no read follows, and the buffer is
    // what the previous one left, an incomplete character.
    bool convert_buffer(const char *&p, size_t &left, uint64_t base, bool last, size_t &carry) {
        const bool end = last && end_policy_;
        const size_t dropped_before = counts_.illegal_discarded;
        base_ = base;
        // What is left for the last call is the incomplete character.
        if (last) tail_at_ = where(base + static_cast<uint64_t>(p - in_.data()));
        while (left > 0) {
            auto pos = [&] { return base + static_cast<uint64_t>(p - in_.data()); };
            if (call(&p, &left, pos(), end) != ICV_FAILURE) break;
            int err = errno;
            if (err == E2BIG) {
                if (!make_room()) return false;
            } else if (err == EINVAL && !last && left <= max_carry) {
                carry = left; // an incomplete character: wait for the next read
                break;
            } else if (err == EINVAL && last) {
                bool ok = finish_handle(pos()) && flush();
                if (!ok && status_ == trouble_exit) return false;
                complain("%s: incomplete character or shift sequence at end of buffer: %s",
                         name_.c_str(), where(pos()).c_str());
                fail(conversion_exit);
                return false;
            } else {
                flush();
                complain("%s: cannot convert: %s at %s", name_.c_str(),
                         err == EILSEQ ? "illegal input sequence" : std::strerror(err),
                         where(pos()).c_str());
                if (err == EILSEQ) hint(p, left, base, last);
                fail(conversion_exit);
                return false;
            }
        }
        if (last) tail_dropped_ = counts_.illegal_discarded - dropped_before;
        return true;
    }

    // head: bytes of the file's start already in in_.
    bool convert_fd(int fd, size_t head = 0) {
        fd_ = fd;
        uint64_t base = 0; // file offset of in_[0]
        size_t carry = 0;
        counts_ = icvkit::no_counts();
        tail_dropped_ = 0;
        base_ = 0;
        icvkit_lines_start(&lines_, from_.c_str());
        first_nonid_at_.clear();
        first_illegal_at_.clear();
        for (bool first = true;; first = false) {
            size_t n = 0;
            bool eof = false;
            if (first && head) {
                n = head;
            } else if (!read_into(fd, in_, carry, opt_.read_size, false, name_, n, eof)) {
                fail(trouble_exit);
                // Go on with the next file from a clean handle.
                return finish_handle(base + carry) && flush();
            }
            bool last = n == 0;
            if (last && carry == 0) break;
            bar_.add(n);
            const char *p = in_.data();
            size_t left = carry + n;
            carry = 0;
            if (!convert_buffer(p, left, base, last, carry)) return false;
            count_to(base + static_cast<size_t>(p - in_.data()));
            base += static_cast<size_t>(p - in_.data());
            base_ = base;
            if (carry) std::memmove(in_.data(), p, carry);
            if (!flush()) return false;
            if (last) break;
        }
        if (!finish_handle(base) || !flush()) return false;
        tell_counts();
        return true;
    }

    // -f A,B: the host reads each line with the first source that reads it
    // whole, and gives back the text of the lines each read completes.
    bool convert_by_lines(int fd) {
        icvkit_line_sources_reset(ls_);
        for (;;) {
            size_t n = 0;
            bool eof = false;
            if (!read_into(fd, in_, 0, opt_.read_size, false, name_, n, eof)) {
                fail(trouble_exit);
                return true; // the next file is converted from a clean start
            }
            bar_.add(n);
            const char *text = nullptr;
            size_t len = 0;
            int rc = n ? icvkit_line_sources_add(ls_, in_.data(), n, &text, &len)
                       : icvkit_line_sources_end(ls_, &text, &len);
            const int err = errno;
            if (!out_.write(text, len)) {
                fail(trouble_exit);
                return false;
            }
            if (rc != 0) {
                icvkit_line_sources_result r;
                icvkit_line_sources_get_result(ls_, &r);
                if (!r.stop) return report(err);
                if (r.stop == EINVAL)
                    complain("%s: incomplete character or shift sequence at end of buffer: %s",
                             name_.c_str(), position_text(r.stop_at).c_str());
                else
                    complain("%s: cannot convert: illegal input sequence at %s", name_.c_str(),
                             position_text(r.stop_at).c_str());
                if (!opt_.silent)
                    complain("%s: %s", name_.c_str(), line_sources_summary(r).c_str());
                fail(conversion_exit);
                return false;
            }
            if (n == 0) break;
        }
        icvkit_line_sources_result r;
        icvkit_line_sources_get_result(ls_, &r);
        counts_ = r.counts;
        tail_dropped_ = r.tail_dropped;
        first_nonid_at_ = position_text(r.first_nonid_at);
        first_illegal_at_ = position_text(r.first_illegal_at);
        tail_at_ = position_text(r.tail_at);
        if (!opt_.silent) complain("%s: %s", name_.c_str(), line_sources_summary(r).c_str());
        tell_counts();
        return true;
    }

    // "position N (line L, byte column C): U+00E9 'é' has no form in TO":
    // the file's first character with no form in the target.
    std::string first_nonid() const {
        std::string what = "the character there";
        char text[64];
        if (counts_.first_nonid_ucs4 != 0xFFFFFFFFu &&
            icvkit_char_text(counts_.first_nonid_ucs4, text, sizeof text) > 0)
            what = text;
        const std::string at = first_nonid_at_.empty()
                                   ? "position " + std::to_string(counts_.first_nonid_offset)
                                   : first_nonid_at_;
        return at + ": " + what + " has no form in " + opt_.to_name;
    }

    // The user-defined cells warning's advice: an encoding of the names
    // table that writes the same text without such cells, if there is one.
    std::string without_user_cells() const {
        const icvkit_encoding *to = icvkit_find_encoding(opt_.to_name.c_str());
        if (!to || !to->user_cells || !to->read_as) return "";
        const icvkit_encoding *other = icvkit_find_encoding(to->read_as);
        if (!other || other->user_cells) return "";
        return std::string("; ") + other->name + " has no such cells and writes the rest of " +
               "the text the same: try -t " + other->name;
    }

    // What the policies did in the file, said at its end.
    void tell_counts() {
        const icv_counts &c = counts_;
        const size_t drops = c.illegal_discarded - tail_dropped_;
        const char *name = name_.c_str();
        const char *to = opt_.to_name.c_str();
        if (!opt_.silent) {
            if (drops)
                complain("%s: warning: %zu illegal input sequence%s dropped (the first: %s)", name,
                         drops, plural(drops), first_illegal_at_.c_str());
            if (tail_dropped_)
                complain("%s: warning: incomplete character or shift sequence at end of buffer "
                         "dropped: %s",
                         name, tail_at_.c_str());
            if (c.nonid_discarded && opt_.c_given)
                complain("%s: warning: %zu character%s of input with no form in %s dropped "
                         "(the first: %s)",
                         name, c.nonid_discarded, plural(c.nonid_discarded), to,
                         first_nonid().c_str());
            if (c.user_defined)
                complain("%s: warning: %zu character%s went to user-defined cells of %s, which "
                         "other converters do not read%s",
                         name, c.user_defined, plural(c.user_defined), to,
                         without_user_cells().c_str());
        }
        if (c.nonid_translit && c.nonid_replaced) {
            // "The first" is of them all: the counts do not tell which of the
            // two it became.
            complain("%s: %zu character%s of input had no form in %s: %zu transliterated and %zu "
                     "became its replacement character; the rest was converted (the first: %s)",
                     name, c.nonid_translit + c.nonid_replaced,
                     plural(c.nonid_translit + c.nonid_replaced), to, c.nonid_translit,
                     c.nonid_replaced, first_nonid().c_str());
            status_ = std::max(status_, static_cast<int>(conversion_exit));
        } else if (c.nonid_translit) {
            if (!opt_.silent)
                complain("%s: warning: %zu character%s of input with no form in %s transliterated "
                         "(the first: %s)",
                         name, c.nonid_translit, plural(c.nonid_translit), to,
                         first_nonid().c_str());
        } else if (c.nonid_replaced) {
            // The text is kept, with the module's replacement for each; the
            // status says that it is not the input's text.
            complain("%s: %zu character%s of input had no form in %s and became its "
                     "replacement character; the rest was converted (the first: %s)",
                     name, c.nonid_replaced, plural(c.nonid_replaced), to, first_nonid().c_str());
            status_ = std::max(status_, static_cast<int>(conversion_exit));
        }
        if (opt_.verbose && (c.illegal_discarded || c.illegal_replaced || c.illegal_hex ||
                             nonid_total(c) || c.user_defined))
            complain("%s: illegal input sequences: %zu dropped, %zu replaced, %zu as IL--XX; "
                     "characters with no form in %s: %zu dropped, %zu as NI--XX, "
                     "%zu transliterated, %zu replaced; %zu in user-defined cells",
                     name, c.illegal_discarded, c.illegal_replaced, c.illegal_hex, to,
                     c.nonid_discarded, c.nonid_hex, c.nonid_translit, c.nonid_replaced,
                     c.user_defined);
    }

    icvkit_t cd_ = nullptr;
    icvkit_line_sources *ls_; // -f A,B
    const options &opt_;
    sink &out_;
    progress_bar &bar_;
    std::vector<char> in_;
    size_t room_; // output room per call
    std::vector<char> obuf_;
    size_t used_ = 0;
    std::string name_;
    bool end_policy_ = false;
    icv_counts counts_ = icvkit::no_counts(); // the file's, added up over its calls
    size_t tail_dropped_ = 0;                 // of illegal_discarded, the incomplete last character
    int status_ = ok_exit;
    bool whole_ = true;
    std::string from_;              // the source, for hints and lines
    uint64_t base_ = 0;             // file offset of in_[0]
    icvkit_lines lines_{};          // lines of the file, counted up to what was converted
    std::string first_nonid_at_;    // where the first character with no form in TO is
    std::string first_illegal_at_;  // where the first illegal sequence a policy took is
    std::string tail_at_;           // where the incomplete character at the end begins
    size_t head_size_ = 0;          // what -f auto looked at
    unsigned long head_failed_ = 0; // the rows that stopped in it
    int fd_ = -1;                   // the input being converted, for hints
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

bool read_into(int fd, std::vector<char> &buf, size_t at, size_t want, bool all,
               const std::string &name, size_t &got, bool &eof) {
    constexpr size_t first_step = 64 * 1024;
    want = std::min(want, SIZE_MAX / 2 - at);
    got = 0;
    eof = false;
    while (got < want) {
        if (buf.size() <= at + got) {
            size_t grown = std::max(2 * buf.size(), at + std::min(want, first_step));
            buf.resize(std::min(grown, at + want));
        }
        size_t ask = std::min(buf.size() - at - got, want - got);
        ssize_t n = read_input(fd, buf.data() + at + got, ask, name);
        if (n < 0) return false;
        if (n == 0) {
            eof = true;
            break;
        }
        got += static_cast<size_t>(n);
        // Less than asked: what the input has now (a pipe), one read's worth.
        if (!all && static_cast<size_t>(n) < ask) break;
    }
    return true;
}

conversion_result convert_files(icvkit_t cd, const options &opt, sink &out,
                                icvkit_line_sources *ls) {
    progress_bar bar;
    const uint64_t total = total_input_size(opt.inputs);
    const bool show = show_progress(opt.progress, total);
    bar.start(show, show ? total : 0);
    conversion_result result;
    {
        converter_run run(cd, opt, out, bar, ls);
        for (const std::string &in : opt.inputs)
            if (!run.file(in)) break;
        result = {run.status(), run.whole()};
    }
    bar.finish(result.whole);
    return result;
}

} // namespace icvconv
