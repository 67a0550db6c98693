// The seven CP949 -> Unicode kernels, icv_fast_cp949_<to> (korean_to_unicode.h):
// lead bytes 0x81-0xFE, trail bytes 0x41-0xFE over the module's direct index.
// A trail byte may be an ASCII letter: the AVX-512 variant finds characters
// from the byte after each lead, the SSE2 one takes only runs of sixteen high
// bytes as pairs and everything else a character at a time.
#include "encodings/cp949_index.h"
#include "fastlane/korean_to_unicode_avx512.h"
#include "fastlane/korean_to_unicode_sse2.h"

namespace {

struct cp949_decoder {
    static constexpr unsigned LEAD_FIRST = CP949_INDEX_LEAD_FIRST, LEADS = CP949_INDEX_LEADS;
    static constexpr unsigned TRAIL_FIRST = CP949_INDEX_TRAIL_FIRST, TRAILS = CP949_INDEX_TRAILS;
    static const unsigned short *index() { return cp949_dbcs_index.v; }
};

} // namespace

ICV_K2U_KERNELS(cp949, cp949_decoder)
