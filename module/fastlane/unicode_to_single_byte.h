// Bulk kernels Unicode -> single-byte (see generic_iconv/fast_kernel.h) for
// ISO-8859-1 and Windows-1252, one object each (unicode_to_latin1.cpp,
// unicode_to_cp1252.cpp): ASCII in blocks of sixteen characters (UTF-8
// bytes, 16- or 32-bit units), every other character through the encoding's map
// (encodings/single_byte_common.h). It stops before anything it does not
// convert plainly, for the per-character loop: an illegal, overlong or cut
// sequence, a character the encoding lacks (surrogates and U+FEFF among
// them), NUL in string mode, and the first character of a restoring
// sequence when its flag is set. A 16-bit source whose word has no order
// yet is left to the loop, whose first read assigns it.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_SINGLE_BYTE_H
#define ICVKIT_FASTLANE_UNICODE_TO_SINGLE_BYTE_H

#include "encodings/single_byte_common.h"
#include "encodings/ucs_common.h"
#include "fastlane/kernel_common.h"

namespace u2sb {

using fastlane::cursor;
using stops = fastlane::stops<unsigned>;

// The byte of a character from U+0080 in the map, written (c.outleft > 0);
// false when the encoding has none.
inline bool put_high(cursor &c, const single_byte_map &map, unsigned cp, size_t in_bytes) {
    const int b = map.byte_of(cp);
    if (b < 0) return false;
    c.out[0] = (unsigned char)b;
    c.advance(in_bytes, 1);
    return true;
}

inline __m128i stop_bytes(__m128i v, const stops &s) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nul)),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.illegal))),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nonid)));
}

// The characters of a block before its first bad one (the lowest bit of
// `bad`), as the bytes of v, each `unit` input bytes.
inline void put_prefix(cursor &c, __m128i v, unsigned bad, size_t unit) {
    alignas(16) unsigned char bytes[16];
    _mm_store_si128((__m128i *)bytes, v);
    const unsigned k = (unsigned)__builtin_ctz(bad);
    for (unsigned i = 0; i < k; i++)
        c.out[i] = bytes[i];
    c.advance(unit * k, k);
}

// UTF-8, one character at a time (c.inleft, c.outleft > 0). The map's
// characters are two bytes (U+0080-U+07FF) or three (U+0800-U+FFFF).
struct utf8 {
    static constexpr size_t UNIT = 1;

