// Shared by the engine and every encoding: the replacement constants, the
// hex-digit reader, inc packing and the descriptor builder. Each exists once
// here, not as a private copy in every encoding file as was the convention:
// one copy to fix. The constants are inline variables, so a module holds one
// of each, which its descriptors and the engine all point at.
#ifndef ICVKIT_ENCODING_COMMON_H
#define ICVKIT_ENCODING_COMMON_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "icv_assert.h"
#include "icvkit/icv_engine.h"

// '?': what a target writes for a character it cannot hold.
inline constexpr unsigned int GENERIC_UCS4_NON_ID_CHARS[] = {0x3F};
// "IL--": prefix of a replacement sequence for an illegal input byte.
inline constexpr unsigned int GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D};
// "NI--": prefix of a replacement sequence for a non-identical character.
inline constexpr unsigned int GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};

// 0-15 for an ASCII hex digit, else -1: every encoding here gives an ASCII
// character its ASCII code as inc.
inline int ascii_hex_to_int(unsigned int inc) {
    if (inc >= 0x30 && inc <= 0x39) return (int)(inc - 0x30);
    if (inc >= 0x41 && inc <= 0x46) return (int)(inc - 0x41 + 10);
    if (inc >= 0x61 && inc <= 0x66) return (int)(inc - 0x61 + 10);
    return -1;
}

// Packs up to four bytes big-endian, first byte most significant.
static inline unsigned int mb_to_inc(const unsigned char *bytes, size_t len) {
    ICV_ASSERT(len <= 4);
    unsigned int inc = 0;
    for (size_t i = 0; i < len; i++)
        inc = (inc << 8) + bytes[i];
    return inc;
}

// The inverse of mb_to_inc for a writer: the inc's bytes big-endian without
// its leading zero bytes (at least one).
static inline size_t unpack_inc(unsigned int inc, unsigned char bytes[4]) {
    const size_t n = (inc & 0xFF000000u) ? 4 : (inc & 0xFF0000u) ? 3 : (inc & 0xFF00u) ? 2 : 1;
    for (size_t i = 0; i < n; i++)
        bytes[i] = (unsigned char)(inc >> (8 * (n - 1 - i)));
    return n;
}

// Binary search of a table of (key, value) pairs sorted by key, for the
// mappings that go through one. Signed bounds: with unsigned ones
// "high = middle - 1" would wrap for a key below the first entry.
static inline bool search_pairs(const unsigned int (*tbl)[2], size_t len, unsigned int key,
                                unsigned int *value) {
    long low = 0, high = (long)len - 1;
    while (low <= high) {
        const long middle = low + (high - low) / 2;
        if (key < tbl[middle][0]) {
            high = middle - 1;
        } else if (key > tbl[middle][0]) {
            low = middle + 1;
        } else {
            *value = tbl[middle][1];
            return true;
        }
    }
    return false;
}

// An inc_to_ucs4 result: one UCS-4 value.
static inline int store_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int cp) {
    ucs4[0] = cp;
    *ucs4_len = 4;
    return 4;
}

typedef int (*icv_read_fn)(iconv_state *, const unsigned char *, size_t, unsigned int *);
typedef int (*icv_write_fn)(iconv_state *, unsigned int, unsigned char *, size_t);
typedef int (*icv_to_ucs4_fn)(unsigned int *, size_t *, unsigned int);
typedef int (*icv_from_ucs4_fn)(unsigned int *, const unsigned int *, size_t);

// A descriptor of an encoding here: '?' and the generic prefixes (their
// characters are ASCII, whose incs are the same in every encoding here) and
// the ASCII hex reader, so replacing and restoring work alike in every
// encoding; what differs is its private data, readers, writers and mappings.
// None saves or restores state or writes anything at reset.
static constexpr encoding_desc generic_desc(int (*init_udata)(void **), icv_read_fn read_char,
                                            icv_read_fn read_wchar, icv_write_fn output_char,
                                            icv_write_fn output_wchar, icv_to_ucs4_fn inc_to_ucs4,
                                            icv_from_ucs4_fn ucs4_to_inc) {
    return encoding_desc{
        .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
        .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
        .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
        .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
        .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
        .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
        .hex_to_int = ascii_hex_to_int,
        .init_udata = init_udata,
        .save_state = NULL,
        .restore_state = NULL,
        .read_char = read_char,
        .read_wchar = read_wchar,
        .output_char = output_char,
        .output_wchar = output_wchar,
        .flush_output = NULL,
        .inc_to_ucs4 = inc_to_ucs4,
        .ucs4_to_inc = ucs4_to_inc,
    };
}

#define ICV_EXPORT __attribute__((visibility("default")))

#endif
