// A conversion whose source may change from line to line: each line is held
// whole and tried with the sources in turn, on handles without a policy for
// illegal input, so that a source that cannot read it fails instead of
// patching it; the first that reads it all gives its text. Lines are found
// by the byte 0x0A, which is why only sources whose line feed is that byte,
// and no stateful ones, may take part: each line must read on its own.

#include "internal.h"

#include "icvkit/host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using icvkit_host::fail;
using icvkit_host::find_encoding;
using icvkit_host::shown;

namespace {

constexpr int illegal_policies = CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX;
// Longest incomplete character a line read as it comes carries to the next
// piece.
constexpr size_t max_carry = 64;

size_t nonid_total(const icv_counts &c) {
    return c.nonid_discarded + c.nonid_hex + c.nonid_translit + c.nonid_replaced;
}

size_t illegal_total(const icv_counts &c) {
    return c.illegal_discarded + c.illegal_replaced + c.illegal_hex;
}

void close_handle(icvkit_t &cd) {
    if (cd && cd != ICVKIT_INVALID) icvkit_close(cd);
    cd = nullptr;
}

// Why an encoding cannot be a source (or the target) of a line-wise
// conversion; empty when it can.
std::string unfit(const icvkit_encoding *e, bool target) {
    if (e->roles & ICVKIT_ROLE_STATEFUL)
        return std::string(e->name) + " keeps a shift state across lines";
    if (target) return "";
    size_t len = 0;
    const char *lf = icvkit_host::line_feed(e, len);
    if (len != 1 || lf[0] != 0x0A)
        return std::string(e->name) + "'s line feed is not the single byte 0x0A";
    return "";
}

} // namespace

struct icvkit_line_sources {
    struct source {
        const char *name;         // the names table's, valid for good
        icvkit_t trial = nullptr; // no illegal-input policy: fails where it cannot read
    };
    std::vector<source> sources;
    icvkit_t last_policy = nullptr;  // the last source with the flags' policy
    icvkit_t first_policy = nullptr; // the first source with it, for lines too long to hold
    bool end_policy = false;         // the flags have a policy for illegal input

    std::string held; // the line begun and not ended (or a long line's carry)
    bool reading_long = false;
    // The text of the last call: out_used bytes of out, which only grows
    // (so that a line's room is not cleared each time).
    std::vector<char> out;
    size_t out_used = 0;
    icvkit_lines lines{}; // counted up to the start of `held`
    icvkit_line_sources_result r{};

    ~icvkit_line_sources() {
        close_handle(last_policy);
        close_handle(first_policy);
        for (source &s : sources)
            close_handle(s.trial);
    }

    void reset() {
        for (source &s : sources)
            icvkit_iconv(s.trial, nullptr, nullptr, nullptr, nullptr);
        icvkit_iconv(last_policy, nullptr, nullptr, nullptr, nullptr);
        icvkit_iconv(first_policy, nullptr, nullptr, nullptr, nullptr);
        held.clear();
        reading_long = false;
        out_used = 0;
        icvkit_lines_start(&lines, sources.front().name);
        const size_t n = sources.size();
        r = icvkit_line_sources_result{};
        r.nsources = n;
        for (size_t i = 0; i < n; ++i)
            r.sources[i] = sources[i].name;
        r.counts = icvkit::no_counts();
    }

    // The place `ahead` bytes past the counted lines (into `held` or the
    // line at hand, `p`).
    icvkit_lines at(const char *p, size_t ahead) const {
        icvkit_lines l = lines;
        icvkit_lines_add(&l, p, ahead);
        return l;
    }

    // Converts from p on with cd, appending to `out`, room grown as the calls
    // ask; the counts of the calls are `c` (offsets from the start of the
    // piece). The result and errno of the last call.
    size_t convert(icvkit_t cd, const char *&p, size_t &left, bool end, icv_counts &c) {
        const char *const start = p;
        const size_t first_room = 4 * left + 64;
        for (size_t room_asked = first_room;; room_asked *= 2) {
            if (out.size() < out_used + room_asked)
                out.resize(std::max(out_used + room_asked, 2 * out.size()));
            char *o = out.data() + out_used;
            size_t room = room_asked;
            const size_t offset = static_cast<size_t>(p - start);
            size_t rc = end ? icvkit_iconv_end(cd, &p, &left, &o, &room)
                            : icvkit_iconv(cd, &p, &left, &o, &room);
            const int err = errno;
            out_used += room_asked - room;
            // The module fills the whole record; the first call's is the
            // total so far (set, not added, since a line is mostly one call).
            icv_counts call;
            call.size = sizeof call;
            if (icvkit_iconvctl(cd, CTL_GET_COUNTS, &call) != 0) call = icvkit::no_counts();
            if (offset == 0 && room_asked == first_room)
                c = call;
            else
                icvkit::add_counts(c, call, offset);
            if (rc == ICV_FAILURE && err == E2BIG) continue;
            errno = err;
            return rc;
        }
    }

