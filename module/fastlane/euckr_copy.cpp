// The bulk kernel of EUC-KR into itself, icv_fast_euckr_euckr (korean_copy.h).
#include "fastlane/korean_copy.h"

namespace {
using cells = fastlane::korean_cell<fastlane::euckr_cells, fastlane::euckr_cells>;
} // namespace

ICV_COPY_KERNEL(euckr, euckr, cells)
