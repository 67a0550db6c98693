// UCS-2: 16-bit code units of the Basic Multilingual Plane (ISO/IEC 10646,
// Unicode), two bytes each; ucs2le_desc writes little-endian and ucs2be_desc
// big-endian, neither with a byte-order mark; ucs2_desc, a source only,
// reads the order from a mark at the start, big-endian without one. The inc is the code unit;
// surrogates, U+FFFE and U+FFFF are not characters here.
#include <stdint.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"

namespace {

// Little: the order each descriptor assigns to a word that has none yet.
template <bool Little>
int read_ucs2_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    unsigned int unit;
    int ret;
    if (!ucs_first_unit<Little>(st, inbuf, inbytesleft, &unit, inc, &ret)) return ret;
    if (ucs_is_surrogate(unit)) {
        st->error = EILSEQ;
        return 2;
    }
    *inc = unit;
    return 2;
}

template <bool Little>
int output_ucs2_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                     size_t outbytesleft) {
    return ucs_write_units<Little>(st, &inc, 1, outbuf, outbytesleft);
}

int ucs4_to_ucs2_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    const unsigned int cp = ucs4[0];
    if (cp >= 0xFFFE || ucs_is_surrogate(cp)) return 0;
    *inc = cp;
    return 4;
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc ucs2le_desc =
    ucs_desc(init_unicode_udata, read_ucs2_char<true>, output_ucs2_char<true>, ucs4_to_ucs2_inc);
extern "C" ICV_EXPORT constinit const encoding_desc ucs2be_desc =
    ucs_desc(init_unicode_udata, read_ucs2_char<false>, output_ucs2_char<false>, ucs4_to_ucs2_inc);
// Its writer is never reached: the pair rules make no module with it as
// target.
extern "C" ICV_EXPORT constinit const encoding_desc ucs2_desc =
    ucs_desc(init_unicode_udata, read_order_from_mark<2, read_ucs2_char<false>>,
             output_ucs2_char<false>, ucs4_to_ucs2_inc);

ICV_UCS_COMPOSE(ucs2le_desc);
ICV_UCS_COMPOSE(ucs2be_desc);
ICV_UCS_COMPOSE(ucs2_desc);
