// Composition: with a composition table, a sequence of source characters
// read as one composed value (compose_mode 0), or a composed target value
// written as its sequence (compose_mode 1). Characters that may still begin
// a sequence at the end of a call's input are held in st->compose_buf. Each
// character goes through here when composing: included by the loop's file
// alone, so that all of it stays inline there.
#ifndef ICVKIT_GENERIC_ICONV_COMPOSE_H
#define ICVKIT_GENERIC_ICONV_COMPOSE_H

#include "generic_iconv/engine.h"

namespace engine {

namespace {

// How the held characters stand in the table: 1 when the first entry they
// begin is exactly them (its composed value in *inc), 0 when that entry is
// longer, -1 when no entry begins with them.
inline int compose_match(const unsigned int *compose_buf, size_t buf_len,
                         const compose_entry *table, size_t comp_len, unsigned int *inc) {
    ICV_ASSERT(buf_len && comp_len && inc);
    for (size_t i = 0; i < comp_len; i++) {
        const compose_entry *e = &table[i];
        // An entry longer than the buffer could never be held whole.
        if (e->seq_len > 4 || e->seq_len < buf_len) continue;
        if (memcmp(e->seq, compose_buf, buf_len * sizeof(unsigned int)) != 0) continue;
        if (e->seq_len == buf_len) {
            *inc = e->composed;
            return 1;
        }
        return 0;
    }
    return -1;
}

// Composition on reading: yields one source inc (possibly a composed value)
// and the bytes it consumed, like a plain read. Characters held from an
// earlier call were consumed then, so whenever they cannot join a match they
// are written out first and the step starts over with nothing held.
inline int compose_read(iconv_state *st, const unsigned char *in0, size_t left0,
                        unsigned int *inc_out, const io &p) {
    for (;;) {
        const size_t held = st->compose_buf_len;
        const unsigned char *in = in0;
        size_t left = left0;
        unsigned int first = ICV_INC_NONE;
        int first_len = 0;
        size_t nread = 0;
        for (;;) {
            unsigned int inc = ICV_INC_NONE;
            const int n = read_one(st, in, left, &inc);
            check_read(st, n, left);
            if (st->error != 0 || inc == ICV_INC_NONE) {
                if (held == 0 && nread == 0) { // the first read's own complaint
                    *inc_out = inc;
                    return n;
                }
                break;
            }
            if (st->compose_buf_len >= 4) break; // cannot hold more; nothing matches longer
            in += n;
            left -= (size_t)n;
            if (nread++ == 0) {
                first = inc;
                first_len = n;
            }
            st->compose_buf[st->compose_buf_len++] = inc;
            unsigned int composed = 0;
            const int m = compose_match(st->compose_buf, st->compose_buf_len, st->compose_table,
                                        st->compose_table_len, &composed);
            if (m == 1) {
                st->compose_buf_len = 0;
                *inc_out = composed;
                return (int)(in - in0);
            }
            if (m == -1) break;
            if (left == 0) { // input ends inside a possible sequence: hold it
                if (st->from_enc->save_state) st->from_enc->save_state(st->from_enc_udata);
                *inc_out = ICV_INC_NONE;
                return (int)left0;
            }
        }
        if (held > 0) {
            // Held characters go out as ordinary text before anything else.
            st->error = 0;
            st->compose_buf_len = held;
            if (!output_held(st, st->compose_buf, held, p)) {
                *inc_out = ICV_INC_NONE;
                return 0; // error (E2BIG) set: the call ends, all still held
            }
            st->compose_buf_len = 0;
            continue;
        }
        // Hand on the first character alone; the rest is read again.
        st->compose_buf_len = 0;
        st->error = 0;
        *inc_out = first;
        return first_len;
    }
}

// The composition entry a composed target inc stands for, or NULL.
inline const compose_entry *find_composed(const iconv_state *st, unsigned int inc) {
    for (size_t i = 0; i < st->compose_table_len; i++) {
        const compose_entry *e = &st->compose_table[i];
        if (e->composed == inc && e->seq_len <= 4) return e;
    }
    return NULL;
}

} // namespace

} // namespace engine

#endif
