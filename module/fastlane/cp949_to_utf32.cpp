// The two CP949 -> UTF-32 kernels, icv_fast_cp949_utf32le and
// icv_fast_cp949_utf32be (korean_utf32.h).
#include "fastlane/korean_utf32.h"

ICV_KOREAN_UTF32_KERNELS(cp949, fastlane::cp949_cells)
