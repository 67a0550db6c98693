// The bulk kernel of CP949 into EUC-KR, icv_fast_cp949_euckr (korean_copy.h).
#include "fastlane/korean_copy.h"

ICV_KOREAN_COPY_KERNEL(cp949, euckr, fastlane::cp949_cells, fastlane::euckr_cells)
