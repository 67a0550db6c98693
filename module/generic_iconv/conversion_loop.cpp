// The generic conversion engine's loop: one character per cycle, read by the
// source descriptor, mapped through UCS-4 (the one pivot) and written by the
// target descriptor, with the pair's bulk kernel (if any) run between cycles.
// It knows no encoding. The caller's pointers move only past completed
// characters, so every stop is on a character boundary. What a character
// needs on its way is here or inline in the headers (engine.h, and
// restore.h and compose.h for the modes that read through them); the
// policies, reset and open/close, off that way, have files of their own.
#include "generic_iconv/engine.h"
#include "generic_iconv/compose.h"
#include "generic_iconv/fast_kernel.h"
#include "generic_iconv/restore.h"

namespace engine {

namespace {

constexpr int RESTORE_FLAGS = CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX;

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

} // namespace

// Writes a run of target incs completely or not at all. A failure shows in
// st->error (E2BIG when out of room).
bool output_incs(iconv_state *st, const unsigned int *run, size_t run_len, const io &p) {
    const encoding_desc *to = st->to_enc;
    if (to->save_state) to->save_state(st->to_enc_udata);
    unsigned char *const mark_buf = *p.outbuf;
    const size_t mark_left = *p.outbytesleft;
    const size_t n = run_len / 4;
    const size_t wlen = write_table_len(st);
    const compose_entry *const wtable = write_table(st);
    for (size_t i = 0; i < n; i++) {
        const unsigned int inc = run[i];
        if (inc >= ICV_INC_COMPOSED && wtable) {
            const compose_entry *e = find_composed(wtable, wlen, inc);
            if (!e) continue; // a composed value without an entry writes nothing
            for (size_t j = 0; j < e->seq_len; j++)
                if (!write_inc(st, e->seq[j], p, mark_buf, mark_left)) return false;
        } else if (!write_inc(st, inc, p, mark_buf, mark_left)) {
            return false;
        }
    }
    return true;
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

namespace {

// Replaces the composed incs of a mapped run by their sequences from the
// writing table; false when one has no entry (or there is no table): the
// character is then non-identical.
bool expand_run(const iconv_state *st, unsigned int *run, size_t *run_len) {
    const compose_entry *const table = write_table(st);
    const size_t n = *run_len / 4;
    bool any = false;
    for (size_t i = 0; i < n; i++)
        if (run[i] >= ICV_INC_COMPOSED) any = true;
    if (!any) return true;
    if (table == NULL) return false;
    const size_t len = write_table_len(st);
    unsigned int out[RUN_AREA];
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        if (run[i] < ICV_INC_COMPOSED) {
            if (m >= RUN_AREA) return false;
            out[m++] = run[i];
            continue;
        }
        const compose_entry *e = find_composed(table, len, run[i]);
        if (e == NULL || m + e->seq_len > RUN_AREA) return false;
        for (size_t j = 0; j < e->seq_len; j++)
            out[m++] = e->seq[j];
    }
    memcpy(run, out, m * sizeof out[0]);
    *run_len = m * 4;
    return true;
}

// One held character (or composed value) mapped into a run, the policies
// taking what the mapping refuses; false when a policy stops.
bool map_held(iconv_state *st, unsigned int inc, unsigned int *run, size_t *run_len,
              policy_result *taken) {
    unsigned int ucs4[UCS4_AREA];
    size_t ucs4_len = 0;
    const unsigned char *shown = st->saved_bytes;
    if (st->inc_to_inc) {
        const int r = st->inc_to_inc(run, inc);
        if (r > 0) {
            *run_len = 4;
            return true;
        }
        *taken = r == -1 ? illegal_char(st, shown, 0, run)
                         : nonid_char(st, shown, 0, inc, NULL, 0, false, run);
    } else if (st->from_enc->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) {
        *taken = illegal_char(st, shown, 0, run);
    } else {
        ICV_ASSERT(ucs4_len <= sizeof(ucs4));
        const int r = st->to_enc->ucs4_to_inc(run, ucs4, ucs4_len);
        if (r > 0) {
            *run_len = (size_t)r & ~(size_t)3;
            if (expand_run(st, run, run_len)) return true;
        }
        *taken = nonid_char(st, shown, 0, inc, ucs4, ucs4_len, true, run);
    }
    if (!taken->go_on) return false;
    *run_len = taken->run_len;
    return true;
}

} // namespace

} // namespace engine

