// The five Unicode -> JOHAB kernels, icv_fast_<from>_johab
// (unicode_to_korean.h): UTF-8, and UCS-2 and UTF-16 in either order, over
// JOHAB's reverse index (without the user-defined area, which the loop
// writes and counts).
#include "encodings/johab_index.h"
#include "fastlane/unicode_to_korean_avx512.h"
#include "fastlane/unicode_to_korean_sse2.h"

ICV_U2K_KERNELS(johab, johab_reverse_index)
