// UCS-2: 16-bit code units of the Basic Multilingual Plane (ISO/IEC 10646,
// Unicode), two bytes each; this descriptor writes little-endian without a
// byte-order mark. The inc is the code unit; surrogates, U+FFFE and U+FFFF
// are not characters here.
#include <stdint.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"

namespace {

int ascii_hex_to_int(unsigned int inc) {
    if (inc >= 0x30 && inc <= 0x39) return (int)(inc - 0x30);
    if (inc >= 0x41 && inc <= 0x46) return (int)(inc - 0x41 + 10);
    if (inc >= 0x61 && inc <= 0x66) return (int)(inc - 0x61 + 10);
    return -1;
}

int init_unicode_udata(void **udata) {
    if (*udata == NULL) {
        void *block = malloc(sizeof(uint32_t));
        if (block == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *udata = block;
    }
    // Unassigned, big-endian, mark pending; the upper bits are left alone.
    *(uint32_t *)*udata &= ~(uint32_t)UCS_FIELDS;
    return 1;
}

// The byte order of this module is fixed here: little-endian, no mark.
void assign_endianness(uint32_t *word) {
    *word =
        (*word & ~(uint32_t)UCS_FIELDS) | UCS_ORDER_ASSIGNED | UCS_LITTLE_ENDIAN | UCS_MARK_DONE;
}

// The reader's side: the byte order is assigned, never taken from the input
// (a mark is skipped wherever it stands).
void set_endianness(uint32_t *word) {
    assign_endianness(word);
}

int read_ucs2_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                   unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 2) {
        st->error = EINVAL;
        return 0;
    }
    uint32_t *word = (uint32_t *)st->from_enc_udata;
    if ((*word & UCS_ORDER_FIELD) == 0) set_endianness(word);
    unsigned int unit = (*word & UCS_ENDIAN_FIELD) ? (unsigned)(inbuf[0] | (inbuf[1] << 8))
                                                   : (unsigned)((inbuf[0] << 8) | inbuf[1]);
    if (unit == UCS_BOM) {
        *inc = ICV_INC_NONE;
        return 2;
    }
    if (unit >= 0xFFFE || (unit >= 0xD800 && unit <= 0xDFFF)) {
        st->error = EILSEQ;
        return 2;
    }
    *inc = unit;
    return 2;
}

int output_ucs2_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                     size_t outbytesleft) {
    uint32_t *word = (uint32_t *)st->to_enc_udata;
    if ((*word & UCS_ORDER_FIELD) == 0) assign_endianness(word);
    const bool little = (*word & UCS_ENDIAN_FIELD) != 0;
    size_t pos = 0;
    if ((*word & UCS_MARK_FIELD) == 0) {
        if (outbytesleft < 4) {
            st->error = E2BIG;
            return 0;
        }
        outbuf[0] = little ? 0xFF : 0xFE;
        outbuf[1] = little ? 0xFE : 0xFF;
        pos = 2;
        *word = (*word & ~(uint32_t)UCS_MARK_FIELD) | UCS_MARK_DONE;
    } else if (outbytesleft < 2) {
        st->error = E2BIG;
        return 0;
    }
    outbuf[pos] = (unsigned char)(little ? inc : inc >> 8);
    outbuf[pos + 1] = (unsigned char)(little ? inc >> 8 : inc);
    return (int)pos + 2;
}

int ucs2_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    if (inc == ICV_INC_NONE) return -1;
    ucs4[0] = inc;
    *ucs4_len = 4;
    return 4;
}

int ucs4_to_ucs2_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    const unsigned int cp = ucs4[0];
    if (cp >= 0xFFFE || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *inc = cp;
    return 4;
}

} // namespace

extern "C" ICV_EXPORT const encoding_desc ucs2le_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_unicode_udata,
    .save_state = NULL,
    .restore_state = NULL,
    .read_char = read_ucs2_char,
    .read_wchar = NULL,
    .output_char = output_ucs2_char,
    .output_wchar = NULL,
    .flush_output = NULL,
    .inc_to_ucs4 = ucs2_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_ucs2_inc,
};