// Gives a handle its composition tables (the module layer's choice for the
// pair and the bits): a reading table (counting only, or composing), the
// span that keeps the bulk kernel before its sequences, and a writing
// table. The kernel may run with a reading table when it stops before every
// character that can begin an entry: before a span, or because every such
// character is one the pair cannot convert plainly (kernels stop before
// those). Never with one descriptor on both sides: the checking copy keeps
// every character as it is.
extern "C" ICV_HIDDEN void icv_compose_set(iconv_state *st, const compose_entry *read,
                                           size_t read_len, int count_only,
                                           size_t (*span)(const unsigned char *, size_t),
                                           const compose_entry *write, size_t write_len) {
    if (st->from_enc == st->to_enc) read = write = NULL;
    if (read == NULL || read_len == 0) {
        read = NULL;
        read_len = 0;
    }
    if (write == NULL || write_len == 0) {
        write = NULL;
        write_len = 0;
    }
    st->compose_mode = 0;
    st->compose_table = read;
    st->compose_table_len = read_len;
    st->compose_count_only = count_only;
    st->compose_first[0] = read ? read[0].seq[0] : 0;
    st->compose_first[1] = read ? read[read_len - 1].seq[0] : 0;
    st->compose_track_len = 0;
    st->compose_span = span;
    st->compose_write_table = write;
    st->compose_write_table_len = write_len;
    // Every inc between the first and the last that begins a sequence, when
    // they are few (the table is sorted), else the table's own first ones.
    const auto converts_plainly = [st](unsigned int inc) {
        unsigned int ucs4[engine::UCS4_AREA];
        size_t ucs4_len = 0;
        unsigned int run[engine::RUN_AREA];
        if (st->from_enc->inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) return false;
        const int r = st->to_enc->ucs4_to_inc(run, ucs4, ucs4_len);
        return r > 0 && run[0] < ICV_INC_COMPOSED;
    };
    bool kernel_stops = true;
    if (read != NULL && span == NULL) {
        const unsigned int lo = read[0].seq[0], hi = read[read_len - 1].seq[0];
        if (hi - lo < 256) {
            for (unsigned int inc = lo; inc <= hi && kernel_stops; inc++)
                kernel_stops = !converts_plainly(inc);
        } else {
            for (size_t i = 0; i < read_len && kernel_stops; i++)
                if (i == 0 || read[i].seq[0] != read[i - 1].seq[0])
                    kernel_stops = !converts_plainly(read[i].seq[0]);
        }
    }
    st->compose_kernel = kernel_stops;
}

