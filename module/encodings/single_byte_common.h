// Shared by the single-byte encodings (ISO-8859-1.cpp, WINDOWS-1252.cpp):
// a byte is a character, ASCII as itself, and 0xA0-0xFF are U+00A0-U+00FF
// in both; only the row 0x80-0x9F tells them apart. The inc is the byte.
// The map is built at compile time from that row, and the bulk kernels read
// it directly (fastlane/single_byte_to_unicode.cpp,
// fastlane/unicode_to_single_byte.cpp).
#ifndef ICVKIT_SINGLE_BYTE_COMMON_H
#define ICVKIT_SINGLE_BYTE_COMMON_H

#include "encodings/encoding_common.h"

// Code points the row 0x80-0x9F may name beyond U+00FF (Windows-1252 names
// 27 of them).
inline constexpr unsigned SINGLE_BYTE_HIGH_MAX = 32;

struct single_byte_map {
    // The code point of each byte.
    unsigned short to_unicode[256];
    // The byte of each code point below U+0100, 0 for none (U+0000 is byte
    // 0, which every reader of this table handles as ASCII first).
    unsigned char from_low[256];
    // The code points above U+00FF with their bytes, sorted by code point.
    unsigned short high_cp[SINGLE_BYTE_HIGH_MAX];
    unsigned char high_byte[SINGLE_BYTE_HIGH_MAX];
    unsigned nhigh;

    // The byte of code point cp, or -1 when the encoding has none.
    int byte_of(unsigned cp) const {
        if (cp < 0x100) return cp == 0 || from_low[cp] != 0 ? from_low[cp] : -1;
        unsigned low = 0, high = nhigh;
        while (low < high) {
            const unsigned mid = (low + high) / 2;
            if (high_cp[mid] < cp)
                low = mid + 1;
            else
                high = mid;
        }
        return low < nhigh && high_cp[low] == cp ? high_byte[low] : -1;
    }
};

// The maps of the encodings, defined in their files.
extern "C" const single_byte_map latin1_map, cp1252_map;

// Not constexpr: reached while building a map, it stops the build of a row
// that names a code point twice or too many beyond U+00FF.
inline void single_byte_row_not_a_map() {}

// The map of an encoding whose bytes 0x80-0x9F are `row`.
consteval single_byte_map build_single_byte_map(const unsigned short (&row)[32]) {
    single_byte_map m{};
    for (unsigned b = 0; b < 256; b++)
        m.to_unicode[b] = (unsigned short)(b >= 0x80 && b < 0xA0 ? row[b - 0x80] : b);
    for (unsigned b = 0; b < 256; b++) {
        const unsigned cp = m.to_unicode[b];
        if (cp < 0x100) {
            if (cp != 0 && m.from_low[cp] != 0) single_byte_row_not_a_map();
            m.from_low[cp] = (unsigned char)b;
            continue;
        }
        if (m.nhigh == SINGLE_BYTE_HIGH_MAX) single_byte_row_not_a_map();
        unsigned i = m.nhigh++;
        for (; i > 0 && m.high_cp[i - 1] > cp; i--) {
            m.high_cp[i] = m.high_cp[i - 1];
            m.high_byte[i] = m.high_byte[i - 1];
        }
        if (i > 0 && m.high_cp[i - 1] == cp) single_byte_row_not_a_map();
        m.high_cp[i] = (unsigned short)cp;
        m.high_byte[i] = (unsigned char)b;
    }
    return m;
}

// The reader: every byte is a character.
inline int single_byte_read_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                                 unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    (void)st;
    (void)inbytesleft;
    *inc = inbuf[0];
    return 1;
}

inline int single_byte_output_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                                   size_t outbytesleft) {
    ICV_ASSERT(inc < 0x100);
    if (outbytesleft < 1) {
        st->error = E2BIG;
        return 0;
    }
    outbuf[0] = (unsigned char)inc;
    return 1;
}

// The descriptor of a single-byte encoding over its map: no private data,
// no wide-character forms.
template <const single_byte_map &Map>
int single_byte_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    if (inc > 0xFF) return 0;
    return store_ucs4(ucs4, ucs4_len, Map.to_unicode[inc]);
}

template <const single_byte_map &Map>
int ucs4_to_single_byte_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    (void)ucs4_len;
    const int b = Map.byte_of(ucs4[0]);
    if (b < 0) return 0;
    *inc = (unsigned)b;
    return 4;
}

template <const single_byte_map &Map> constexpr encoding_desc single_byte_desc() {
    return generic_desc(NULL, single_byte_read_char, NULL, single_byte_output_char, NULL,
                        single_byte_inc_to_ucs4<Map>, ucs4_to_single_byte_inc<Map>);
}

#endif
