// The two EUC-KR -> UTF-32 kernels, icv_fast_euckr_utf32le and
// icv_fast_euckr_utf32be (korean_utf32.h).
#include "fastlane/korean_utf32.h"

ICV_KOREAN_UTF32_KERNELS(euckr, fastlane::euckr_cells)
