// The bulk kernel of EUC-KR into itself, icv_fast_euckr_euckr (korean_copy.h).
#include "fastlane/korean_copy.h"

ICV_KOREAN_COPY_KERNEL(euckr, euckr, fastlane::euckr_cells, fastlane::euckr_cells)
