// UTF-16 (the Unicode standard's UTF-16 definition, ISO/IEC 10646): a code
// point of the Basic Multilingual Plane is one 16-bit unit, one beyond it a
// surrogate pair. utf16le_desc and utf16be_desc write their order without a
// byte-order mark; utf16_desc, a source only, reads the order from a mark at
// the start, big-endian without one. The inc is the code point; a lone
// surrogate, U+FFFE and U+FFFF are illegal (so a byte-swapped mark is), and
// U+FEFF is a mark wherever it stands and is skipped (kept as a character by
// a module into the same encoding, st->keep_marks).
#include <stdint.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"

namespace {

bool is_high_surrogate(unsigned int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Little: the order each descriptor assigns to a word that has none yet.
template <bool Little>
int read_utf16_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    unsigned int unit;
    int ret;
    if (!ucs_first_unit<Little>(st, inbuf, inbytesleft, &unit, inc, &ret)) return ret;
    if (is_low_surrogate(unit)) {
        st->error = EILSEQ;
        return 2;
    }
    if (!is_high_surrogate(unit)) {
        *inc = unit;
        return 2;
    }
    if (inbytesleft < 4) { // the low half may still come
        st->error = EINVAL;
        return 0;
    }
    const unsigned int next = ucs_unit(*(const uint32_t *)st->from_enc_udata, inbuf + 2);
    if (!is_low_surrogate(next)) { // the next unit starts the next character
        st->error = EILSEQ;
        return 2;
    }
    *inc = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    return 4;
}

template <bool Little>
int output_utf16_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                      size_t outbytesleft) {
    ICV_ASSERT(ucs_is_scalar(inc));
    if (inc < 0x10000) return ucs_write_units<Little>(st, &inc, 1, outbuf, outbytesleft);
    const unsigned int pair[2] = {0xD800 + ((inc - 0x10000) >> 10), 0xDC00 + (inc & 0x3FF)};
    return ucs_write_units<Little>(st, pair, 2, outbuf, outbytesleft);
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc utf16le_desc = ucs_desc(
    init_unicode_udata, read_utf16_char<true>, output_utf16_char<true>, ucs4_to_scalar_inc);
extern "C" ICV_EXPORT constinit const encoding_desc utf16be_desc = ucs_desc(
    init_unicode_udata, read_utf16_char<false>, output_utf16_char<false>, ucs4_to_scalar_inc);
// Its writer is never reached: the pair rules make no module with it as
// target.
extern "C" ICV_EXPORT constinit const encoding_desc utf16_desc =
    ucs_desc(init_unicode_udata, read_order_from_mark<2, read_utf16_char<false>>,
             output_utf16_char<false>, ucs4_to_scalar_inc);

ICV_UCS_COMPOSE(utf16le_desc);
ICV_UCS_COMPOSE(utf16be_desc);
ICV_UCS_COMPOSE(utf16_desc);
