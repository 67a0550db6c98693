// The bulk kernel of EUC-KR into JOHAB, icv_fast_euckr_johab (korean_utf32.h):
// each cell through its value and JOHAB's reverse index.
#include "fastlane/korean_utf32.h"

ICV_TRANSLATE_KERNEL(euckr, johab, fastlane::euckr_cells, johab_reverse_index)
