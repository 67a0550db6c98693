// The bulk kernel of JOHAB into EUC-KR, icv_fast_johab_euckr (korean_utf32.h):
// each cell through its value and EUC-KR's reverse index.
#include "fastlane/korean_utf32.h"

ICV_TRANSLATE_KERNEL(johab, euckr, fastlane::johab_cells, euckr_reverse_index)
