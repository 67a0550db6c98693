// The three UTF-32 -> EUC-KR kernels, icv_fast_utf32le_euckr,
// icv_fast_utf32be_euckr and icv_fast_utf32_euckr (korean_utf32.h), over
// EUC-KR's reverse index.
#include "fastlane/korean_utf32.h"

ICV_UTF32_KOREAN_KERNELS(euckr, euckr_reverse_index)
