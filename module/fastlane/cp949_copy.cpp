// The bulk kernel of CP949 into itself, icv_fast_cp949_cp949 (korean_copy.h).
#include "fastlane/korean_copy.h"

ICV_KOREAN_COPY_KERNEL(cp949, cp949, fastlane::cp949_cells, fastlane::cp949_cells)
