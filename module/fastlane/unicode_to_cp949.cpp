// The seven Unicode -> CP949 kernels, icv_fast_<from>_cp949
// (unicode_to_korean.h): UTF-8, and UCS-2 and UTF-16 in either order or in
// the order a mark gives, over CP949's reverse index.
#include "fastlane/unicode_to_korean_avx512.h"
#include "fastlane/unicode_to_korean_sse2.h"

ICV_U2K_KERNELS(cp949, cp949_reverse_index)
