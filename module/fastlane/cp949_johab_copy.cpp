// The bulk kernel of CP949 into JOHAB, icv_fast_cp949_johab (korean_utf32.h):
// each cell through its value and JOHAB's reverse index.
#include "fastlane/korean_utf32.h"

ICV_TRANSLATE_KERNEL(cp949, johab, fastlane::cp949_cells, johab_reverse_index)
