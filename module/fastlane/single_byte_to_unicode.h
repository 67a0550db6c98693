// Bulk kernels single-byte -> Unicode (see generic_iconv/fast_kernel.h) for
// ISO-8859-1 and Windows-1252, one object each (latin1_to_unicode.cpp,
// cp1252_to_unicode.cpp): ASCII in blocks of sixteen bytes, a block without
// a byte the map changes widened whole into 16- or 32-bit units, and every other
// byte through the encoding's 256-entry map (encodings/single_byte_common.h).
// Every byte is a character, so the kernel stops only before NUL in string
// mode, the first character of a restoring sequence when its flag is set,
// a character that does not fit, and every character while a 16-bit
// target's endianness word is not yet its own settled order; it leaves the
// pointers and counts exactly as the per-character loop would.
#ifndef ICVKIT_FASTLANE_SINGLE_BYTE_TO_UNICODE_H
#define ICVKIT_FASTLANE_SINGLE_BYTE_TO_UNICODE_H

#include "encodings/single_byte_common.h"
#include "encodings/ucs_common.h"
#include "fastlane/kernel_common.h"

namespace sb2u {

using fastlane::cursor;
using stops = fastlane::stops<unsigned char>;

// 16-bit units, no mark: only a target word that already holds this
// descriptor's own order with its mark done is written here (the writer's
// first character settles an unassigned one).
template <bool Little> struct u16_writer {
    static constexpr bool WIDE = true; // a block widens into units (UNIT bytes)
    static constexpr size_t UNIT = 2;
    static constexpr bool ASCII_COPY = false; // ASCII is written as it is
    static constexpr size_t MAX = 2;
    static bool ready(const iconv_state *st) {
        const uint32_t word = *(const uint32_t *)st->to_enc_udata;
        return (word & UCS_ORDER_FIELD) && ((word & UCS_ENDIAN_FIELD) != 0) == Little &&
               (word & UCS_MARK_FIELD);
    }
    static size_t len(unsigned) { return 2; }
    static void put(unsigned char *o, unsigned v, size_t) { ucs_put_unit<2>(o, v, Little); }
    // Sixteen code points below U+0100, one per byte of v.
    static void widen16(unsigned char *o, __m128i v) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128((__m128i *)o,
                         Little ? _mm_unpacklo_epi8(v, zero) : _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128((__m128i *)(o + 16),
                         Little ? _mm_unpackhi_epi8(v, zero) : _mm_unpackhi_epi8(zero, v));
    }
};

// 32-bit units under the same word.
template <bool Little> struct u32_writer : u16_writer<Little> {
    static constexpr size_t UNIT = 4;
    static constexpr size_t MAX = 4;
    static size_t len(unsigned) { return 4; }
    static void put(unsigned char *o, unsigned v, size_t) { ucs_put_unit<4>(o, v, Little); }
    static void widen16(unsigned char *o, __m128i v) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i halves[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
        for (int h = 0; h < 2; h++) {
            __m128i lo = _mm_unpacklo_epi16(halves[h], zero),
                    hi = _mm_unpackhi_epi16(halves[h], zero);
            if (!Little) {
                // Each 32-bit lane's value is its low byte: move it to the top.
                lo = _mm_slli_epi32(lo, 24);
                hi = _mm_slli_epi32(hi, 24);
            }
            _mm_storeu_si128((__m128i *)(o + 32 * h), lo);
            _mm_storeu_si128((__m128i *)(o + 32 * h + 16), hi);
        }
    }
};

// UTF-8: no private data; every value here is below U+10000.
struct utf8_writer {
    static constexpr bool WIDE = false;
    static constexpr bool ASCII_COPY = true;
    static constexpr size_t MAX = 3;
    static bool ready(const iconv_state *) { return true; }
    static size_t len(unsigned v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : 3; }
    static void put(unsigned char *o, unsigned v, size_t n) {
        if (n == 1) {
            o[0] = (unsigned char)v;
        } else if (n == 2) {
            o[0] = (unsigned char)(0xC0 | (v >> 6));
            o[1] = (unsigned char)(0x80 | (v & 0x3F));
        } else {
            o[0] = (unsigned char)(0xE0 | (v >> 12));
            o[1] = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
            o[2] = (unsigned char)(0x80 | (v & 0x3F));
        }
    }
};

// Bytes one at a time through the next `budget` input bytes. False when it
// met a stop or a character that does not fit.
template <class W>
inline bool chars(cursor &c, const single_byte_map &map, const stops &s, size_t budget) {
    const unsigned char *const end = c.in + (budget < c.inleft ? budget : c.inleft);
    while (c.in < end) {
        const unsigned b = c.in[0];
        if (b < 0x80 && s.hit(b)) return false;
        const unsigned v = map.to_unicode[b];
        const size_t w = W::len(v);
        if (w > c.outleft) return false;
        W::put(c.out, v, w);
        c.advance(1, w);
    }
    return true;
}

// Identity: the map reads every byte as the code point of its value
// (ISO-8859-1), so a block of high bytes widens as ASCII does; otherwise
// (Windows-1252) only one without a byte 0x80-0x9F.
template <const single_byte_map &Map, class W, bool Identity>
void run(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
         size_t *outleft) {
    stops s;
    if (!W::ready(st) || !fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m128i p0 = _mm_set1_epi8((char)s.nul), p1 = _mm_set1_epi8((char)s.illegal),
                  p2 = _mm_set1_epi8((char)s.nonid);
    const __m128i c1_first = _mm_set1_epi8((char)0x80), c1_span = _mm_set1_epi8(0x1F);
    bool going = true;
    while (going && c.inleft >= 16 && c.outleft >= 16 * W::MAX) {
        const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
        const int hits = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, p0), _mm_cmpeq_epi8(v, p1)), _mm_cmpeq_epi8(v, p2)));
        const int high = _mm_movemask_epi8(v);
        if ((high | hits) == 0) {
            if constexpr (W::WIDE) {
                W::widen16(c.out, v);
                c.advance(16, 16 * W::UNIT);
            } else if constexpr (W::ASCII_COPY) {
                _mm_storeu_si128((__m128i *)c.out, v);
                c.advance(16, 16);
            }
            continue;
        }
        if constexpr (W::WIDE) {
            // High bytes that read as their own value: the whole block.
            bool plain = hits == 0;
            if (!Identity && plain) {
                const __m128i x = _mm_sub_epi8(v, c1_first);
                plain = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, c1_span), x)) == 0;
            }
            if (plain) {
                W::widen16(c.out, v);
                c.advance(16, 16 * W::UNIT);
                continue;
            }
        }
        going = chars<W>(c, Map, s, 16);
    }
    if (going) chars<W>(c, Map, s, c.inleft);
    c.finish(in, inleft, out, outleft);
}

