// The bulk kernel of CP949 into itself, icv_fast_cp949_cp949 (same_copy.h):
// the cells of the module's direct index.
#include "encodings/cp949_index.h"
#include "fastlane/same_copy.h"

namespace {

struct cp949_cells {
    static constexpr unsigned LEAD_FIRST = CP949_INDEX_LEAD_FIRST, LEADS = CP949_INDEX_LEADS;
    static constexpr unsigned TRAIL_FIRST = CP949_INDEX_TRAIL_FIRST, TRAILS = CP949_INDEX_TRAILS;
    static const unsigned short *index() { return cp949_dbcs_index.v; }
};

} // namespace

ICV_SAME_COPY_KERNEL(cp949, fastlane::korean_cell<cp949_cells>)
