// What the engine's source files share: the caller's buffers, the helpers on
// every character's path (inline here, so that splitting the engine into
// files costs the loop no calls) and the functions one part calls in
// another. Internal to the engine; like the rest of it, it names no encoding.
#ifndef ICVKIT_GENERIC_ICONV_ENGINE_H
#define ICVKIT_GENERIC_ICONV_ENGINE_H

#include <stddef.h>

#include "encodings/encoding_common.h"

namespace engine {

constexpr size_t UCS4_AREA = 8;  // values one character may map to
constexpr size_t MAX_SHOWN = 24; // bytes a hex replacement shows: all of saved_bytes
constexpr size_t INCS_PER_SHOWN_BYTE = 6;
constexpr size_t RUN_AREA = MAX_SHOWN * INCS_PER_SHOWN_BYTE; // target incs of one character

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

// Whether an incomplete character at the end of the input is illegal rather
// than a reason to wait for more: in string mode, and once the caller has
// said that this call's input is the last.
inline bool incomplete_is_illegal(const iconv_state *st) {
    return st->via_iconvstr || st->input_ends;
}

// The handle's reading table (composition on reading), or NULL.
inline const compose_entry *reading_table(const iconv_state *st) {
    return st->compose_mode == 0 ? st->compose_table : NULL;
}

// The handle's writing table (composed target incs written as their
// sequences), or NULL: its own, or the one table in compose_mode 1.
inline const compose_entry *write_table(const iconv_state *st) {
    if (st->compose_write_table != NULL) return st->compose_write_table;
    return st->compose_mode == 1 ? st->compose_table : NULL;
}

inline size_t write_table_len(const iconv_state *st) {
    if (st->compose_write_table != NULL) return st->compose_write_table_len;
    return st->compose_mode == 1 ? st->compose_table_len : 0;
}

// The restoring prefix a sequence starting with `first` would have, or NULL.
// Each flag admits only its own prefix; the illegal one wins when both could
// apply.
inline const unsigned int *chosen_prefix(const iconv_state *st, unsigned int first) {
    const encoding_desc *from = st->from_enc;
    const unsigned int *prefix = NULL;
    if ((st->flags & CVF_NONID_UNHEX) && first == from->non_id_prefix[0])
        prefix = from->non_id_prefix;
    if ((st->flags & CVF_ILLEGAL_UNHEX) && first == from->illegal_prefix[0])
        prefix = from->illegal_prefix;
    return prefix;
}

// Writing (conversion_loop.cpp): a run of target incs, all or nothing, and
// held source incs as ordinary text. False on failure, st->error saying why
// (E2BIG when out of room).
bool output_incs(iconv_state *st, const unsigned int *run, size_t run_len, const io &p);
bool output_held(iconv_state *st, const unsigned int *held, size_t count, const io &p);
// Held composition characters as what they are (the longest entry among
// them composed), each through the mapping, the policies and the counts.
// False on failure, st->error saying why; what is not written stays held.
bool flush_composed(iconv_state *st, const io &p);

// The policies for illegal and non-identical characters (policies.cpp). Both
// fill `run`, room for RUN_AREA target incs, with what the character becomes.

// What became of a character the policies took: counted once the character
// is consumed (a run that does not fit is met again by the next call).
enum class outcome : unsigned char {
    none,
    illegal_discarded,
    illegal_replaced,
    illegal_hex,
    nonid_discarded,
    nonid_hex,
    nonid_translit,
    nonid_replaced,
};

// What a policy hands back to the loop.
struct policy_result {
    bool go_on;     // false: the call stops before the character (error set)
    size_t run_len; // bytes of the run to write
    outcome what;
    unsigned int ucs4; // a non-identical character's first UCS-4 value
};

policy_result illegal_char(iconv_state *st, const unsigned char *in, size_t count,
                           unsigned int *run);
// ucs4 is the character's UCS-4 form when form_known; otherwise the policy
// finds it from inc. Stops the call (EILSEQ) under CTL_SET_NONID_STOP.
policy_result nonid_char(iconv_state *st, const unsigned char *in, size_t count, unsigned int inc,
                         const unsigned int *ucs4, size_t ucs4_len, bool form_known,
                         unsigned int *run);
// Adds a consumed character's outcome to the call's counts; `offset` is where
// it began in the call's input.
void count_outcome(iconv_state *st, const policy_result &r, size_t offset);

// Reset and flush (reset.cpp): the call without input.
size_t generic_iconv_reset(iconv_state *st, unsigned char **outbuf, size_t *outbytesleft);

} // namespace engine

#endif