// The AVX-512 variant into UTF-8: 32 bytes at a time, each byte from 0x80
// widened to its two-byte form in a 16-bit lane and the lanes packed by a
// byte compress, while a block has no stop and no byte the map changes
// (none in ISO-8859-1; the row 0x80-0x9F in Windows-1252); then the rest
// as the SSE2 variant does it.
template <const single_byte_map &Map, bool Identity>
ICV_AVX512 void run_utf8_avx512(const iconv_state *st, const unsigned char **in, size_t *inleft,
                                unsigned char **out, size_t *outleft) {
    stops s;
    if (!fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m256i z0 = _mm256_set1_epi8((char)s.nul), z1 = _mm256_set1_epi8((char)s.illegal),
                  z2 = _mm256_set1_epi8((char)s.nonid), c1_first = _mm256_set1_epi8((char)0x80),
                  c1_span = _mm256_set1_epi8(0x1F);
    const __m512i low6 = _mm512_set1_epi16(0x3F), lead = _mm512_set1_epi16(0xC0),
                  trail = _mm512_set1_epi16(0x80);
    while (c.inleft >= 32 && c.outleft >= 64) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)c.in);
        __mmask32 odd = _mm256_cmpeq_epi8_mask(v, z0) | _mm256_cmpeq_epi8_mask(v, z1) |
                        _mm256_cmpeq_epi8_mask(v, z2);
        if (!Identity) odd |= _mm256_cmple_epu8_mask(_mm256_sub_epi8(v, c1_first), c1_span);
        if (odd) break;
        const __mmask32 high = _mm256_movepi8_mask(v);
        if (high == 0) {
            _mm256_storeu_si256((__m256i *)c.out, v);
            c.advance(32, 32);
            continue;
        }
        const __m512i w = _mm512_cvtepu8_epi16(v);
        const __m512i two = _mm512_or_si512(
            _mm512_or_si512(_mm512_srli_epi16(w, 6), lead),
            _mm512_slli_epi16(_mm512_or_si512(_mm512_and_si512(w, low6), trail), 8));
        const __m512i words = _mm512_mask_mov_epi16(w, high, two);
        // Every lane's low byte, and the high byte of the two-byte forms.
        const uint64_t keep = 0x5555555555555555ull | _pdep_u64(high, 0xAAAAAAAAAAAAAAAAull);
        const size_t n = 32 + (size_t)__builtin_popcount(high);
        const uint64_t written = n == 64 ? ~0ull : (1ull << n) - 1;
        _mm512_mask_storeu_epi8(c.out, written, _mm512_maskz_compress_epi8(keep, words));
        c.advance(32, n);
    }
    c.finish(in, inleft, out, outleft);
    if (*inleft != 0 && *outleft != 0)
        run<Map, utf8_writer, Identity>(st, in, inleft, out, outleft);
}

} // namespace sb2u