    // Adds the counts of a piece that began at `p`, where the counted lines
    // end, to the input's; the first of each kind gets its place.
    void take_counts(const icv_counts &c, const char *p) {
        const bool nonid_before = nonid_total(r.counts) != 0;
        const bool illegal_before = illegal_total(r.counts) != 0;
        icvkit::add_counts(r.counts, c, static_cast<size_t>(lines.offset));
        if (!nonid_before && nonid_total(c)) r.first_nonid_at = at(p, c.first_nonid_offset);
        if (!illegal_before && illegal_total(c)) r.first_illegal_at = at(p, c.first_illegal_offset);
        r.counts.stop_kind = ICV_STOP_NONE;
        r.counts.stop_length = 0;
    }

    bool stop(int err, const char *line, size_t done) {
        r.stop = err;
        r.stop_at = at(line, done);
        errno = EILSEQ;
        return false;
    }

    // Whether source i reads the n bytes at p whole (its handle asks for the
    // whole input, so a character cut at the end fails too); its text is
    // kept only when it does.
    bool try_source(size_t i, const char *p, size_t n) {
        const size_t mark = out_used;
        icv_counts c;
        const char *q = p;
        size_t left = n;
        if (convert(sources[i].trial, q, left, false, c) != ICV_FAILURE) {
            take_counts(c, p);
            return true;
        }
        out_used = mark;
        icvkit_iconv(sources[i].trial, nullptr, nullptr, nullptr, nullptr);
        return false;
    }

    // One whole line (ending in the line feed, or at the input's end).
    bool line(const char *p, size_t n, bool at_end) {
        for (size_t i = 0; i < sources.size(); ++i)
            if (try_source(i, p, n)) {
                ++r.lines[i];
                // The line's one line feed is its last byte, if any.
                lines.offset += n;
                if (p[n - 1] == 0x0A) {
                    ++lines.line;
                    lines.line_start = lines.offset;
                }
                return true;
            }
        if (r.unread++ == 0) r.first_unread = lines;
        return with_policy(last_policy, p, n, at_end);
    }

    // A piece read with the policy of the flags: the whole line none read,
    // or the next piece of a line too long to hold. An incomplete character
    // at its end is carried (into `held`) unless the input ends there.
    bool with_policy(icvkit_t cd, const char *p, size_t n, bool at_end, bool carry = false) {
        icv_counts c;
        const char *q = p;
        size_t left = n;
        size_t rc = convert(cd, q, left, false, c);
        int err = errno;
        take_counts(c, p);
        if (rc != ICV_FAILURE) {
            icvkit_lines_add(&lines, p, n);
            return true;
        }
        const size_t done = static_cast<size_t>(q - p);
        if (err == EINVAL && carry && !at_end && left <= max_carry) {
            icvkit_lines_add(&lines, p, done);
            held.assign(q, left);
            return true;
        }
        if (err == EINVAL && at_end && end_policy) {
            // The incomplete character at the end, under the policy too.
            icvkit_lines_add(&lines, p, done);
            const icvkit_lines tail_at = lines;
            const char *t = q;
            icv_counts tail;
            rc = convert(cd, q, left, true, tail);
            err = errno;
            take_counts(tail, t);
            if (tail.illegal_discarded) {
                r.tail_dropped += tail.illegal_discarded;
                r.tail_at = tail_at;
            }
            if (rc != ICV_FAILURE) {
                icvkit_lines_add(&lines, t, static_cast<size_t>(q - t));
                return true;
            }
            return stop(err == EINVAL ? EINVAL : EILSEQ, t, static_cast<size_t>(q - t));
        }
        return stop(err == EINVAL ? EINVAL : EILSEQ, p, done);
    }

    // A line longer than can be held, from p on to its end.
    bool long_piece(const char *p, size_t n, bool line_ends, bool at_end) {
        if (!with_policy(first_policy, p, n, at_end, !line_ends)) return false;
        if (line_ends || at_end) {
            reading_long = false;
            ++r.long_lines;
        }
        return true;
    }

    bool add(const char *p, size_t n) {
        while (n > 0) {
            const auto *lf = static_cast<const char *>(std::memchr(p, 0x0A, n));
            const size_t piece = lf ? static_cast<size_t>(lf - p) + 1 : n;
            bool ok = true;
            if (reading_long || held.size() + piece > ICVKIT_LINE_HELD_MAX) {
                // Too long to hold: the first source reads it as it comes.
                reading_long = true;
                std::string joined;
                joined.swap(held);
                joined.append(p, piece);
                ok = long_piece(joined.data(), joined.size(), lf != nullptr, false);
            } else if (!lf) {
                held.append(p, piece);
            } else if (held.empty()) {
                ok = line(p, piece, false);
            } else {
                std::string whole;
                whole.swap(held);
                whole.append(p, piece);
                ok = line(whole.data(), whole.size(), false);
            }
            if (!ok) return false;
            p += piece;
            n -= piece;
        }
        return true;
    }

