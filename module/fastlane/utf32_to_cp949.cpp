// The three UTF-32 -> CP949 kernels, icv_fast_utf32le_cp949,
// icv_fast_utf32be_cp949 and icv_fast_utf32_cp949 (korean_utf32.h), over
// CP949's reverse index.
#include "fastlane/korean_utf32.h"

ICV_UTF32_KOREAN_KERNELS(cp949, cp949_reverse_index)
