// Shared by the Unicode encodings (ISO/IEC 10646, the Unicode standard): the
// code point rules, the private endianness word of the 16- and 32-bit forms
// with their unit reader and writer and the reading of the order from a
// mark, and the mappings and descriptor every form has alike. As in
// encoding_common.h, one copy for every form rather than a private one in
// each file: one copy to fix.
#ifndef ICVKIT_UCS_COMMON_H
#define ICVKIT_UCS_COMMON_H

#include <stdint.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"

// Low 12 bits of the endianness word; the upper 20 bits are never changed.
#define UCS_ORDER_ASSIGNED 0x001u // 0: byte order not decided yet
#define UCS_LITTLE_ENDIAN 0x010u  // 0: big-endian
#define UCS_MARK_DONE 0x100u      // 0: a byte-order mark is still to be written
#define UCS_ORDER_FIELD 0x00Fu
#define UCS_ENDIAN_FIELD 0x0F0u
#define UCS_MARK_FIELD 0xF00u
#define UCS_FIELDS 0xFFFu

#define UCS_BOM 0xFEFFu
#define UCS_MAX 0x10FFFFu

static inline bool ucs_is_surrogate(unsigned int cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// A Unicode scalar value: U+0000-U+10FFFF without the surrogates.
static inline bool ucs_is_scalar(unsigned int cp) {
    return cp <= UCS_MAX && !ucs_is_surrogate(cp);
}

// The private block of the 16- and 32-bit forms: one endianness word.
static inline int init_unicode_udata(void **udata) {
    if (*udata == NULL) {
        void *block = malloc(sizeof(uint32_t));
        if (block == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *(uint32_t *)block = 0; // no bit of a fresh block is left to chance
        *udata = block;
    }
    // Unassigned, big-endian, mark pending; the upper bits are left alone.
    *(uint32_t *)*udata &= ~(uint32_t)UCS_FIELDS;
    return 1;
}

// A word without an order gets the descriptor's own, and no mark: the order
// is never taken from the input (a mark is skipped wherever it stands) and
// none is written. An order already assigned stays. Reader and writer alike.
template <bool Little> static inline void assign_endianness(uint32_t *word) {
    if ((*word & UCS_ORDER_FIELD) != 0) return;
    *word = (*word & ~(uint32_t)UCS_FIELDS) | UCS_ORDER_ASSIGNED |
            (Little ? UCS_LITTLE_ENDIAN : 0u) | UCS_MARK_DONE;
}

// The 16-bit unit at p in the word's order.
static inline unsigned int ucs_unit(uint32_t word, const unsigned char *p) {
    return (word & UCS_ENDIAN_FIELD) ? (unsigned)(p[0] | (p[1] << 8))
                                     : (unsigned)((p[0] << 8) | p[1]);
}

// Begins a read of a 16-bit form (inbytesleft > 0): the unit at inbuf in the
// order of the reader's word, Little for a word that has none. False when
// that settles the read, *ret its result: one byte left is incomplete, a mark
// is consumed as no character (unless the state keeps marks, in a module of
// the form into itself), U+FFFE and U+FFFF are illegal (so a byte-swapped
// mark is).
template <bool Little>
static inline bool ucs_first_unit(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                                  unsigned int *unit, unsigned int *inc, int *ret) {
    if (inbytesleft < 2) {
        st->error = EINVAL;
        *ret = 0;
        return false;
    }
    uint32_t *word = (uint32_t *)st->from_enc_udata;
    assign_endianness<Little>(word);
    *unit = ucs_unit(*word, inbuf);
    if (*unit == UCS_BOM && !st->keep_marks) {
        *inc = ICV_INC_NONE;
        *ret = 2;
        return false;
    }
    if (*unit >= 0xFFFE) {
        st->error = EILSEQ;
        *ret = 2;
        return false;
    }
    return true;
}

// The unit v as Width bytes at out, little- or big-endian.
template <size_t Width>
static inline void ucs_put_unit(unsigned char *out, unsigned int v, bool little) {
    for (size_t i = 0; i < Width; i++)
        out[i] = (unsigned char)(v >> (8 * (little ? i : Width - 1 - i)));
}

// Writes `count` units of Width bytes (their low 8 * Width bits) in the
// order of the writer's word, Little for a word that has none, a pending
// mark first; E2BIG and nothing written when they do not all fit.
template <bool Little, size_t Width = 2>
static inline int ucs_write_units(iconv_state *st, const unsigned int *units, size_t count,
                                  unsigned char *outbuf, size_t outbytesleft) {
    uint32_t *word = (uint32_t *)st->to_enc_udata;
    assign_endianness<Little>(word);
    const bool little = (*word & UCS_ENDIAN_FIELD) != 0;
    const bool mark = (*word & UCS_MARK_FIELD) == 0;
    if (outbytesleft < Width * (count + (mark ? 1 : 0))) {
        st->error = E2BIG;
        return 0;
    }
    size_t pos = 0;
    if (mark) {
        ucs_put_unit<Width>(outbuf, UCS_BOM, little);
        pos = Width;
        *word = (*word & ~(uint32_t)UCS_MARK_FIELD) | UCS_MARK_DONE;
    }
    for (size_t i = 0; i < count; i++, pos += Width)
        ucs_put_unit<Width>(outbuf + pos, units[i], little);
    return (int)pos;
}

// A code point for a form that holds every scalar value but U+FFFE and
// U+FFFF, refused as the readers refuse them.
inline int ucs4_to_scalar_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    const unsigned int cp = ucs4[0];
    if (!ucs_is_scalar(cp) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    *inc = cp;
    return 4;
}

// A source whose byte order its first unit decides (Width bytes; Read the
// form's reader): U+FEFF in either order sets the word's order and is
// consumed as no character; anything else sets big-endian, the order of
// text without a mark, and is read as a character. The word keeps the order
// until a reset; a mark further on is read in it as the form reads any.
template <size_t Width, int (*Read)(iconv_state *, const unsigned char *, size_t, unsigned int *)>
int read_order_from_mark(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                         unsigned int *inc) {
    uint32_t *word = (uint32_t *)st->from_enc_udata;
    if ((*word & UCS_ORDER_FIELD) == 0) {
        if (inbytesleft < Width) {
            st->error = EINVAL;
            return 0;
        }
        unsigned int big = 0, little = 0;
        for (size_t i = 0; i < Width; i++) {
            big = big << 8 | inbuf[i];
            little = little << 8 | inbuf[Width - 1 - i];
        }
        const bool marked_little = little == UCS_BOM;
        *word = (*word & ~(uint32_t)UCS_FIELDS) | UCS_ORDER_ASSIGNED |
                (marked_little ? UCS_LITTLE_ENDIAN : 0u) | UCS_MARK_DONE;
        if (marked_little || big == UCS_BOM) {
            *inc = ICV_INC_NONE;
            return (int)Width;
        }
    }
    return Read(st, inbuf, inbytesleft, inc);
}

// The inc is the code point.
inline int ucs_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    if (inc == ICV_INC_NONE) return -1;
    return store_ucs4(ucs4, ucs4_len, inc);
}

// A Unicode descriptor: the generic members, which serve every Unicode form
// as they are (the incs are code points), and the form's own reader, writer
// and mapping.
static constexpr encoding_desc ucs_desc(int (*init_udata)(void **), icv_read_fn read,
                                        icv_write_fn write, icv_from_ucs4_fn from_ucs4) {
    return generic_desc(init_udata, read, NULL, write, NULL, ucs_inc_to_ucs4, from_ucs4);
}

// What every form of Unicode offers for composition: its incs are code
// points, so a target's tables of code point sequences apply to it.
inline constexpr icv_compose_offer ucs_compose_offer = {
    .read = NULL,
    .read_len = 0,
    .kernel_span = NULL,
    .code_point_incs = 1,
    .write_on = NULL,
    .write_on_len = 0,
    .write_off = NULL,
    .write_off_len = 0,
    .decomposed = NULL,
    .decomposed_len = 0,
};

// Defines <desc>_compose for a form's descriptor (pair.cpp finds it).
#define ICV_UCS_COMPOSE(desc)                                                                      \
    extern "C" constinit const icv_compose_offer desc##_compose = ucs_compose_offer

#endif
