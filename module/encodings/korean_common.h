// Shared by the Korean encodings (EUC-KR.cpp, CP949.cpp, JOHAB.cpp) and the EUC-KR
// locale codec (ko_KR.EUC.cpp): the byte range of a KS X 1001 character as
// EUC-KR packs it, the writer and the mapping to a cell. As in
// encoding_common.h, one copy for every file rather than a private one in
// each: one copy to fix.
#ifndef ICVKIT_KOREAN_COMMON_H
#define ICVKIT_KOREAN_COMMON_H

#include "encodings/encoding_common.h"
#include "encodings/korean_reverse_index.h"

// A lead or trail byte of a two-byte KS X 1001 character in EUC-KR.
static inline bool euckr_is_dbcs_byte(unsigned int b) {
    return b >= 0xA1 && b <= 0xFE;
}

// The writer of both encodings: the inc's bytes as they are packed, one for
// ASCII and two for a cell.
inline int korean_output_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                              size_t outbytesleft) {
    unsigned char bytes[4];
    const size_t n = unpack_inc(inc, bytes);
    if (outbytesleft < n) {
        st->error = E2BIG;
        return 0;
    }
    memcpy(outbuf, bytes, n);
    return (int)n;
}

// A ucs4_to_inc result through a reverse index: ASCII as itself (the index
// has no slot for U+0000), else the index's cell; 0 when there is none.
template <unsigned Blocks>
static inline int korean_cell_inc(const korean_reverse_index_t<Blocks> &index, unsigned int *inc,
                                  unsigned int cp) {
    if (cp < 0x80) {
        *inc = cp;
        return 4;
    }
    const unsigned int cell = index.lookup(cp);
    if (cell == 0) return 0;
    *inc = cell;
    return 4;
}

// An inc_to_ucs4 result through a two-byte index: ASCII as itself, else
// cell_value(lead, trail), the cell's code point or 0 when it has none.
template <typename CellValue>
static inline int korean_index_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc,
                                    CellValue cell_value) {
    if (inc < 0x80) return store_ucs4(ucs4, ucs4_len, inc);
    if (inc > 0xFFFF) return 0;
    const unsigned int cp = cell_value(inc >> 8, inc & 0xFF);
    if (cp == 0) return 0;
    return store_ucs4(ucs4, ucs4_len, cp);
}

#endif
