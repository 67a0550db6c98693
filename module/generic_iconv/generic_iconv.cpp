// The generic conversion engine: one character per cycle, read by the source
// descriptor, mapped through UCS-4 (the one pivot) and written by the target
// descriptor. It knows no encoding. The caller's pointers move only past
// completed characters, so every stop is on a character boundary.
#include <dlfcn.h>
#include <sys/stat.h>
#include <stdint.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"

namespace {

constexpr size_t UCS4_AREA = 8;  // values one character may map to
constexpr size_t MAX_SHOWN = 24; // bytes a hex replacement shows: all of saved_bytes
constexpr size_t INCS_PER_SHOWN_BYTE = 6;
constexpr size_t RUN_AREA = MAX_SHOWN * INCS_PER_SHOWN_BYTE; // target incs of one character
constexpr size_t TRANSLIT_AREA = 8;

const char HEX_DIGITS[] = "0123456789ABCDEF";

constexpr int RESTORE_FLAGS = CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX;

struct io {
    const unsigned char **inbuf;
    size_t *inbytesleft;
    unsigned char **outbuf;
    size_t *outbytesleft;
};

inline int read_one(iconv_state *st, const unsigned char *in, size_t left, unsigned int *inc) {
    const encoding_desc *from = st->from_enc;
    return st->from_wchar ? from->read_wchar(st, in, left, inc)
                          : from->read_char(st, in, left, inc);
}

// A reader that reports success must consume between 1 and all of the bytes
// left; an illegal sequence cannot be empty either. Anything else would make
// the loop spin or run backwards.
inline void check_read(const iconv_state *st, int count, size_t left) {
    ICV_ASSERT(count >= 0 && (size_t)count <= left &&
               (count > 0 || (st->error != 0 && st->error != EILSEQ)));
}

// Writes one target inc; on failure puts the output back to (mark_buf,
// mark_left) and rolls the target's state back. On every character's path,
// so always inlined.
inline __attribute__((always_inline)) bool write_inc(iconv_state *st, unsigned int inc, const io &p,
                                                     unsigned char *mark_buf, size_t mark_left) {
    const encoding_desc *to = st->to_enc;
    const int n = st->to_wchar ? to->output_wchar(st, inc, *p.outbuf, *p.outbytesleft)
                               : to->output_char(st, inc, *p.outbuf, *p.outbytesleft);
    if (__builtin_expect(n > 0, 1)) {
        ICV_ASSERT((size_t)n <= *p.outbytesleft);
        *p.outbuf += n;
        *p.outbytesleft -= (size_t)n;
        return true;
    }
    // A writer that fails must say why, or the character would vanish.
    ICV_ASSERT(st->error != 0);
    *p.outbuf = mark_buf;
    *p.outbytesleft = mark_left;
    if (to->restore_state) to->restore_state(st->to_enc_udata);
    return false;
}

// The composition entry a composed target inc stands for, or NULL.
const compose_entry *find_composed(const iconv_state *st, unsigned int inc) {
    for (size_t i = 0; i < st->compose_table_len; i++) {
        const compose_entry *e = &st->compose_table[i];
        if (e->composed == inc && e->seq_len <= 4) return e;
    }
    return NULL;
}

// Writes a run of target incs completely or not at all. A failure shows in
// st->error (E2BIG when out of room).
bool output_incs(iconv_state *st, const unsigned int *run, size_t run_len, const io &p) {
    const encoding_desc *to = st->to_enc;
    if (to->save_state) to->save_state(st->to_enc_udata);
    unsigned char *const mark_buf = *p.outbuf;
    const size_t mark_left = *p.outbytesleft;
    const size_t n = run_len / 4;
    for (size_t i = 0; i < n; i++) {
        const unsigned int inc = run[i];
        if (inc >= ICV_INC_COMPOSED && st->compose_table && st->compose_mode == 1) {
            const compose_entry *e = find_composed(st, inc);
            if (!e) continue; // a composed value without an entry writes nothing
            for (size_t j = 0; j < e->seq_len; j++)
                if (!write_inc(st, e->seq[j], p, mark_buf, mark_left)) return false;
        } else if (!write_inc(st, inc, p, mark_buf, mark_left)) {
            return false;
        }
    }
    return true;
}

// Converts held source incs into target incs at dst (room for dst_room incs);
// yields the run's length in bytes.
size_t incs_to_incs(iconv_state *st, const unsigned int *src, size_t src_len, unsigned int *dst,
                    size_t dst_room) {
    size_t done = 0; // bytes
    for (size_t i = 0; i < src_len / 4; i++) {
        ICV_ASSERT(done / 4 < dst_room);
        int ret_len;
        if (st->inc_to_inc) {
            ret_len = st->inc_to_inc(dst + done / 4, src[i]);
            ICV_ASSERT(ret_len > 0);
            done += 4;
            continue;
        }
        unsigned int ucs4[UCS4_AREA];
        size_t ucs4_len = 0;
        ret_len = st->from_enc->inc_to_ucs4(ucs4, &ucs4_len, src[i]);
        ICV_ASSERT(ret_len > 0);
        ICV_ASSERT(ucs4_len <= sizeof(ucs4));
        ret_len = st->to_enc->ucs4_to_inc(dst + done / 4, ucs4, ucs4_len);
        ICV_ASSERT(ret_len > 0);
        done += (size_t)ret_len & ~(size_t)3;
    }
    ICV_ASSERT(done / 4 <= dst_room);
    return done & ~(size_t)3;
}

// Writes held source incs as ordinary text.
bool output_held(iconv_state *st, const unsigned int *held, size_t count, const io &p) {
    unsigned int run[RUN_AREA];
    size_t run_len;
    if (st->from_enc == st->to_enc) {
        memcpy(run, held, count * 4);
        run_len = count * 4;
    } else {
        run_len = incs_to_incs(st, held, count * 4, run, RUN_AREA);
    }
    return output_incs(st, run, run_len, p);
}

// One replacement sequence (prefix and two hex digits) per byte shown. Every
// character of it must be one target inc.
size_t replace_with_hex_string(iconv_state *st, const unsigned int *prefix,
                               const unsigned char *bytes, size_t count, unsigned int *run) {
    const encoding_desc *to = st->to_enc;
    if (st->saved_bytes_len != 0) {
        bytes = st->saved_bytes;
        count = st->saved_bytes_len;
    }
    // Never more than the run area holds, whatever length a reader reported.
    if (count > MAX_SHOWN) count = MAX_SHOWN;
    unsigned int pre[4];
    for (int i = 0; i < 4; i++) {
        const int len = to->ucs4_to_inc(&pre[i], &prefix[i], 4);
        ICV_ASSERT(len == sizeof(unsigned));
    }
    size_t n = 0;
    for (size_t b = 0; b < count; b++) {
        for (int i = 0; i < 4; i++)
            run[n++] = pre[i];
        const unsigned int digits[2] = {(unsigned char)HEX_DIGITS[bytes[b] >> 4],
                                        (unsigned char)HEX_DIGITS[bytes[b] & 0xF]};
        for (int i = 0; i < 2; i++) {
            const int len = to->ucs4_to_inc(&run[n++], &digits[i], 4);
            ICV_ASSERT(len == sizeof(unsigned));
        }
    }
    return n * 4;
}

// What the policies hand back to the loop.
struct policy_result {
    bool go_on;     // false: the call stops before the character (error set)
    size_t run_len; // bytes of the run to write
};

policy_result illegal_char(iconv_state *st, const unsigned char *in, size_t count,
                           unsigned int *run) {
    const int flags = st->flags;
    const encoding_desc *to = st->to_enc;
    if (flags & CVF_ILLEGAL_DISCARD) {
        st->error = 0;
        return {true, 0};
    }
    if (flags & CVF_ILLEGAL_REPLACE) {
        const size_t n = to->non_id_chars_len / 4;
        ICV_ASSERT(n <= RUN_AREA);
        for (size_t i = 0; i < n; i++)
            to->ucs4_to_inc(&run[i], &to->non_id_chars[i], 4);
        st->error = 0;
        return {true, n * 4};
    }
    if (flags & CVF_ILLEGAL_HEX) {
        const size_t len =
            replace_with_hex_string(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, in, count, run);
        st->error = 0;
        return {true, len};
    }
    if (st->error == 0) st->error = EILSEQ; // rejected by a mapping, not the reader
    return {false, 0};
}

// Transliteration through the plug-in; false when it gives no run. The
// result goes to the target one value at a time (targets such as UCS-2 take
// exactly one per call).
bool transliterate(iconv_state *st, const unsigned int *ucs4, size_t ucs4_len, unsigned int *run,
                   size_t *run_len) {
    unsigned int area[TRANSLIT_AREA];
    size_t len = 0;
    if (st->translit(area, &len, ucs4, ucs4_len) == 0) return false;
    // A result the area cannot hold, or not whole values, is no result.
    if (len > sizeof(area) || len % 4 != 0) return false;
    size_t incs = 0;
    for (size_t v = 0; v < len / 4; v++) {
        const int r = st->to_enc->ucs4_to_inc(&run[incs], &area[v], 4);
        if (r <= 0) return false;
        incs += (size_t)r / 4;
        ICV_ASSERT(incs <= RUN_AREA);
    }
    *run_len = incs * 4;
    return true;
}

size_t nonid_char(iconv_state *st, const unsigned char *in, size_t count, unsigned int inc,
                  const unsigned int *ucs4, size_t ucs4_len, bool form_known, unsigned int *run) {
    const int flags = st->flags;
    const encoding_desc *to = st->to_enc;
    st->non_id_count += count;
    unsigned int own[UCS4_AREA];
    if (!form_known) { // inc_to_inc refused it: find its UCS-4 form for the plug-in
        ucs4 = own;
        if (st->from_enc->inc_to_ucs4(own, &ucs4_len, inc) <= 0) ucs4_len = 0;
        ICV_ASSERT(ucs4_len <= sizeof(own));
    }
    if (flags & CVF_NONID_DISCARD) return 0;
    if (flags & CVF_NONID_HEX)
        return replace_with_hex_string(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, in, count, run);
    size_t run_len = 0;
    if ((flags & CVF_NONID_TRANSLIT) && st->translit && ucs4_len != 0 &&
        transliterate(st, ucs4, ucs4_len, run, &run_len))
        return run_len;
    ICV_ASSERT(to->non_id_chars_len <= RUN_AREA * 4);
    memcpy(run, to->non_id_chars, to->non_id_chars_len);
    return to->non_id_chars_len;
}

// Restoring replacement sequences ("IL--41" -> the byte 0x41).
enum class restore_outcome { restored, held, cut, no_sequence, wrote_held, failed };

// Whether an incomplete character at the end of the input is illegal rather
// than a reason to wait for more: in string mode, and once the caller has
// said that this call's input is the last.
inline bool incomplete_is_illegal(const iconv_state *st) {
    return st->via_iconvstr || st->input_ends;
}

// The prefix a sequence starting with `first` would have, or NULL. Each flag
// admits only its own prefix; the illegal one wins when both could apply.
const unsigned int *chosen_prefix(const iconv_state *st, unsigned int first) {
    const encoding_desc *from = st->from_enc;
    const unsigned int *prefix = NULL;
    if ((st->flags & CVF_NONID_UNHEX) && first == from->non_id_prefix[0])
        prefix = from->non_id_prefix;
    if ((st->flags & CVF_ILLEGAL_UNHEX) && first == from->illegal_prefix[0])
        prefix = from->illegal_prefix;
    return prefix;
}

// Whether character i of a sequence may be inc, the characters before it held.
bool fits_sequence(const iconv_state *st, size_t i, unsigned int inc) {
    const unsigned int *prefix = chosen_prefix(st, st->restore_buf[0]);
    if (prefix == NULL) return false;
    return i < 4 ? inc == prefix[i] : st->from_enc->hex_to_int(inc) != -1;
}

bool held_can_begin_sequence(const iconv_state *st) {
    for (size_t i = 0; i < st->restore_buf_len; i++)
        if (!fits_sequence(st, i, st->restore_buf[i])) return false;
    return true;
}

// Writes the first held character as ordinary text and drops it from the
// held ones; false when it did not fit (error set, nothing dropped).
bool write_first_held(iconv_state *st, const io &p) {
    if (!output_held(st, st->restore_buf, 1, p)) return false;
    st->restore_buf_len--;
    memmove(st->restore_buf, st->restore_buf + 1, st->restore_buf_len * sizeof(st->restore_buf[0]));
    return true;
}

restore_outcome restore_step(iconv_state *st, const io &p) {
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

int compose_match(const unsigned int *compose_buf, size_t buf_len, const compose_entry *table,
                  size_t comp_len, unsigned int *inc) {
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
int compose_read(iconv_state *st, const unsigned char *in0, size_t left0, unsigned int *inc_out,
                 const io &p) {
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

// The kernel the module's pair file registers for this pair, or NULL. Only
// when nothing but the plain mapping can touch a character in this call.
const icv_fast_kernel *find_kernel(const iconv_state *st) {
    if (st->compose_table != NULL || st->from_wchar || st->to_wchar || st->inc_to_inc != NULL)
        return NULL;
    for (const icv_fast_kernel *k = icv_pair_kernels; k->run != NULL; k++)
        if (k->from == st->from_enc && k->to == st->to_enc) return k;
    return NULL;
}

// A call without input: write out what is held (when there is an output
// buffer), then return both encodings to their initial state. Without an
// output buffer held characters are dropped: a handle reset that way starts
// the next text afresh, not with the tail of the last one.
size_t generic_iconv_reset(iconv_state *st, unsigned char **outbuf, size_t *outbytesleft) {
    const encoding_desc *from = st->from_enc;
    const encoding_desc *to = st->to_enc;
    if (outbuf != NULL && *outbuf != NULL) {
        const io p{NULL, NULL, outbuf, outbytesleft};
        if (from->restore_state) from->restore_state(st->from_enc_udata);
        if (st->restore_buf_len > 0) {
            st->error = 0;
            if (!output_held(st, st->restore_buf, st->restore_buf_len, p)) {
                errno = st->error;
                return ICV_FAILURE;
            }
            st->restore_buf_len = 0;
        }
        if (st->compose_buf_len > 0) {
            ICV_ASSERT(st->from_enc != st->to_enc);
            st->error = 0;
            if (!output_held(st, st->compose_buf, st->compose_buf_len, p)) {
                errno = st->error;
                return ICV_FAILURE;
            }
            st->compose_buf_len = 0;
        }
        if (to->flush_output) {
            st->error = 0;
            const int n = to->flush_output(st, *outbuf, *outbytesleft);
            if (st->error == E2BIG) {
                errno = E2BIG;
                return ICV_FAILURE;
            }
            if (n > 0) {
                ICV_ASSERT((size_t)n <= *outbytesleft);
                *outbuf += n;
                *outbytesleft -= (size_t)n;
            }
        }
    } else {
        st->restore_buf_len = 0;
        st->compose_buf_len = 0;
    }
    st->error = 0;
    if (from->init_udata) from->init_udata(&st->from_enc_udata);
    if (to->init_udata) to->init_udata(&st->to_enc_udata);
    return 0;
}

// What every cycle of one call needs, looked up once: descriptors are
// constant and the flags change only between calls.
struct call_ctx {
    iconv_state *st;
    io p;
    int (*read)(iconv_state *, const unsigned char *, size_t, unsigned int *);
    int (*to_ucs4)(unsigned int *, size_t *, unsigned int);
    int (*to_inc)(unsigned int *, const unsigned int *, size_t);
    void (*src_save)(void *);
    void (*dst_save)(void *);
    bool restoring;    // a restoring flag is set
    bool composing;    // composition on reading
    bool plain_writes; // no expansion of composed values on writing
};

#define ICV_STEP inline __attribute__((always_inline))

// One character on its way through a cycle: where it starts, what the read
// made of it and the run of target incs it becomes.
struct cycle {
    const unsigned char *in;
    size_t left;
    unsigned int inc;
    int count; // input bytes the character takes
    unsigned int run[RUN_AREA];
    size_t run_len; // bytes, 4 per inc
};

// How a step hands on.
enum class next_step {
    go_on,  // the character continues to the next step
    done,   // the character is finished (or restored): continuation test
    stop,   // the call ends here (error set, or success at a NUL in string mode)
    failed, // the call fails at once with st->error (nothing to roll back)
};

// Reading, restoring step first: most characters cannot begin a replacement
// sequence, and one read settles that.
ICV_STEP next_step read_step(const call_ctx &x, cycle &c) {
    iconv_state *const st = x.st;
    const io &p = x.p;
    const encoding_desc *from = st->from_enc;
    const bool composing = x.composing;
    if (x.restoring) {
        if (st->restore_buf_len == 0) {
            c.count = x.read(st, c.in, c.left, &c.inc);
            st->restore_buf[0] = c.inc;
            const bool may_begin =
                st->error == 0 && c.count > 0 && chosen_prefix(st, c.inc) != NULL;
            if (!may_begin) {
                // A reader without private data reads the same again, so its
                // answer stands; otherwise the source is rolled back and read
                // afresh below.
                const int read_error = st->error;
                st->error = 0;
                if (from->restore_state) from->restore_state(st->from_enc_udata);
                if (!composing && st->from_enc_udata == NULL) {
                    st->error = read_error;
                    check_read(st, c.count, c.left);
                    return next_step::go_on;
                }
                c.inc = ICV_INC_NONE;
                goto plain_read;
            }
        }
        switch (restore_step(st, p)) {
        case restore_outcome::restored:
        case restore_outcome::wrote_held: return next_step::done;
        case restore_outcome::held: return next_step::stop;
        case restore_outcome::cut: return next_step::stop;
        case restore_outcome::failed: return next_step::failed;
        case restore_outcome::no_sequence: break;
        }
        c.in = *p.inbuf;
        c.left = *p.inbytesleft;
        c.inc = ICV_INC_NONE;
    }
plain_read:
    c.count =
        composing ? compose_read(st, c.in, c.left, &c.inc, p) : x.read(st, c.in, c.left, &c.inc);
    check_read(st, c.count, c.left);
    return next_step::go_on;
}

// Settling what needs no mapping: a failed read, NUL, bytes that form no
// character, and a pair of one descriptor with itself.
ICV_STEP next_step settle_step(iconv_state *st, const io &p, cycle &c) {
    if (st->error != 0) {
        const int read_error = st->error;
        if (read_error == EINVAL && incomplete_is_illegal(st)) {
            // The last character of the input is cut short: all the bytes
            // left are its sequence.
            c.count = (int)c.left;
        } else if (read_error != EILSEQ) {
            return next_step::stop;
        }
        const policy_result r = illegal_char(st, c.in, (size_t)c.count, c.run);
        if (!r.go_on) return next_step::stop; // error stays EINVAL or EILSEQ
        c.run_len = r.run_len;
        return next_step::done;
    }
    if (c.inc == 0) {
        if (st->via_iconvstr) {
            if (!(st->flags & CVF_SKIP_NUL)) return next_step::stop; // the string ends here
            c.run_len = 0;
        } else {
            c.run[0] = 0;
            c.run_len = 4;
        }
        return next_step::done;
    }
    if (c.inc == ICV_INC_NONE) {
        *p.inbuf += c.count;
        *p.inbytesleft -= (size_t)c.count;
        c.count = -1; // consumed already, nothing to write
        return next_step::done;
    }
    if (st->from_enc == st->to_enc) {
        c.run[0] = c.inc;
        c.run_len = 4;
        return next_step::done;
    }
    return next_step::go_on;
}

// Mapping through UCS-4 (or inc_to_inc); a character that cannot be mapped
// goes to the policies.
ICV_STEP next_step map_step(const call_ctx &x, cycle &c) {
    iconv_state *const st = x.st;
    if (st->inc_to_inc) {
        const int r = st->inc_to_inc(c.run, c.inc);
        if (r == -1) {
            const policy_result pr = illegal_char(st, c.in, (size_t)c.count, c.run);
            if (!pr.go_on) return next_step::stop;
            c.run_len = pr.run_len;
        } else if (r == 0) {
            c.run_len = nonid_char(st, c.in, (size_t)c.count, c.inc, NULL, 0, false, c.run);
        } else {
            c.run_len = 4;
        }
        return next_step::go_on;
    }
    unsigned int ucs4[UCS4_AREA];
    size_t ucs4_len = 0;
    if (x.to_ucs4(ucs4, &ucs4_len, c.inc) <= 0) {
        const policy_result pr = illegal_char(st, c.in, (size_t)c.count, c.run);
        if (!pr.go_on) return next_step::stop;
        c.run_len = pr.run_len;
        return next_step::go_on;
    }
    ICV_ASSERT(ucs4_len <= sizeof(ucs4));
    const int r = x.to_inc(c.run, ucs4, ucs4_len);
    if (r > 0) {
        ICV_ASSERT((size_t)r <= sizeof(c.run));
        c.run_len = (size_t)r & ~(size_t)3;
    } else {
        c.run_len = nonid_char(st, c.in, (size_t)c.count, c.inc, ucs4, ucs4_len, true, c.run);
    }
    return next_step::go_on;
}

// Writing the run, then consuming the character; a run that does not fit
// leaves the character unconsumed.
ICV_STEP next_step write_step(const call_ctx &x, cycle &c) {
    iconv_state *const st = x.st;
    const io &p = x.p;
    if (c.count < 0) return next_step::done; // consumed without output
    if (c.run_len == 4 && (x.plain_writes || c.run[0] < ICV_INC_COMPOSED)) {
        // The common run of one inc: output_incs without its loop.
        if (x.dst_save) x.dst_save(st->to_enc_udata);
        if (!write_inc(st, c.run[0], p, *p.outbuf, *p.outbytesleft)) return next_step::stop;
    } else if (!output_incs(st, c.run, c.run_len, p)) {
        return next_step::stop;
    }
    st->saved_bytes_len = 0;
    *p.inbuf += c.count;
    *p.inbytesleft -= (size_t)c.count;
    return next_step::done;
}

// One cycle: read, settle, map, write.
ICV_STEP next_step convert_one(const call_ctx &x) {
    iconv_state *const st = x.st;
    const io &p = x.p;
    cycle c;
    c.in = *p.inbuf;
    c.left = *p.inbytesleft;
    c.inc = ICV_INC_NONE;
    c.count = 0;
    c.run_len = 0;
    if (x.src_save) x.src_save(st->from_enc_udata);
    next_step s = read_step(x, c);
    if (s != next_step::go_on) return s;
    s = settle_step(st, p, c);
    if (s == next_step::go_on) s = map_step(x, c);
    if (s == next_step::stop) return s;
    return write_step(x, c);
}

} // namespace

extern "C" ICV_EXPORT int _generic_iconv_open(iconv_state *st) {
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    // clang-format off
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    // clang-format on
    int ok = 1;
    if (st->from_enc->init_udata) ok = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata && ok) ok = st->to_enc->init_udata(&st->to_enc_udata) > 0;
    // The plug-in is optional: a missing library or symbol is not an error.
    // A string-mode handle never transliterates (its flags are masked), and
    // where no file is there a failing dlopen would only cost time.
    struct stat sb;
    if (!st->via_iconvstr && stat(icv_translit_path, &sb) == 0) {
        st->translit_handle = dlopen(icv_translit_path, RTLD_LAZY);
        if (st->translit_handle != NULL)
            st->translit = (icv_translit_fn)dlsym(st->translit_handle, "transliterate");
    }
    return ok;
}

extern "C" ICV_EXPORT void _generic_iconv_close(iconv_state *st) {
    if (st->from_enc_udata != NULL) {
        free(st->from_enc_udata);
        st->from_enc_udata = NULL;
    }
    if (st->to_enc_udata != NULL) {
        free(st->to_enc_udata);
        st->to_enc_udata = NULL;
    }
    if (st->translit_handle != NULL) {
        dlclose(st->translit_handle);
        st->translit_handle = NULL;
        st->translit = NULL;
    }
}

extern "C" ICV_EXPORT size_t _generic_iconv(iconv_state *st, const char **inbuf_,
                                            size_t *inbytesleft, char **outbuf_,
                                            size_t *outbytesleft) {
    if (st == NULL) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    const unsigned char **inbuf = (const unsigned char **)inbuf_;
    unsigned char **outbuf = (unsigned char **)outbuf_;
    if (inbuf == NULL || *inbuf == NULL) return generic_iconv_reset(st, outbuf, outbytesleft);

    st->non_id_count = 0;
    st->error = 0;
    errno = 0;
    if (*inbytesleft != 0 && *outbytesleft != 0) {
        const call_ctx x{st,
                         {inbuf, inbytesleft, outbuf, outbytesleft},
                         st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char,
                         st->from_enc->inc_to_ucs4,
                         st->to_enc->ucs4_to_inc,
                         st->from_enc->save_state,
                         st->to_enc->save_state,
                         (st->flags & RESTORE_FLAGS) != 0,
                         st->compose_table != NULL && st->compose_mode == 0,
                         !(st->compose_table != NULL && st->compose_mode == 1)};
        const icv_fast_kernel *const kernel = find_kernel(st);
        for (;;) {
            if (kernel && st->restore_buf_len == 0 && st->compose_buf_len == 0) {
                const unsigned char *const before = *inbuf;
                kernel->run(st, inbuf, inbytesleft, outbuf, outbytesleft);
                if (*inbuf != before) st->saved_bytes_len = 0; // as after each character
                if (*inbytesleft == 0 || *outbytesleft == 0) break;
            }
            const next_step s = convert_one(x);
            if (s == next_step::failed) {
                errno = st->error;
                return ICV_FAILURE;
            }
            if (s == next_step::stop) break;
            if (*inbytesleft == 0 || *outbytesleft == 0) break;
        }
    }

    if (st->error != 0) {
        if (st->from_enc->restore_state) st->from_enc->restore_state(st->from_enc_udata);
        errno = st->error;
        return ICV_FAILURE;
    }
    if (*inbytesleft != 0 && *outbytesleft == 0) {
        st->error = E2BIG;
        errno = E2BIG;
        return ICV_FAILURE;
    }
    return st->non_id_count;
}
