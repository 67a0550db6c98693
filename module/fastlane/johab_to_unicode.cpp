// The five JOHAB -> Unicode kernels, icv_fast_johab_<to> (korean_to_unicode.h):
// lead bytes 0x84-0xF9, trail bytes 0x31-0xFE over the module's direct index.
// As in CP949 a trail byte may be below 0x80; a byte from 0x80 that cannot
// lead, a trail outside the lead's ranges and a cell without a value all
// have no value in the index, so the kernel leaves them to the loop.
#include "encodings/johab_index.h"
#include "fastlane/korean_to_unicode_avx512.h"
#include "fastlane/korean_to_unicode_sse2.h"

namespace {

struct johab_decoder {
    static constexpr unsigned LEAD_FIRST = JOHAB_INDEX_LEAD_FIRST, LEADS = JOHAB_INDEX_LEADS;
    static constexpr unsigned TRAIL_FIRST = JOHAB_INDEX_TRAIL_FIRST, TRAILS = JOHAB_INDEX_TRAILS;
    static const unsigned short *index() { return johab_dbcs_index.v; }
};

} // namespace

ICV_K2U_KERNELS(johab, johab_decoder)
