// Bulk kernels UTF-8 -> CP949 and 16-bit Unicode (UCS-2, UTF-16, either
// order) -> CP949 (unicode_to_korean.h).
#include "fastlane/unicode_to_korean_impl.h"

ICV_U2K_KERNEL(icv_fast_utf8_cp949, cp949_reverse_index, false)
ICV_U2K_KERNEL(icv_fast_utf16_cp949, cp949_reverse_index, true)
