// Bulk kernel for the pair EUC-KR -> UCS-2LE (see generic_iconv/fast_kernel.h).
#ifndef ICVKIT_FASTLANE_EUCKR_UCS2LE_H
#define ICVKIT_FASTLANE_EUCKR_UCS2LE_H

#include "generic_iconv/fast_kernel.h"

// Resolved once at load time to the widest variant the CPU and the OS
// support; the _baseline name is always the SSE2 variant.
extern "C" ICV_HIDDEN void icv_fast_euckr_ucs2le(const iconv_state *st, const unsigned char **in,
                                                 size_t *inleft, unsigned char **out,
                                                 size_t *outleft);
extern "C" ICV_HIDDEN void icv_fast_euckr_ucs2le_baseline(const iconv_state *st,
                                                          const unsigned char **in, size_t *inleft,
                                                          unsigned char **out, size_t *outleft);

#endif
