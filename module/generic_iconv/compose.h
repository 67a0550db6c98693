// Composition: with a reading table, a sequence of source characters read as
// one composed value; with a writing table, a composed target value written
// as its sequence. Characters that may still begin a sequence at the end of
// a call's input are held in st->compose_buf (their bytes consumed). Each
// character goes through here when composing: included by the loop's file
// alone, so that all of it stays inline there.
#ifndef ICVKIT_GENERIC_ICONV_COMPOSE_H
#define ICVKIT_GENERIC_ICONV_COMPOSE_H

#include "generic_iconv/engine.h"

namespace engine {

namespace {

// Where an entry stands against the held characters b[0..n) in a table's
// order: -1 before every entry that begins with them, 0 when it begins with
// them, 1 after them.
inline int prefix_order(const compose_entry &e, const unsigned int *b, size_t n) {
    const size_t len = e.seq_len < 4 ? e.seq_len : 4;
    const size_t k = len < n ? len : n;
    for (size_t i = 0; i < k; i++)
        if (e.seq[i] != b[i]) return e.seq[i] < b[i] ? -1 : 1;
    return len < n ? -1 : 0;
}

// How the held characters stand in the reading table: 1 when an entry is
// exactly them (the first such one's composed value in *inc; *longer says
// whether longer entries begin with them too), 0 when only longer entries
// begin with them, -1 when none does. The table is sorted, so the entries
// that begin with them are one range, the exact ones first.
inline int compose_match(const unsigned int *compose_buf, size_t buf_len,
                         const compose_entry *table, size_t comp_len, unsigned int *inc,
                         bool *longer) {
    ICV_ASSERT(buf_len && comp_len && inc);
    size_t lo = 0, hi = comp_len;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (prefix_order(table[mid], compose_buf, buf_len) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    int found = -1;
    *longer = false;
    for (size_t i = lo; i < comp_len && prefix_order(table[i], compose_buf, buf_len) == 0; i++) {
        const compose_entry &e = table[i];
        // An entry longer than the buffer could never be held whole.
        if (e.seq_len > 4 || e.seq_len == 0) continue;
        if (e.seq_len == buf_len) {
            if (found != 1) *inc = e.composed;
            found = 1;
            continue;
        }
        *longer = true;
        if (found == -1) found = 0;
        break;
    }
    return found;
}

// What a composing read decided, done once the character it hands on is
// consumed (a run that does not fit leaves everything as it was).
struct compose_step {
    unsigned char held_used; // held characters handed on
    bool composed;           // a sequence composed
};

// Shows the held characters handed on, and the bytes after them, in
// replacement sequences.
inline void show_held(iconv_state *st, size_t held_used, const unsigned char *in, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < held_used; i++) {
        const size_t len = st->compose_held_len[i] < 4 ? st->compose_held_len[i] : 4;
        memcpy(st->saved_bytes + n, st->compose_held_bytes[i], len);
        n += len;
    }
    if (count > sizeof st->saved_bytes - n) count = sizeof st->saved_bytes - n;
    if (count > 0) memcpy(st->saved_bytes + n, in, count);
    st->saved_bytes_len = n + count;
}

// Holds buf[0..n): the first `held` of them are held already, the rest are
// the characters at `in`, lens their byte counts.
inline void hold_chars(iconv_state *st, const unsigned int *buf, const unsigned char *lens,
                       size_t held, size_t n, const unsigned char *in) {
    for (size_t i = held; i < n; i++) {
        st->compose_buf[i] = buf[i];
        st->compose_held_len[i] = lens[i];
        memcpy(st->compose_held_bytes[i], in, lens[i] < 4 ? lens[i] : 4);
        in += lens[i];
    }
    st->compose_buf_len = n;
}

// The longest entry among the held characters b[0..n): its length (0 for
// none) and composed value.
inline size_t longest_held(const iconv_state *st, const unsigned int *b, size_t n,
                           unsigned int *composed) {
    size_t best = 0;
    for (size_t k = 1; k <= n; k++) {
        unsigned int v = 0;
        bool longer = false;
        if (compose_match(b, k, st->compose_table, st->compose_table_len, &v, &longer) == 1) {
            best = k;
            *composed = v;
        }
    }
    return best;
}

// Composition on reading: yields one source inc (possibly a composed value)
// and the bytes of this call's input it consumed, like a plain read; what it
// decided about held characters is in `cs`. On a mismatch the longest entry
// among the characters read is handed on, or else the first character
// alone; the characters after it are read again (held ones stay held).
// `first` and `first_len`: the first character, read already (first_len 0:
// not read yet).
__attribute__((noinline)) int compose_read_on(iconv_state *st, const unsigned char *in0,
                                              size_t left0, unsigned int *inc_out, compose_step &cs,
                                              unsigned int first, int first_len) {
    cs = compose_step{};
    st->saved_bytes_len = 0;
    const size_t held = st->compose_buf_len;
    unsigned int buf[4];
    unsigned char lens[4];
    memcpy(buf, st->compose_buf, held * sizeof buf[0]);
    memcpy(lens, st->compose_held_len, held);
    size_t n = held;
    unsigned int best_inc = 0;
    size_t best = longest_held(st, buf, held, &best_inc);
    bool longer = true; // held characters begin a longer entry, or they were not held
    const unsigned char *in = in0;
    size_t left = left0;
    while (n == 0 || (longer && n < 4)) {
        if (left == 0) {
            if (incomplete_is_illegal(st)) break; // the input ends here: nothing is held
            hold_chars(st, buf, lens, held, n, in0);
            if (st->from_enc->save_state) st->from_enc->save_state(st->from_enc_udata);
            *inc_out = ICV_INC_NONE;
            return (int)left0;
        }
        unsigned int inc = first;
        int r = first_len;
        if (n > 0 || r == 0) {
            inc = ICV_INC_NONE;
            r = read_one(st, in, left, &inc);
            check_read(st, r, left);
        }
        if (st->error != 0 || inc == ICV_INC_NONE) {
            if (n == 0) { // the first read's own result
                *inc_out = inc;
                return r;
            }
            if (st->error == EINVAL && !incomplete_is_illegal(st)) {
                // A character cut by the end may still continue the
                // sequence: hold what was read, and stop before the cut.
                if (n == held) return 0;
                st->error = 0;
                hold_chars(st, buf, lens, held, n, in0);
                *inc_out = ICV_INC_NONE;
                return (int)(in - in0);
            }
            st->error = 0; // met again as the first read of a later cycle
            break;
        }
        buf[n] = inc;
        lens[n] = (unsigned char)(r < 255 ? r : 255);
        n++;
        in += r;
        left -= (size_t)r;
        unsigned int v = 0;
        bool more = false;
        const int m = compose_match(buf, n, st->compose_table, st->compose_table_len, &v, &more);
        if (m == 1) {
            best = n;
            best_inc = v;
        }
        longer = m == 0 || more;
    }
    size_t handed = 1;
    unsigned int out = buf[0];
    if (best > 0) {
        handed = best;
        out = best_inc;
        cs.composed = true;
    }
    cs.held_used = (unsigned char)(handed < held ? handed : held);
    size_t consumed = 0;
    for (size_t i = held; i < handed; i++)
        consumed += lens[i];
    if (cs.held_used > 0) show_held(st, cs.held_used, in0, consumed);
    // A source with a state read past what it hands on: back to the state
    // the cycle began with, then through the characters handed on again, so
    // that those read again are read as they were.
    const encoding_desc *from = st->from_enc;
    if (from->restore_state != NULL && n > held && handed < n) {
        from->restore_state(st->from_enc_udata);
        const unsigned char *at = in0;
        for (size_t i = held; i < handed; i++) {
            unsigned int again = ICV_INC_NONE;
            at += read_one(st, at, left0 - (size_t)(at - in0), &again);
        }
        st->error = 0;
    }
    *inc_out = out;
    return (int)consumed;
}

// The common case inline: with nothing held, a character outside the incs
// that begin a sequence (lo and lo + span; a failed read leaves its inc
// ICV_INC_NONE, outside too) is the plain read it was.
inline __attribute__((always_inline)) int
compose_read(iconv_state *st,
             int (*read)(iconv_state *, const unsigned char *, size_t, unsigned int *),
             unsigned int lo, unsigned int span, const unsigned char *in0, size_t left0,
             unsigned int *inc_out, compose_step &cs) {
    if (st->compose_buf_len != 0) return compose_read_on(st, in0, left0, inc_out, cs, 0, 0);
    const int r = read(st, in0, left0, inc_out);
    check_read(st, r, left0);
    if (__builtin_expect(*inc_out - lo > span, 1) || st->error != 0) return r;
    return compose_read_on(st, in0, left0, inc_out, cs, *inc_out, r);
}

// Done once the character a composing read handed on is consumed.
inline void compose_commit(iconv_state *st, const compose_step &cs) {
    if (cs.held_used > 0) {
        const size_t rest = st->compose_buf_len - cs.held_used;
        memmove(st->compose_buf, st->compose_buf + cs.held_used, rest * sizeof st->compose_buf[0]);
        memmove(st->compose_held_len, st->compose_held_len + cs.held_used, rest);
        memmove(st->compose_held_bytes, st->compose_held_bytes + cs.held_used,
                rest * sizeof st->compose_held_bytes[0]);
        st->compose_buf_len = rest;
    }
    if (cs.composed) st->counts.sequences_composed++;
}

// Counting without composing: each character as it is written (NONE for
// an illegal one, which breaks any sequence); a complete sequence counts
// once, and on a mismatch the characters after the first may begin one.
inline void compose_track(iconv_state *st, unsigned int inc) {
    unsigned int *const t = st->compose_track;
    size_t n = st->compose_track_len;
    if (inc == ICV_INC_NONE) {
        st->compose_track_len = 0;
        return;
    }
    if (n == 0 && st->compose_first[1] != 0 &&
        (inc < st->compose_first[0] || inc > st->compose_first[1]))
        return;
    t[n++] = inc;
    while (n > 0) {
        unsigned int v = 0;
        bool longer = false;
        const int m = compose_match(t, n, st->compose_table, st->compose_table_len, &v, &longer);
        if (m == 1 && !longer) {
            st->counts.sequences_as_letters++;
            n = 0;
        } else if (m >= 0 && n < 4) {
            break;
        } else {
            memmove(t, t + 1, (n - 1) * sizeof t[0]);
            n--;
        }
    }
    st->compose_track_len = n;
}

// The writing table's entry for a composed target inc, or NULL. The table is
// sorted by composed value; the first usable entry of that value decides.
inline const compose_entry *find_composed(const compose_entry *table, size_t len,
                                          unsigned int inc) {
    size_t lo = 0, hi = len;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (table[mid].composed < inc)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < len && table[i].composed == inc; i++)
        if (table[i].seq_len <= 4) return &table[i];
    return NULL;
}

} // namespace

} // namespace engine

#endif