    static bool one(cursor &c, const single_byte_map &map, const stops &s) {
        const unsigned char *p = c.in;
        const unsigned b0 = p[0];
        if (b0 < 0x80) {
            if (s.hit(b0)) return false;
            c.out[0] = (unsigned char)b0;
            c.advance(1, 1);
            return true;
        }
        if (b0 >= 0xC2 && b0 < 0xE0) {
            if (c.inleft < 2 || (p[1] & 0xC0) != 0x80) return false;
            return put_high(c, map, ((b0 & 0x1F) << 6) | (p[1] & 0x3F), 2);
        }
        if (b0 >= 0xE0 && b0 < 0xF0) {
            if (c.inleft < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            const unsigned cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            // An overlong form to the loop; surrogates and the mark are
            // not in the map.
            if (cp < 0x800) return false;
            return put_high(c, map, cp, 3);
        }
        return false; // bytes that cannot lead, and beyond the BMP
    }

    static bool ascii_next(const cursor &c) { return c.inleft != 0 && c.in[0] < 0x80; }

    // Sixteen bytes: the ASCII prefix written; true when that was all.
    template <bool Watch> static bool block(cursor &c, const stops &s) {
        const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
        unsigned bad = (unsigned)_mm_movemask_epi8(v);
        if (Watch) bad |= (unsigned)_mm_movemask_epi8(stop_bytes(v, s));
        if (bad == 0) {
            _mm_storeu_si128((__m128i *)c.out, v);
            c.advance(16, 16);
            return true;
        }
        put_prefix(c, v, bad, 1);
        return false;
    }
};

// 16-bit units in the source word's order (UCS-2 and UTF-16 alike: no
// surrogate is in the map, so either reader's view of them is the loop's).
template <bool Little> struct utf16 {
    static constexpr size_t UNIT = 2;

    static unsigned unit(const unsigned char *p) {
        return Little ? (unsigned)(p[0] | (p[1] << 8)) : (unsigned)((p[0] << 8) | p[1]);
    }

    static bool one(cursor &c, const single_byte_map &map, const stops &s) {
        if (c.inleft < 2) return false;
        const unsigned u = unit(c.in);
        if (u < 0x80) {
            if (s.hit(u)) return false;
            c.out[0] = (unsigned char)u;
            c.advance(2, 1);
            return true;
        }
        return put_high(c, map, u, 2);
    }

    static bool ascii_next(const cursor &c) { return c.inleft >= 2 && unit(c.in) < 0x80; }

    template <bool Watch> static bool block(cursor &c, const stops &s) {
        __m128i a = _mm_loadu_si128((const __m128i *)c.in);
        __m128i b = _mm_loadu_si128((const __m128i *)(c.in + 16));
        if (!Little) {
            a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
            b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
        }
        const __m128i high = _mm_set1_epi16((short)0xFF80), zero = _mm_setzero_si128();
        const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero),
                                              _mm_cmpeq_epi16(_mm_and_si128(b, high), zero));
        const __m128i v = _mm_packus_epi16(a, b);
        unsigned bad = ~(unsigned)_mm_movemask_epi8(ascii) & 0xFFFF;
        if (Watch) bad |= (unsigned)_mm_movemask_epi8(stop_bytes(v, s));
        if (bad == 0) {
            _mm_storeu_si128((__m128i *)c.out, v);
            c.advance(32, 16);
            return true;
        }
        put_prefix(c, v, bad, UNIT);
        return false;
    }
};

