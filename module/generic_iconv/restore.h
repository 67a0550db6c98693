// Restoring replacement sequences: with CVF_ILLEGAL_UNHEX or CVF_NONID_UNHEX
// an "IL--XX" or "NI--XX" in the input (prefix from the source descriptor)
// becomes the byte 0xXX again. A sequence cut by the end of a call's input
// is held in st->restore_buf until the next call shows whether it completes.
// The loop comes here only for a character that may begin a sequence, but
// under these flags that may be any character of the text: included by the
// loop's file alone, so that all of it stays inline there.
#ifndef ICVKIT_GENERIC_ICONV_RESTORE_H
#define ICVKIT_GENERIC_ICONV_RESTORE_H

#include "generic_iconv/engine.h"

namespace engine {

// What one restoring step did.
enum class restore_outcome { restored, held, cut, no_sequence, wrote_held, failed };

namespace {

// Whether character i of a sequence may be inc, the characters before it held.
inline bool fits_sequence(const iconv_state *st, size_t i, unsigned int inc) {
    const unsigned int *prefix = chosen_prefix(st, st->restore_buf[0]);
    if (prefix == NULL) return false;
    return i < 4 ? inc == prefix[i] : st->from_enc->hex_to_int(inc) != -1;
}

inline bool held_can_begin_sequence(const iconv_state *st) {
    for (size_t i = 0; i < st->restore_buf_len; i++)
        if (!fits_sequence(st, i, st->restore_buf[i])) return false;
    return true;
}

// Writes the first held character as ordinary text and drops it from the
// held ones; false when it did not fit (error set, nothing dropped).
inline bool write_first_held(iconv_state *st, const io &p) {
    if (!output_held(st, st->restore_buf, 1, p)) return false;
    st->restore_buf_len--;
    memmove(st->restore_buf, st->restore_buf + 1, st->restore_buf_len * sizeof(st->restore_buf[0]));
    return true;
}

// One step at the input position: reads on from what st->restore_buf holds
// while the input still fits a replacement sequence.
inline restore_outcome restore_step(iconv_state *st, const io &p) {
    const encoding_desc *from = st->from_enc;
    for (;;) {
        const size_t k = st->restore_buf_len;
        if (k > 0 && !held_can_begin_sequence(st)) {
            // The flags changed, or room ran out while held characters were
            // written out: the first is ordinary text.
            if (!write_first_held(st, p)) return restore_outcome::failed;
            if (*p.outbytesleft == 0) return restore_outcome::wrote_held;
            continue;
        }
        const unsigned char *in = *p.inbuf;
        size_t left = *p.inbytesleft;
        size_t i = k;
        bool broken = false;
        while (i < 6 && left > 0) {
            unsigned int inc = ICV_INC_NONE;
            const int n = read_one(st, in, left, &inc);
            st->restore_buf[i] = inc;
            if (st->error == EINVAL && !incomplete_is_illegal(st)) {
                // The input ends inside a character (a cut between the two
                // bytes of a UCS-2 digit, say): this call's input ends here.
                // What matched stays held and consumed; the cut character
                // stays in the input for the next call to complete.
                *p.inbuf = in;
                *p.inbytesleft = left;
                return restore_outcome::cut;
            }
            if (st->error != 0 || n <= 0 || !fits_sequence(st, i, inc)) {
                broken = true;
                break;
            }
            ICV_ASSERT((size_t)n <= left);
            in += n;
            left -= (size_t)n;
            i++;
            st->restore_buf_len++;
        }
        if (!broken && i == 6) { // toDecml
            const int i0 = from->hex_to_int(st->restore_buf[4]);
            const int i1 = from->hex_to_int(st->restore_buf[5]);
            ICV_ASSERT(i0 != -1 && i1 != -1);
            // The byte goes out raw: a target that keeps a shift state is
            // brought back to its initial one first (its flush), or the
            // byte would be read in the shifted set. When that and the byte
            // do not both fit, the call stops before the sequence.
            const encoding_desc *to = st->to_enc;
            if (to->flush_output) {
                ICV_ASSERT(*p.outbytesleft > 0);
                st->error = 0;
                const int n = to->flush_output(st, *p.outbuf, *p.outbytesleft - 1);
                if (st->error == E2BIG) {
                    st->restore_buf_len = k;
                    if (from->restore_state) from->restore_state(st->from_enc_udata);
                    return restore_outcome::failed;
                }
                st->error = 0;
                if (n > 0) {
                    ICV_ASSERT((size_t)n < *p.outbytesleft);
                    *p.outbuf += n;
                    *p.outbytesleft -= (size_t)n;
                }
            }
            **p.outbuf = (unsigned char)(i0 * 16 + i1);
            *p.outbuf += 1;
            *p.outbytesleft -= 1;
            st->hex_restored = 1;
            *p.inbuf = in;
            *p.inbytesleft = left;
            st->restore_buf_len = 0;
            return restore_outcome::restored;
        }
        if (!broken) {
            const size_t src_len = left;
            ICV_ASSERT(src_len == 0);
            *p.inbuf = in;
            *p.inbytesleft = 0;
            return restore_outcome::held;
        }
        // Broken match: what this step read stays in the input.
        st->restore_buf_len = k;
        st->error = 0;
        if (from->restore_state) from->restore_state(st->from_enc_udata);
        if (k == 0) return restore_outcome::no_sequence;
        // Characters held from an earlier call were consumed then. The first
        // cannot begin a sequence any more: write it as ordinary text, as an
        // uncut input would have had it read, and look again at the rest and
        // the same input position. So where the input was cut never changes
        // the output.
        if (!write_first_held(st, p)) return restore_outcome::failed;
        if (*p.outbytesleft == 0) return restore_outcome::wrote_held;
    }
}

} // namespace

} // namespace engine

#endif