// The seven kernels of one single-byte encoding, <from>_<to> with `from` its
// key, over its map: UTF-8, 16-bit units in either order (UCS-2 and UTF-16
// write these alike) and 32-bit units in either order. The baseline is all
// there is for the units: SSE2 serves both variants there.
#define ICV_SB2U_KERNELS(from, map, identity)                                                      \
    ICV_FAST_IMPLEMENTATION(from##_utf8, (sb2u::run<map, sb2u::utf8_writer, identity>),            \
                            (sb2u::run_utf8_avx512<map, identity>))                                \
    ICV_FAST_IMPLEMENTATION(from##_units_le, (sb2u::run<map, sb2u::u16_writer<true>, identity>),   \
                            (sb2u::run<map, sb2u::u16_writer<true>, identity>))                    \
    ICV_FAST_IMPLEMENTATION(from##_units_be, (sb2u::run<map, sb2u::u16_writer<false>, identity>),  \
                            (sb2u::run<map, sb2u::u16_writer<false>, identity>))                   \
    ICV_FAST_IMPLEMENTATION(from##_units32_le, (sb2u::run<map, sb2u::u32_writer<true>, identity>), \
                            (sb2u::run<map, sb2u::u32_writer<true>, identity>))                    \
    ICV_FAST_IMPLEMENTATION(from##_units32_be,                                                     \
                            (sb2u::run<map, sb2u::u32_writer<false>, identity>),                   \
                            (sb2u::run<map, sb2u::u32_writer<false>, identity>))                   \
    ICV_FAST_PAIR(from##_utf8, from##_utf8)                                                        \
    ICV_FAST_PAIR(from##_ucs2le, from##_units_le)                                                  \
    ICV_FAST_PAIR(from##_utf16le, from##_units_le)                                                 \
    ICV_FAST_PAIR(from##_ucs2be, from##_units_be)                                                  \
    ICV_FAST_PAIR(from##_utf16be, from##_units_be)                                                 \
    ICV_FAST_PAIR(from##_utf32le, from##_units32_le)                                               \
    ICV_FAST_PAIR(from##_utf32be, from##_units32_be)

#endif
