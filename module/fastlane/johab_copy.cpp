// The bulk kernel of JOHAB into itself, icv_fast_johab_johab (korean_copy.h).
#include "fastlane/korean_copy.h"

ICV_KOREAN_COPY_KERNEL(johab, johab, fastlane::johab_cells, fastlane::johab_cells)
