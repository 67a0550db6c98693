// UTF-32 (the Unicode standard's UTF-32 definition, ISO/IEC 10646 UCS-4
// restricted to the scalar values): every code point is one 32-bit unit.
// utf32le_desc and utf32be_desc write their order without a byte-order mark;
// utf32_desc, a source only, reads the order from a mark at the start,
// big-endian without one. The inc is the code point. A unit above U+10FFFF,
// a surrogate, U+FFFE and U+FFFF are illegal, four bytes each, as in the
// 16-bit forms; U+FEFF is a mark wherever it stands and is skipped (kept as
// a character by a module into the same encoding, st->keep_marks); one to
// three bytes at the end are a unit cut short.
#include <stdint.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"

namespace {

unsigned int unit32(uint32_t word, const unsigned char *p) {
    if (word & UCS_ENDIAN_FIELD)
        return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
    return (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | (unsigned)p[3];
}

// Little: the order each descriptor assigns to a word that has none yet.
template <bool Little>
int read_utf32_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 4) {
        st->error = EINVAL;
        return 0;
    }
    uint32_t *word = (uint32_t *)st->from_enc_udata;
    assign_endianness<Little>(word);
    const unsigned int cp = unit32(*word, inbuf);
    if (cp == UCS_BOM && !st->keep_marks) {
        *inc = ICV_INC_NONE;
        return 4;
    }
    if (!ucs_is_scalar(cp) || cp == 0xFFFE || cp == 0xFFFF) {
        st->error = EILSEQ;
        return 4;
    }
    *inc = cp;
    return 4;
}

template <bool Little>
int output_utf32_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                      size_t outbytesleft) {
    ICV_ASSERT(ucs_is_scalar(inc));
    return ucs_write_units<Little, 4>(st, &inc, 1, outbuf, outbytesleft);
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc utf32le_desc = ucs_desc(
    init_unicode_udata, read_utf32_char<true>, output_utf32_char<true>, ucs4_to_scalar_inc);
extern "C" ICV_EXPORT constinit const encoding_desc utf32be_desc = ucs_desc(
    init_unicode_udata, read_utf32_char<false>, output_utf32_char<false>, ucs4_to_scalar_inc);
// Its writer is never reached: the pair rules make no module with it as
// target.
extern "C" ICV_EXPORT constinit const encoding_desc utf32_desc =
    ucs_desc(init_unicode_udata, read_order_from_mark<4, read_utf32_char<false>>,
             output_utf32_char<false>, ucs4_to_scalar_inc);

ICV_UCS_COMPOSE(utf32le_desc);
ICV_UCS_COMPOSE(utf32be_desc);
ICV_UCS_COMPOSE(utf32_desc);