    bool end() {
        std::string rest;
        rest.swap(held);
        if (reading_long) return long_piece(rest.data(), rest.size(), false, true);
        return rest.empty() || line(rest.data(), rest.size(), true);
    }
};

extern "C" {

ICVKIT_HOST_API icvkit_line_sources *
icvkit_line_sources_open(const char *tocode, const char *fromcodes, int flags) try {
    if (!tocode || !fromcodes) {
        fail(EINVAL, "missing encoding name");
        return nullptr;
    }
    std::vector<std::string> names;
    for (std::string_view list = fromcodes;;) {
        const size_t comma = list.find(',');
        names.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (names.size() > ICVKIT_LINE_SOURCES_MAX) {
        fail(E2BIG, "more than %u sources", static_cast<unsigned>(ICVKIT_LINE_SOURCES_MAX));
        return nullptr;
    }
    std::string to_name;
    icvkit_host::suffix_flags suffix;
    if (!icvkit_host::split_tocode(tocode, to_name, suffix)) return nullptr;
    for (const std::string &name : names) {
        if (name.empty()) {
            fail(EINVAL, "an empty name in the list of sources '%s'", shown(fromcodes).c_str());
            return nullptr;
        }
        const icvkit_encoding *e = find_encoding(name);
        if (!e) {
            fail(EINVAL, "%s is not in the names table, so its lines cannot be told apart",
                 shown(name).c_str());
            return nullptr;
        }
        if (std::string why = unfit(e, false); !why.empty()) {
            fail(EINVAL, "%s cannot be one of a list of sources: %s", e->name, why.c_str());
            return nullptr;
        }
    }
    if (const icvkit_encoding *t = find_encoding(to_name))
        if (std::string why = unfit(t, true); !why.empty()) {
            fail(EINVAL, "%s cannot be the target of a list of sources: %s", t->name, why.c_str());
            return nullptr;
        }

    auto ls = std::make_unique<icvkit_line_sources>();
    const int trial_flags = flags & ~illegal_policies;
    for (const std::string &name : names) {
        icvkit_t cd = icvkit_open(tocode, name.c_str(), trial_flags);
        if (cd == ICVKIT_INVALID) return nullptr;
        ls->sources.push_back({find_encoding(name)->name, cd});
    }
    // The trial handles hold no policy of the suffixes either, and each
    // call of theirs is a whole line, the end of what they read.
    for (auto &s : ls->sources) {
        int f = 0;
        icvkit_iconvctl(s.trial, CTL_GET_FLAGS, &f);
        f &= ~illegal_policies;
        icvkit_iconvctl(s.trial, CTL_SET_FLAGS, &f);
        int on = 1;
        icvkit_iconvctl(s.trial, CTL_SET_END, &on);
    }
    ls->last_policy = icvkit_open(tocode, names.back().c_str(), flags);
    if (ls->last_policy == ICVKIT_INVALID) {
        ls->last_policy = nullptr;
        return nullptr;
    }
    int all = 0;
    icvkit_iconvctl(ls->last_policy, CTL_GET_FLAGS, &all);
    ls->end_policy = (all & illegal_policies) != 0;
    ls->first_policy = icvkit_open(tocode, names.front().c_str(), flags);
    if (ls->first_policy == ICVKIT_INVALID) {
        ls->first_policy = nullptr;
        return nullptr;
    }
    ls->reset();
    return ls.release();
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return nullptr;
}

ICVKIT_HOST_API int icvkit_line_sources_add(icvkit_line_sources *ls, const void *buf, size_t len,
                                            const char **out, size_t *outlen) try {
    if (!ls || (!buf && len) || !out || !outlen) {
        errno = EINVAL;
        return -1;
    }
    ls->out_used = 0;
    bool ok = ls->r.stop == 0 && ls->add(static_cast<const char *>(buf), len);
    *out = ls->out.data();
    *outlen = ls->out_used;
    if (ok) return 0;
    errno = EILSEQ;
    return -1;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
}

ICVKIT_HOST_API int icvkit_line_sources_end(icvkit_line_sources *ls, const char **out,
                                            size_t *outlen) try {
    if (!ls || !out || !outlen) {
        errno = EINVAL;
        return -1;
    }
    ls->out_used = 0;
    bool ok = ls->r.stop == 0 && ls->end();
    *out = ls->out.data();
    *outlen = ls->out_used;
    if (ok) return 0;
    errno = ls->r.stop;
    return -1;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
}

ICVKIT_HOST_API int icvkit_line_sources_get_result(const icvkit_line_sources *ls,
                                                   icvkit_line_sources_result *result) {
    if (!ls || !result) {
        errno = EINVAL;
        return -1;
    }
    *result = ls->r;
    return 0;
}

ICVKIT_HOST_API void icvkit_line_sources_reset(icvkit_line_sources *ls) {
    if (ls) ls->reset();
}

ICVKIT_HOST_API void icvkit_line_sources_close(icvkit_line_sources *ls) {
    delete ls;
}

} // extern "C"
