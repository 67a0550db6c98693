// The bulk kernel of EUC-KR into itself, icv_fast_euckr_euckr (same_copy.h):
// the cells of the module's direct index, but the user-defined rows, whose
// writing the engine counts.
#include "encodings/euckr_index.h"
#include "fastlane/same_copy.h"

namespace {

struct euckr_cells {
    static constexpr unsigned LEAD_FIRST = EUCKR_INDEX_FIRST, LEADS = EUCKR_INDEX_SIDE;
    static constexpr unsigned TRAIL_FIRST = EUCKR_INDEX_FIRST, TRAILS = EUCKR_INDEX_SIDE;
    static const unsigned short *index() { return euckr_dbcs_index.v; }
};

} // namespace

ICV_SAME_COPY_KERNEL(euckr, fastlane::korean_cell<euckr_cells>)