namespace engine {

namespace {

// The user-defined cells of the handle's target (pair.cpp), or NULL.
const unsigned int (*find_user_cells(const iconv_state *st))[2] {
    return icv_pair_user_cells.enc == st->to_enc ? icv_pair_user_cells.ranges : NULL;
}

// Counts the incs of a written run that are user-defined cells.
void count_user_cells(iconv_state *st, const unsigned int (*ranges)[2], const unsigned int *run,
                      size_t run_len) {
    for (size_t i = 0; i < run_len / 4; i++)
        for (const unsigned int(*r)[2] = ranges; (*r)[0] != 0; r++)
            if (run[i] >= (*r)[0] && run[i] <= (*r)[1]) {
                st->counts.user_defined++;
                break;
            }
}

// The kernel the module registers for this pair (pair.cpp), or NULL. Only
// when nothing but the plain mapping can touch a character in this call.
const icv_fast_kernel *find_kernel(const iconv_state *st) {
    if ((reading_table(st) != NULL && !st->compose_kernel) || st->from_wchar || st->to_wchar ||
        st->inc_to_inc != NULL)
        return NULL;
    for (const icv_fast_kernel *k = icv_pair_kernels; k->run != NULL; k++)
        if (k->from == st->from_enc && k->to == st->to_enc) return k;
    return NULL;
}

// What every cycle of one call needs, looked up once: descriptors are
// constant and the flags change only between calls.
struct call_ctx {
    iconv_state *st;
    io p;
    const unsigned char *start; // where the call's input began
    int (*read)(iconv_state *, const unsigned char *, size_t, unsigned int *);
    int (*to_ucs4)(unsigned int *, size_t *, unsigned int);
    int (*to_inc)(unsigned int *, const unsigned int *, size_t);
    void (*src_save)(void *);
    void (*dst_save)(void *);
    bool restoring;                        // a restoring flag is set
    bool composing;                        // composition on reading
    bool tracking;                         // a reading table that only counts
    unsigned int compose_lo, compose_span; // the incs that may begin a sequence
    bool plain_writes;                     // no writing table: composed values are non-identical
    const unsigned int (*user_cells)[2];   // the target's user-defined cells, or NULL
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
    size_t run_len;      // bytes, 4 per inc
    policy_result taken; // what a policy made of it, counted once it is consumed
    compose_step cs;     // what composing decided, done once it is consumed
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
    if (composing) {
        // Each read inside is checked; held characters are handed on
        // without bytes of this call.
        c.count =
            compose_read(st, x.read, x.compose_lo, x.compose_span, c.in, c.left, &c.inc, c.cs);
        return next_step::go_on;
    }
    c.count = x.read(st, c.in, c.left, &c.inc);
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
        c.taken = illegal_char(st, c.in, (size_t)c.count, c.run);
        if (!c.taken.go_on) return next_step::stop; // error stays EINVAL or EILSEQ
        c.run_len = c.taken.run_len;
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

// A mapped character the target holds only as composed values it cannot
// write: non-identical.
next_step nonid_step(iconv_state *st, cycle &c, const unsigned int *ucs4, size_t ucs4_len) {
    c.taken = nonid_char(st, c.in, (size_t)c.count, c.inc, ucs4, ucs4_len, true, c.run);
    if (!c.taken.go_on) return next_step::stop;
    c.run_len = c.taken.run_len;
    return next_step::go_on;
}

// Mapping through UCS-4 (or inc_to_inc); a character that cannot be mapped
// goes to the policies.
ICV_STEP next_step map_step(const call_ctx &x, cycle &c) {
    iconv_state *const st = x.st;
    if (st->inc_to_inc) {
        const int r = st->inc_to_inc(c.run, c.inc);
        if (r == -1) {
            c.taken = illegal_char(st, c.in, (size_t)c.count, c.run);
            if (!c.taken.go_on) return next_step::stop;
            c.run_len = c.taken.run_len;
        } else if (r == 0) {
            c.taken = nonid_char(st, c.in, (size_t)c.count, c.inc, NULL, 0, false, c.run);
            if (!c.taken.go_on) return next_step::stop;
            c.run_len = c.taken.run_len;
        } else {
            c.run_len = 4;
        }
        return next_step::go_on;
    }
    unsigned int ucs4[UCS4_AREA];
    size_t ucs4_len = 0;
    if (x.to_ucs4(ucs4, &ucs4_len, c.inc) <= 0) {
        c.taken = illegal_char(st, c.in, (size_t)c.count, c.run);
        if (!c.taken.go_on) return next_step::stop;
        c.run_len = c.taken.run_len;
        return next_step::go_on;
    }
    ICV_ASSERT(ucs4_len <= sizeof(ucs4));
    const int r = x.to_inc(c.run, ucs4, ucs4_len);
    if (r > 0) {
        ICV_ASSERT((size_t)r <= sizeof(c.run));
        c.run_len = (size_t)r & ~(size_t)3;
        if (__builtin_expect(c.run[0] >= ICV_INC_COMPOSED || c.run_len > 4, 0) &&
            !expand_run(st, c.run, &c.run_len))
            return nonid_step(st, c, ucs4, ucs4_len);
    } else {
        c.taken = nonid_char(st, c.in, (size_t)c.count, c.inc, ucs4, ucs4_len, true, c.run);
        if (!c.taken.go_on) return next_step::stop;
        c.run_len = c.taken.run_len;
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
    if (x.composing && (c.cs.held_used != 0 || c.cs.composed)) compose_commit(st, c.cs);
    if (x.tracking)
        compose_track(st, c.taken.what >= outcome::illegal_discarded &&
                                  c.taken.what <= outcome::illegal_hex
                              ? ICV_INC_NONE
                              : c.inc);
    if (__builtin_expect(c.taken.what != outcome::none, 0))
        count_outcome(st, c.taken, (size_t)(c.in - x.start));
    if (x.user_cells) count_user_cells(st, x.user_cells, c.run, c.run_len);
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
    c.taken.what = outcome::none;
    c.cs = compose_step{};
    if (x.src_save) x.src_save(st->from_enc_udata);
    next_step s = read_step(x, c);
    if (s != next_step::go_on) return s;
    s = settle_step(st, p, c);
    if (s == next_step::go_on) s = map_step(x, c);
    if (s == next_step::stop) {
        // The sequence stopped at; an incomplete one is all the bytes left,
        // which the end of the call sees.
        if (st->error == EILSEQ) st->counts.stop_length = (size_t)c.count;
        return s;
    }
    return write_step(x, c);
}

// The kind of a failed call's stop, from its error; a non-identical stop has
// said so already. `left` is the input not consumed.
void note_stop(iconv_state *st, size_t left) {
    icv_counts &c = st->counts;
    switch (st->error) {
    case EILSEQ:
        if (c.stop_kind == ICV_STOP_NONE) c.stop_kind = ICV_STOP_ILLEGAL;
        break;
    case EINVAL:
        c.stop_kind = ICV_STOP_INCOMPLETE;
        c.stop_length = left;
        break;
    case E2BIG:
        c.stop_kind = ICV_STOP_NO_ROOM;
        c.stop_length = 0;
        break;
    default: break;
    }
}

} // namespace

bool flush_composed(iconv_state *st, const io &p) {
    ICV_ASSERT(st->from_enc != st->to_enc);
    while (st->compose_buf_len > 0) {
        compose_step cs{};
        unsigned int inc = st->compose_buf[0];
        size_t handed = 1;
        if (reading_table(st) != NULL) {
            unsigned int v = 0;
            const size_t best = longest_held(st, st->compose_buf, st->compose_buf_len, &v);
            if (best > 0) {
                handed = best;
                inc = v;
                cs.composed = true;
            }
        }
        cs.held_used = (unsigned char)handed;
        show_held(st, handed, NULL, 0);
        unsigned int run[RUN_AREA];
        size_t run_len = 0;
        policy_result taken{true, 0, outcome::none, 0};
        st->error = 0;
        if (!map_held(st, inc, run, &run_len, &taken)) return false;
        if (!output_incs(st, run, run_len, p)) return false;
        st->saved_bytes_len = 0;
        if (taken.what != outcome::none) count_outcome(st, taken, 0);
        if (const auto cells = find_user_cells(st)) count_user_cells(st, cells, run, run_len);
        compose_commit(st, cs);
    }
    return true;
}

} // namespace engine

extern "C" ICV_EXPORT size_t _generic_iconv(iconv_state *st, const char **inbuf_,
                                            size_t *inbytesleft, char **outbuf_,
                                            size_t *outbytesleft) {
    using namespace engine;
    if (st == NULL) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    const unsigned char **inbuf = (const unsigned char **)inbuf_;
    unsigned char **outbuf = (unsigned char **)outbuf_;
    memset(&st->counts, 0, sizeof(st->counts));
    if (inbuf == NULL || *inbuf == NULL) {
        const size_t r = generic_iconv_reset(st, outbuf, outbytesleft);
        if (r == ICV_FAILURE && errno == E2BIG) st->counts.stop_kind = ICV_STOP_NO_ROOM;
        return r;
    }

    st->non_id_count = 0;
    st->error = 0;
    errno = 0;
    if (*inbytesleft != 0 && *outbytesleft != 0) {
        const call_ctx x{st,
                         {inbuf, inbytesleft, outbuf, outbytesleft},
                         *inbuf,
                         st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char,
                         st->from_enc->inc_to_ucs4,
                         st->to_enc->ucs4_to_inc,
                         st->from_enc->save_state,
                         st->to_enc->save_state,
                         (st->flags & RESTORE_FLAGS) != 0,
                         reading_table(st) != NULL && !st->compose_count_only,
                         reading_table(st) != NULL && st->compose_count_only != 0,
                         st->compose_first[1] != 0 ? st->compose_first[0] : 0u,
                         st->compose_first[1] != 0 ? st->compose_first[1] - st->compose_first[0]
                                                   : ~0u,
                         write_table(st) == NULL,
                         find_user_cells(st)};
        const icv_fast_kernel *const kernel = find_kernel(st);
        // With a span, the kernel stops where a sequence of the reading table
        // may begin; found once per stretch of the input.
        size_t (*const span)(const unsigned char *, size_t) =
            reading_table(st) != NULL ? st->compose_span : NULL;
        const unsigned char *span_end = NULL;
        for (;;) {
            if (kernel && st->restore_buf_len == 0 && st->compose_buf_len == 0 &&
                st->compose_track_len == 0) {
                const unsigned char *const before = *inbuf;
                if (span == NULL) {
                    kernel->run(st, inbuf, inbytesleft, outbuf, outbytesleft);
                } else {
                    if (span_end == NULL || *inbuf > span_end)
                        span_end = *inbuf + span(*inbuf, *inbytesleft);
                    const size_t limit = (size_t)(span_end - *inbuf);
                    size_t kleft = limit;
                    if (limit > 0) kernel->run(st, inbuf, &kleft, outbuf, outbytesleft);
                    *inbytesleft -= limit - kleft;
                }
                if (*inbuf != before) st->saved_bytes_len = 0; // as after each character
                if (*inbytesleft == 0 || *outbytesleft == 0) break;
            }
            const next_step s = convert_one(x);
            if (s == next_step::failed) {
                note_stop(st, *inbytesleft);
                errno = st->error;
                return ICV_FAILURE;
            }
            if (s == next_step::stop) break;
            if (*inbytesleft == 0 || *outbytesleft == 0) break;
        }
        // The last input: what is held is finished now, not kept.
        if (st->input_ends && st->error == 0 && *inbytesleft == 0 && st->compose_buf_len > 0 &&
            !flush_composed(st, {inbuf, inbytesleft, outbuf, outbytesleft})) {
            note_stop(st, *inbytesleft);
            errno = st->error;
            return ICV_FAILURE;
        }
    }

    if (st->error != 0) {
        if (st->from_enc->restore_state) st->from_enc->restore_state(st->from_enc_udata);
        note_stop(st, *inbytesleft);
        errno = st->error;
        return ICV_FAILURE;
    }
    if (*inbytesleft != 0 && *outbytesleft == 0) {
        st->error = E2BIG;
        note_stop(st, *inbytesleft);
        errno = E2BIG;
        return ICV_FAILURE;
    }
    return st->non_id_count;
}
