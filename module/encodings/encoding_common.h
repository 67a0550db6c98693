// Shared by the engine and every encoding: the replacement constants and
// mb_to_inc. Each source file that includes this gets its own copy of the
// constants (internal linkage), as the descriptors point at their own.
#ifndef ICVKIT_ENCODING_COMMON_H
#define ICVKIT_ENCODING_COMMON_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "icv_assert.h"
#include "icvkit/icv_engine.h"

// '?': what a target writes for a character it cannot hold.
static const unsigned int GENERIC_UCS4_NON_ID_CHARS[] = {0x3F};
// "IL--": prefix of a replacement sequence for an illegal input byte.
static const unsigned int GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D};
// "NI--": prefix of a replacement sequence for a non-identical character.
static const unsigned int GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};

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

#define ICV_EXPORT __attribute__((visibility("default")))

#endif
