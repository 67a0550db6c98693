// The seven EUC-KR -> Unicode kernels, icv_fast_euckr_<to> (korean_to_unicode.h):
// lead and trail bytes 0xA1-0xFE over the module's direct index.
#include "encodings/euckr_index.h"
#include "fastlane/korean_to_unicode_avx512.h"
#include "fastlane/korean_to_unicode_sse2.h"

namespace {

struct euckr_decoder {
    static constexpr unsigned LEAD_FIRST = EUCKR_INDEX_FIRST, LEADS = EUCKR_INDEX_SIDE;
    static constexpr unsigned TRAIL_FIRST = EUCKR_INDEX_FIRST, TRAILS = EUCKR_INDEX_SIDE;
    static const unsigned short *index() { return euckr_dbcs_index.v; }
};

} // namespace

ICV_K2U_KERNELS(euckr, euckr_decoder)
