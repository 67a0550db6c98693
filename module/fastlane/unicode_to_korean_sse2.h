// The SSE2 variant of the Unicode -> Korean kernels (unicode_to_korean.h),
// the x86-64 baseline every CPU runs: blocks of sixteen characters while they
// are ASCII (UTF-8 bytes or 16-bit units), other characters one at a time.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_SSE2_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_SSE2_H

#include "fastlane/unicode_to_korean.h"

namespace u2k {

// SSE2 blocks of 16 characters: ASCII bytes or units that are no stop go
// out as bytes. They convert the characters at c.in up to the first that is
// not such, write exactly those, and say whether that was the whole block.
inline __m128i stop_bytes(__m128i v, const stops &s) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nul)),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.illegal))),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nonid)));
}

inline void put_prefix(cursor &c, const unsigned char *bytes, unsigned k, size_t unit) {
    for (unsigned i = 0; i < k; i++)
        c.out[i] = bytes[i];
    c.advance(k * unit, k);
}

// The instruction set, as a tag for the blocks and the loop (drive); it says
// how much input and room its blocks need.
struct sse2 {
    static constexpr size_t in_bytes(size_t unit) { return 16 * unit; }
    static constexpr size_t out_bytes(size_t) { return 16; }
};

template <bool Watch, class Index>
inline bool block(sse2, utf8, cursor &c, const Index &, const stops &s) {
    const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
    unsigned bad = (unsigned)_mm_movemask_epi8(v);
    if (Watch) bad |= (unsigned)_mm_movemask_epi8(stop_bytes(v, s));
    if (bad == 0) {
        _mm_storeu_si128((__m128i *)c.out, v);
        c.advance(16, 16);
        return true;
    }
    put_prefix(c, c.in, (unsigned)__builtin_ctz(bad), 1);
    return false;
}

template <bool Watch, bool Little, class Index>
inline bool block(sse2, utf16<Little>, cursor &c, const Index &, const stops &s) {
    __m128i a = _mm_loadu_si128((const __m128i *)c.in);
    __m128i b = _mm_loadu_si128((const __m128i *)(c.in + 16));
    if (!Little) {
        a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
        b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
    }
    // 0xFF for each ASCII unit; the packed bytes are the units only there.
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
    alignas(16) unsigned char bytes[16];
    _mm_store_si128((__m128i *)bytes, v);
    put_prefix(c, bytes, (unsigned)__builtin_ctz(bad), 2);
    return false;
}

// The variant's entry: the reverse index Index, a 16-bit source or UTF-8.
// Flattened, so that everything it runs is one function.
template <const auto &Index, bool Sixteen>
__attribute__((flatten)) void run_sse2(const iconv_state *st, const unsigned char **in,
                                       size_t *inleft, unsigned char **out, size_t *outleft) {
    run<sse2>(Index, Sixteen, st, in, inleft, out, outleft);
}

} // namespace u2k

#endif
