// Bulk kernel for the pair EUC-KR -> UCS-2LE (see generic_iconv/fast_kernel.h).
#ifndef ICVKIT_FASTLANE_EUCKR_UCS2LE_H
#define ICVKIT_FASTLANE_EUCKR_UCS2LE_H

#include "generic_iconv/fast_kernel.h"

// Resolved once at load time to the widest variant the CPU and the OS support.
extern "C" __attribute__((visibility("hidden"))) void
icv_fast_euckr_ucs2le(iconv_state *st, const unsigned char **in, size_t *inleft,
                      unsigned char **out, size_t *outleft);

#endif
