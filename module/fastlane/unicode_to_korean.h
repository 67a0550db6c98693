// Bulk kernels Unicode -> EUC-KR and Unicode -> CP949 (see
// generic_iconv/fast_kernel.h): one template of a Unicode reader (UTF-8, or
// 16-bit units in the order of the source's endianness word, which serves
// UCS-2 and UTF-16 alike) and a Korean encoder (a direct reverse index).
// They convert only characters that convert plainly and fit whole, and stop
// before anything else: an illegal or cut sequence, a character without a
// cell (a surrogate, a character beyond the BMP or the encoder's repertoire),
// a byte-order mark, NUL in string mode, and, under a restoring flag, the
// first character of that flag's prefix ('I', 'N'). A 16-bit source whose
// word has no order yet is left to the loop, whose first read assigns it.
//
// Two variants of each, chosen once by an ifunc resolver: SSE2 (the x86-64
// baseline: ASCII runs in vector lanes, other characters one at a time) and
// AVX-512 (F, BW, VL, VBMI, VBMI2 with BMI1/2: the characters of 64 bytes
// of input per step, up to sixteen of them not ASCII, those decoded in
// lanes, their pages found by a byte permute and their cells gathered, then
// put in place of their bytes). The _baseline names are always the SSE2
// variant.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_H

#include "generic_iconv/fast_kernel.h"

#define ICV_U2K_DECLARE(name)                                                                      \
    extern "C" ICV_HIDDEN void name(const iconv_state *st, const unsigned char **in,               \
                                    size_t *inleft, unsigned char **out, size_t *outleft);         \
    extern "C" ICV_HIDDEN void name##_baseline(const iconv_state *st, const unsigned char **in,    \
                                               size_t *inleft, unsigned char **out,                \
                                               size_t *outleft);

// unicode_euckr.cpp
ICV_U2K_DECLARE(icv_fast_utf8_euckr)
ICV_U2K_DECLARE(icv_fast_utf16_euckr) // UCS-2LE/BE and UTF-16LE/BE sources
// unicode_cp949.cpp
ICV_U2K_DECLARE(icv_fast_utf8_cp949)
ICV_U2K_DECLARE(icv_fast_utf16_cp949)

#undef ICV_U2K_DECLARE

#endif
