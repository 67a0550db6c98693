// The bulk kernel of EUC-KR into CP949, icv_fast_euckr_cp949 (korean_copy.h).
#include "fastlane/korean_copy.h"

ICV_KOREAN_COPY_KERNEL(euckr, cp949, fastlane::euckr_cells, fastlane::cp949_cells)
