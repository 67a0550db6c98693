// The bulk kernel of JOHAB into CP949, icv_fast_johab_cp949 (korean_utf32.h):
// each cell through its value and CP949's reverse index.
#include "fastlane/korean_utf32.h"

ICV_TRANSLATE_KERNEL(johab, cp949, fastlane::johab_cells, cp949_reverse_index)
