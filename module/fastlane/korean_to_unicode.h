// Bulk kernels Korean -> Unicode (see generic_iconv/fast_kernel.h): one
// template for the EUC-KR and CP949 decoders with the UTF-8 and 16-bit
// writers. The pair files include this header for the names; the two kernel
// objects (euckr_to_unicode.cpp, cp949_to_unicode.cpp) define with
// ICVKIT_K2U_DEFINE the template they instantiate.
//
// A kernel converts only characters that convert plainly (ASCII, NUL outside
// string mode, two-byte cells with a value in the direct index) while they
// fit whole, and stops before anything else so that the per-character loop
// handles it: bad or cut input, NUL in string mode, the first character of a
// restoring sequence when its flag is set, and every character while a 16-bit
// target's endianness word is not yet its own settled order. It leaves the
// pointers and counts exactly as that loop would and changes nothing else.
//
// Two variants per kernel: SSE2 (the x86-64 baseline) and AVX-512 (BW, VL,
// VBMI2 with BMI1/2), chosen once by an ifunc resolver at load time; the
// _baseline name is always the SSE2 variant.
#ifndef ICVKIT_FASTLANE_KOREAN_TO_UNICODE_H
#define ICVKIT_FASTLANE_KOREAN_TO_UNICODE_H

#include "generic_iconv/fast_kernel.h"

#define ICVKIT_K2U_DECLARE(name)                                                                   \
    extern "C" ICV_HIDDEN void icv_fast_##name(const iconv_state *st, const unsigned char **in,    \
                                               size_t *inleft, unsigned char **out,                \
                                               size_t *outleft);                                   \
    extern "C" ICV_HIDDEN void icv_fast_##name##_baseline(                                         \
        const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,      \
        size_t *outleft)

ICVKIT_K2U_DECLARE(euckr_utf8);
ICVKIT_K2U_DECLARE(euckr_ucs2le);
ICVKIT_K2U_DECLARE(euckr_ucs2be);
ICVKIT_K2U_DECLARE(euckr_utf16le);
ICVKIT_K2U_DECLARE(euckr_utf16be);
ICVKIT_K2U_DECLARE(cp949_utf8);
ICVKIT_K2U_DECLARE(cp949_ucs2le);
ICVKIT_K2U_DECLARE(cp949_ucs2be);
ICVKIT_K2U_DECLARE(cp949_utf16le);
ICVKIT_K2U_DECLARE(cp949_utf16be);

#endif
