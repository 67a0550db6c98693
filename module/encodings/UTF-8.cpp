// UTF-8 (RFC 3629; the Unicode standard's UTF-8 definition, ISO/IEC 10646):
// one to four bytes per Unicode scalar value. Strict: no overlong forms, no
// surrogates, nothing above U+10FFFF. The inc is the code point. An illegal
// sequence is cut to its maximal subpart, as the Unicode standard recommends
// and the web's decoders do, so one bad byte never swallows a good one that
// follows. U+FEFF is a byte-order mark wherever it stands and is skipped
// (kept as a character where the state says so: a module of UTF-8 into
// itself); the writer never writes a mark of its own.
#include <stdint.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"

namespace {

int read_utf8_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const unsigned int lead = inbuf[0];
    if (lead < 0x80) {
        *inc = lead;
        return 1;
    }
    // C0 and C1 could only start overlong forms; F5-FF only values above
    // U+10FFFF (or the old 5- and 6-byte forms); 80-BF cannot lead.
    if (lead < 0xC2 || lead > 0xF4) {
        st->error = EILSEQ;
        return 1;
    }
    size_t trail;
    unsigned int cp;
    if (lead < 0xE0) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead < 0xF0) {
        trail = 2;
        cp = lead & 0x0F;
    } else {
        trail = 3;
        cp = lead & 0x07;
    }
    // The second byte's range is what rules out overlongs (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4) at the earliest byte.
    unsigned int low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    for (size_t i = 1; i <= trail; i++) {
        if (i >= inbytesleft) { // a valid prefix cut by the end of the input
            st->error = EINVAL;
            return 0;
        }
        const unsigned int byte = inbuf[i];
        if (byte < low || byte > high) { // the maximal subpart ends before it
            st->error = EILSEQ;
            return (int)i;
        }
        cp = (cp << 6) | (byte & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    *inc = cp == UCS_BOM && !st->keep_marks ? ICV_INC_NONE : cp;
    return (int)trail + 1;
}

int output_utf8_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                     size_t outbytesleft) {
    ICV_ASSERT(ucs_is_scalar(inc));
    const size_t len = inc < 0x80 ? 1 : inc < 0x800 ? 2 : inc < 0x10000 ? 3 : 4;
    if (outbytesleft < len) {
        st->error = E2BIG;
        return 0;
    }
    if (len == 1) {
        outbuf[0] = (unsigned char)inc;
        return 1;
    }
    static const unsigned char lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = len - 1; i > 0; i--) {
        outbuf[i] = (unsigned char)(0x80 | (inc & 0x3F));
        inc >>= 6;
    }
    outbuf[0] = (unsigned char)(lead_bits[len] | inc);
    return (int)len;
}

int ucs4_to_utf8_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    const unsigned int cp = ucs4[0];
    if (!ucs_is_scalar(cp)) return 0;
    *inc = cp;
    return 4;
}

} // namespace

// No private data: the reader and the writer need no state.
extern "C" ICV_EXPORT constinit const encoding_desc utf8_desc =
    ucs_desc(NULL, read_utf8_char, output_utf8_char, ucs4_to_utf8_inc);

ICV_UCS_COMPOSE(utf8_desc);
