// The bulk kernel of JOHAB into itself, icv_fast_johab_johab (korean_copy.h).
#include "fastlane/korean_copy.h"

namespace {
using cells = fastlane::korean_cell<fastlane::johab_cells, fastlane::johab_cells>;
} // namespace

ICV_COPY_KERNEL(johab, johab, cells)
