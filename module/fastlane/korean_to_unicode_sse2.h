// The SSE2 variant of the Korean -> Unicode kernels (korean_to_unicode.h),
// the x86-64 baseline every CPU runs: steps of sixteen input bytes, each
// ASCII as a whole, eight pairs from 0x80 as a whole, or else one character
// at a time.
#ifndef ICVKIT_FASTLANE_KOREAN_TO_UNICODE_SSE2_H
#define ICVKIT_FASTLANE_KOREAN_TO_UNICODE_SSE2_H

#include <string.h>

#include "fastlane/korean_to_unicode.h"

namespace k2u {

// Sixteen ASCII bytes out (room checked by the caller).
template <class W> inline void ascii16(cursor &c, __m128i v) {
    if constexpr (W::WIDE) {
        const __m128i zero = _mm_setzero_si128();
        if constexpr (W::LITTLE_UNITS) {
            _mm_storeu_si128((__m128i *)c.out, _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128((__m128i *)(c.out + 16), _mm_unpackhi_epi8(v, zero));
        } else {
            _mm_storeu_si128((__m128i *)c.out, _mm_unpacklo_epi8(zero, v));
            _mm_storeu_si128((__m128i *)(c.out + 16), _mm_unpackhi_epi8(zero, v));
        }
    } else {
        _mm_storeu_si128((__m128i *)c.out, v);
    }
    c.advance(16, 16 * W::ASCII_UNIT);
}

// The 16-bit lanes of a vector, for values8 to read one by one.
typedef unsigned short u16x8 __attribute__((vector_size(16)));

// Sixteen bytes from 0x80 at a character boundary: eight pairs, if every one
// is in the index with a value (room for eight characters checked by the
// caller). False, and nothing done, otherwise.
template <class D, class W> inline bool pairs8(cursor &c, __m128i v) {
    const __m128i first = _mm_set1_epi16((short)(D::LEAD_FIRST | (D::TRAIL_FIRST << 8)));
    const __m128i last = _mm_set1_epi16((short)((D::LEADS - 1) | ((D::TRAILS - 1) << 8)));
    const __m128i x = _mm_sub_epi8(v, first);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, last), x)) != 0xFFFF) return false;
    const __m128i cell = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), _mm_set1_epi16((short)D::TRAILS)),
        _mm_srli_epi16(x, 8));
    __m128i u = values8(D::index(), (u16x8)cell).v[0];
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(u, _mm_setzero_si128())) != 0) return false;
    if constexpr (W::WIDE) {
        if constexpr (!W::LITTLE_UNITS)
            u = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
        _mm_storeu_si128((__m128i *)c.out, u);
        c.advance(16, 16);
    } else if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xF800)),
                                                 _mm_setzero_si128())) == 0) {
        // Eight three-byte characters (Hangul, Hanja): each one's bytes in a
        // 32-bit lane, stored in order four bytes at a time, every store's
        // fourth byte overwritten by the next; the last stores three.
        const __m128i zero = _mm_setzero_si128(), low6 = _mm_set1_epi32(0x3F);
        alignas(16) uint32_t words[8];
        for (int h = 0; h < 2; h++) {
            const __m128i x = h ? _mm_unpackhi_epi16(u, zero) : _mm_unpacklo_epi16(u, zero);
            const __m128i w = _mm_or_si128(
                _mm_or_si128(_mm_srli_epi32(x, 12), _mm_set1_epi32(0x8080E0)),
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(x, 6), low6), 8),
                             _mm_slli_epi32(_mm_and_si128(x, low6), 16)));
            _mm_store_si128((__m128i *)(words + 4 * h), w);
        }
        for (int i = 0; i < 7; i++)
            memcpy(c.out + 3 * i, &words[i], 4);
        memcpy(c.out + 21, &words[7], 3);
        c.advance(16, 24);
    } else {
        alignas(16) unsigned short units[8];
        _mm_store_si128((__m128i *)units, u);
        size_t w = 0;
        for (unsigned short unit : units) {
            const size_t n = W::len(unit);
            W::put(c.out + w, unit, n);
            w += n;
        }
        c.advance(16, w);
    }
    return true;
}

// One step of sixteen input bytes: ASCII, eight pairs, or one character at a
// time. Needs 16 input bytes and room for 16 characters; false when it
// stopped before a character left to the loop.
template <class D, class W>
inline bool step16(cursor &c, const stops &s, __m128i p0, __m128i p1, __m128i p2) {
    const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
    const int high = _mm_movemask_epi8(v);
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, p0), _mm_cmpeq_epi8(v, p1)),
                                      _mm_cmpeq_epi8(v, p2));
    if ((high | _mm_movemask_epi8(hits)) == 0) {
        ascii16<W>(c, v);
        return true;
    }
    if (high == 0xFFFF && pairs8<D, W>(c, v)) return true;
    return chars<D, W>(c, s, 16);
}

template <class D, class W>
void run_sse2(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
              size_t *outleft) {
    stops s;
    if (!W::ready(st) || !fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m128i p0 = _mm_set1_epi8((char)s.nul), p1 = _mm_set1_epi8((char)s.illegal),
                  p2 = _mm_set1_epi8((char)s.nonid);
    bool going = true;
    while (going && c.inleft >= 16 && c.outleft >= 16 * W::MAX)
        going = step16<D, W>(c, s, p0, p1, p2);
    if (going) chars<D, W>(c, s, c.inleft);
    c.finish(in, inleft, out, outleft);
}

} // namespace k2u

#endif
