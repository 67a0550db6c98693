// The three UTF-32 -> JOHAB kernels, icv_fast_utf32le_johab,
// icv_fast_utf32be_johab and icv_fast_utf32_johab (korean_utf32.h), over
// JOHAB's reverse index.
#include "fastlane/korean_utf32.h"

ICV_UTF32_KOREAN_KERNELS(johab, johab_reverse_index)
