// The five EUC-KR -> Unicode kernels (korean_to_unicode.h): lead and trail
// bytes 0xA1-0xFE over the module's direct index.
#include "encodings/euckr_index.h"
#include "fastlane/korean_to_unicode_impl.h"

namespace {

struct euckr_decoder {
    static constexpr unsigned LEAD_FIRST = EUCKR_INDEX_FIRST, LEADS = EUCKR_INDEX_SIDE;
    static constexpr unsigned TRAIL_FIRST = EUCKR_INDEX_FIRST, TRAILS = EUCKR_INDEX_SIDE;
    static const unsigned short *index() { return euckr_dbcs_index.v; }
};

} // namespace

ICVKIT_K2U_DEFINE_ALL(euckr, euckr_decoder)
