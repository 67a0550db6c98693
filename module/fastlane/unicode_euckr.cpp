// Bulk kernels UTF-8 -> EUC-KR and 16-bit Unicode (UCS-2, UTF-16, either
// order) -> EUC-KR (unicode_to_korean.h).
#include "fastlane/unicode_to_korean_impl.h"

ICV_U2K_KERNEL(icv_fast_utf8_euckr, euckr_reverse_index, false)
ICV_U2K_KERNEL(icv_fast_utf16_euckr, euckr_reverse_index, true)