// 32-bit units in the source word's order (no value beyond the map's is
// written here: surrogates, values past U+10FFFF and U+FEFF are the loop's).
template <bool Little> struct utf32 {
    static constexpr size_t UNIT = 4;

    static unsigned unit(const unsigned char *p) {
        return Little ? (unsigned)(p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24))
                      : (unsigned)(((unsigned)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    }

    static bool one(cursor &c, const single_byte_map &map, const stops &s) {
        if (c.inleft < 4) return false;
        const unsigned u = unit(c.in);
        if (u < 0x80) {
            if (s.hit(u)) return false;
            c.out[0] = (unsigned char)u;
            c.advance(4, 1);
            return true;
        }
        return u <= 0xFFFF && put_high(c, map, u, 4);
    }

    template <bool Watch> static bool block(cursor &c, const stops &s) {
        __m128i q[4];
        for (int i = 0; i < 4; i++) {
            q[i] = _mm_loadu_si128((const __m128i *)(c.in + 16 * i));
            // Each unit's value in the low byte of its lane.
            if (!Little)
                q[i] = _mm_or_si128(
                    _mm_or_si128(_mm_srli_epi32(q[i], 24),
                                 _mm_and_si128(_mm_srli_epi32(q[i], 8), _mm_set1_epi32(0xFF00))),
                    _mm_or_si128(_mm_and_si128(_mm_slli_epi32(q[i], 8), _mm_set1_epi32(0xFF0000)),
                                 _mm_slli_epi32(q[i], 24)));
        }
        const __m128i high = _mm_set1_epi32((int)0xFFFFFF80), zero = _mm_setzero_si128();
        __m128i ok[4];
        for (int i = 0; i < 4; i++)
            ok[i] = _mm_cmpeq_epi32(_mm_and_si128(q[i], high), zero);
        const __m128i ascii =
            _mm_packs_epi16(_mm_packs_epi32(ok[0], ok[1]), _mm_packs_epi32(ok[2], ok[3]));
        // Units below 0x80 where ascii is set, so the signed packs keep them.
        const __m128i v =
            _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        unsigned bad = ~(unsigned)_mm_movemask_epi8(ascii) & 0xFFFF;
        if (Watch) bad |= (unsigned)_mm_movemask_epi8(stop_bytes(v, s));
        if (bad == 0) {
            _mm_storeu_si128((__m128i *)c.out, v);
            c.advance(64, 16);
            return true;
        }
        put_prefix(c, v, bad, UNIT);
        return false;
    }

    static bool ascii_next(const cursor &c) { return c.inleft >= 4 && unit(c.in) < 0x80; }
};

// Blocks while the input and room hold one; after a block that stopped
// short, characters one at a time until the next is ASCII again.
template <bool Watch, class Reader>
inline void drive(cursor &c, const single_byte_map &map, const stops &s) {
    for (;;) {
        if (c.inleft >= 16 * Reader::UNIT && c.outleft >= 16) {
            if (Reader::template block<Watch>(c, s)) continue;
        }
        do {
            if (c.inleft == 0 || c.outleft == 0) return;
            if (!Reader::one(c, map, s)) return;
        } while (!Reader::ascii_next(c));
    }
}

// The blocks without stops to watch (no string mode, no restoring flag: the
// common case) are built apart, without the tests.
template <class Reader> inline void drive_for(cursor &c, const single_byte_map &map, stops &s) {
    if (s.any())
        drive<true, Reader>(c, map, s);
    else
        drive<false, Reader>(c, map, s);
}

// A kernel entry: the stops of the call, the source word's order, the loop.
// Width: the source's unit, 1 for UTF-8, else 2 or 4 bytes in the order of
// its word.
template <const single_byte_map &Map, int Width>
__attribute__((flatten)) void run(const iconv_state *st, const unsigned char **in, size_t *inleft,
                                  unsigned char **out, size_t *outleft) {
    stops s;
    if (!fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if constexpr (Width == 1) {
        drive_for<utf8>(c, Map, s);
    } else {
        if (st->from_enc_udata == NULL) return;
        const uint32_t word = *(const uint32_t *)st->from_enc_udata;
        if ((word & UCS_ORDER_FIELD) == 0) return;
        const bool little = (word & UCS_ENDIAN_FIELD) != 0;
        if constexpr (Width == 2) {
            if (little)
                drive_for<utf16<true>>(c, Map, s);
            else
                drive_for<utf16<false>>(c, Map, s);
        } else {
            if (little)
                drive_for<utf32<true>>(c, Map, s);
            else
                drive_for<utf32<false>>(c, Map, s);
        }
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace u2sb

// The kernels of one single-byte encoding, <from>_<to> with `to` its key:
// UTF-8; 16-bit units, whose order the source's word gives at each call,
// serving UCS-2 and UTF-16 in either order, fixed or read from a mark; and
// 32-bit units likewise. SSE2 serves both variants.
#define ICV_U2SB_KERNELS(to, map)                                                                  \
    ICV_FAST_IMPLEMENTATION(utf8_##to, (u2sb::run<map, 1>), (u2sb::run<map, 1>))                   \
    ICV_FAST_IMPLEMENTATION(units_##to, (u2sb::run<map, 2>), (u2sb::run<map, 2>))                  \
    ICV_FAST_IMPLEMENTATION(units32_##to, (u2sb::run<map, 4>), (u2sb::run<map, 4>))                \
    ICV_FAST_PAIR(utf8_##to, utf8_##to)                                                            \
    ICV_FAST_PAIR(ucs2le_##to, units_##to)                                                         \
    ICV_FAST_PAIR(ucs2be_##to, units_##to)                                                         \
    ICV_FAST_PAIR(utf16le_##to, units_##to)                                                        \
    ICV_FAST_PAIR(utf16be_##to, units_##to)                                                        \
    ICV_FAST_PAIR(utf16_##to, units_##to)                                                          \
    ICV_FAST_PAIR(ucs2_##to, units_##to)                                                           \
    ICV_FAST_PAIR(utf32le_##to, units32_##to)                                                      \
    ICV_FAST_PAIR(utf32be_##to, units32_##to)                                                      \
    ICV_FAST_PAIR(utf32_##to, units32_##to)

#endif
