// The seven Unicode -> EUC-KR kernels, icv_fast_<from>_euckr
// (unicode_to_korean.h): UTF-8, and UCS-2 and UTF-16 in either order or in
// the order a mark gives, over EUC-KR's reverse index.
#include "fastlane/unicode_to_korean_avx512.h"
#include "fastlane/unicode_to_korean_sse2.h"

ICV_U2K_KERNELS(euckr, euckr_reverse_index)
