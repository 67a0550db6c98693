// The two JOHAB -> UTF-32 kernels, icv_fast_johab_utf32le and
// icv_fast_johab_utf32be (korean_utf32.h).
#include "fastlane/korean_utf32.h"

ICV_KOREAN_UTF32_KERNELS(johab, fastlane::johab_cells)
