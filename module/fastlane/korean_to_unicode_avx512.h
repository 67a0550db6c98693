// The AVX-512 variant of the Korean -> Unicode kernels (korean_to_unicode.h),
// for CPUs that run ICV_AVX512 (fastlane/cpu.h): ASCII 64 bytes at a time;
// otherwise blocks of up to 32 character starts, whose leads are told from
// their trails by bit arithmetic on the high-byte mask, their cells looked
// up together and put in place among the ASCII bytes.
#ifndef ICVKIT_FASTLANE_KOREAN_TO_UNICODE_AVX512_H
#define ICVKIT_FASTLANE_KOREAN_TO_UNICODE_AVX512_H

#include "fastlane/korean_to_unicode.h"

namespace k2u {

// Four cells' places in a 64-bit word, each read by a shift: a place costs
// no transfer of its own from a vector.
struct places4x2 {
    uint64_t q[2];
    __attribute__((always_inline)) unsigned operator[](unsigned k) const {
        return (unsigned)(q[k / 4] >> (16 * (k % 4))) & 0xFFFFu;
    }
};

// The index values of sixteen cells (cl: their places in the index, one per
// 16-bit lane), the places moved to integer registers four at a time.
ICV_AVX512 inline __m256i values16(const unsigned short *index, __m256i cl) {
    const __m128i lo = _mm256_castsi256_si128(cl), hi = _mm256_extracti128_si256(cl, 1);
    const places4x2 a{{(uint64_t)_mm_cvtsi128_si64(lo), (uint64_t)_mm_extract_epi64(lo, 1)}};
    const places4x2 b{{(uint64_t)_mm_cvtsi128_si64(hi), (uint64_t)_mm_extract_epi64(hi, 1)}};
    const values8 u(index, a, b);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(u.v[0]), u.v[1], 1);
}

// Up to sixteen BMP units (the first n of `units`) as UTF-8 at o: each unit
// makes one to three bytes in its own 32-bit lane, and a byte compress packs
// them. Writes only the bytes it returns (at most 48).
ICV_AVX512 inline size_t utf8_store16(unsigned char *o, __m256i units, unsigned n) {
    const __mmask16 lanes = (__mmask16)_bzhi_u32(~0u, n);
    const __m512i u = _mm512_maskz_cvtepu16_epi32(lanes, units);
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i two =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 6), _mm512_set1_epi32(0x80C0)),
                        _mm512_slli_epi32(_mm512_and_si512(u, low6), 8));
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(u, 12), _mm512_set1_epi32(0x8080E0)),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(u, 6), low6), 8),
                        _mm512_slli_epi32(_mm512_and_si512(u, low6), 16)));
    const __mmask16 m1 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x80));
    const __mmask16 m2 = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __m512i bytes = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(u, m1, two), m2, three);
    __m512i keep = _mm512_maskz_mov_epi32(lanes, _mm512_set1_epi32(0xFF));
    keep = _mm512_mask_mov_epi32(keep, m1, _mm512_set1_epi32(0xFFFF));
    keep = _mm512_mask_mov_epi32(keep, m2, _mm512_set1_epi32(0xFFFFFF));
    const __mmask64 used = _mm512_test_epi8_mask(keep, keep);
    const size_t w = (size_t)_mm_popcnt_u64(used);
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, (unsigned)w),
                            _mm512_maskz_compress_epi8(used, bytes));
    return w;
}

// The three-byte forms of the units in the 32-bit lanes of u, each in its
// lane's low three bytes.
ICV_AVX512 inline __m512i utf8_three(__m512i u) {
    // Bits 6-11 of the unit to byte 1 and bits 0-5 to byte 2, one from each
    // shift; the lead's four bits and the marker bits on top.
    const __m512i mid_low = _mm512_ternarylogic_epi32(
        _mm512_set1_epi32(0xFF00), _mm512_slli_epi32(u, 2), _mm512_slli_epi32(u, 16), 0xCA);
    return _mm512_ternarylogic_epi32(
        mid_low, _mm512_set1_epi32(0x3F3F00),
        _mm512_or_si512(_mm512_srli_epi32(u, 12), _mm512_set1_epi32(0x8080E0)), 0xEA);
}

// Sixteen units from 0x800 as UTF-8 at o: 48 bytes, a fixed permute packing
// the three bytes of each lane.
ICV_AVX512 inline void utf8_store16_three(unsigned char *o, __m256i units) {
    const __m512i pack = _mm512_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62, 61, 60,
                                         58, 57, 56, 54, 53, 52, 50, 49, 48, 46, 45, 44, 42, 41, 40,
                                         38, 37, 36, 34, 33, 32, 30, 29, 28, 26, 25, 24, 22, 21, 20,
                                         18, 17, 16, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0);
    _mm512_mask_storeu_epi8(
        o, (1ull << 48) - 1,
        _mm512_permutexvar_epi8(pack, utf8_three(_mm512_cvtepu16_epi32(units))));
}

// Up to sixteen units (the first n), none of them two-byte forms (what
// Korean text holds: ASCII, and Hangul, Hanja and most symbols from 0x800)
// as UTF-8 at o; the bytes each lane keeps come from the masks by bit
// deposits. Writes only the bytes it returns.
ICV_AVX512 inline size_t utf8_store16_one_three(unsigned char *o, __m256i units, unsigned n,
                                                __mmask16 wide) {
    const uint32_t lanes = _bzhi_u32(~0u, n);
    const __m512i u = _mm512_maskz_cvtepu16_epi32((__mmask16)lanes, units);
    const __m512i bytes = _mm512_mask_mov_epi32(u, wide, utf8_three(u));
    // Byte 4j of each lane, and bytes 4j + 1 and 4j + 2 of each wide one.
    const uint64_t used = _pdep_u64(lanes, 0x1111111111111111ull) |
                          _pdep_u64(wide & lanes, 0x1111111111111111ull) * 6;
    const size_t w = (size_t)_mm_popcnt_u64(used);
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ull, (unsigned)w),
                            _mm512_maskz_compress_epi8(used, bytes));
    return w;
}

// Up to 32 character starts at c.in (c.inleft > 0; c.outleft >= 2 for 16-bit
// units, room for 32 three-byte characters for UTF-8). Masked loads keep
// every read inside the input; the stores write only the characters
// accepted. False when it stopped before a character it leaves to the loop
// (or accepted nothing). Without stops to watch (Watch false) the stop tests
// are left out.
template <bool Watch, class D, class W>
ICV_AVX512 inline bool block32(cursor &c, __m256i q0, __m256i q1, __m256i q2) {
    constexpr unsigned TRAILS = D::TRAILS;
    const unsigned short *const index = D::index();
    const __mmask32 have = _bzhi_u32(~0u, c.inleft < 32 ? (unsigned)c.inleft : 32u);
    const __mmask32 have_next = _bzhi_u32(~0u, c.inleft - 1 < 32 ? (unsigned)c.inleft - 1 : 32u);
    const __m256i v0 = _mm256_maskz_loadu_epi8(have, c.in);
    const __m256i v1 = _mm256_maskz_loadu_epi8(have_next, c.in + 1); // byte p+1 at p

    // A character starts at c.in, so a byte from 0x80 is a lead unless the
    // byte before it is one: the leads are the first, third, ... bytes of each
    // run of bytes from 0x80, and the byte after a lead is its trail (an ASCII
    // letter, in CP949, ends the run). A carry through the runs that start at
    // an even position tells them from the odd ones.
    const uint64_t high = (uint32_t)_mm256_movepi8_mask(v0);
    const uint64_t run_start = high & ~(high << 1);
    const uint64_t odd_runs = (high + (run_start & 0x55555555u)) & high;
    const uint32_t second =
        (uint32_t)(((high & ~odd_runs) & 0xAAAAAAAAu) | (odd_runs & 0x55555555u));
    const uint32_t lead = (uint32_t)high & ~second;
    const uint32_t starts = have & ~(lead << 1);

    // Lead and trail in range; a missing trail byte loads as 0 and fails.
    const __m256i x0 = _mm256_sub_epi8(v0, _mm256_set1_epi8((char)D::LEAD_FIRST));
    const __m256i x1 = _mm256_sub_epi8(v1, _mm256_set1_epi8((char)D::TRAIL_FIRST));
    const uint32_t lead_ok = lead &
                             _mm256_cmple_epu8_mask(x0, _mm256_set1_epi8((char)(D::LEADS - 1))) &
                             _mm256_cmple_epu8_mask(x1, _mm256_set1_epi8((char)(TRAILS - 1)));
    uint32_t bad = lead & ~lead_ok;
    if constexpr (Watch)
        bad |= (_mm256_cmpeq_epi8_mask(v0, q0) | _mm256_cmpeq_epi8_mask(v0, q1) |
                _mm256_cmpeq_epi8_mask(v0, q2)) &
               starts & ~(uint32_t)high;

    if (high == 0xFFFFFFFFu && bad == 0 && c.outleft >= 16 * W::MAX) {
        // Thirty-two bytes from 0x80, all in range: sixteen pairs in place.
        const __m256i x =
            _mm256_sub_epi8(v0, _mm256_set1_epi16((short)(D::LEAD_FIRST | (D::TRAIL_FIRST << 8))));
        const __m256i cells =
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi16(0xFF)),
                                                _mm256_set1_epi16((short)TRAILS)),
                             _mm256_srli_epi16(x, 8));
        __m256i units = values16(index, cells);
        if (_mm256_cmpeq_epi16_mask(units, _mm256_setzero_si256()) == 0) {
            if constexpr (W::WIDE) {
                if constexpr (!W::LITTLE_UNITS)
                    units =
                        _mm256_or_si256(_mm256_slli_epi16(units, 8), _mm256_srli_epi16(units, 8));
                _mm256_storeu_si256((__m256i *)c.out, units);
                c.advance(32, 32);
            } else if (_mm256_cmpge_epu16_mask(units, _mm256_set1_epi16(0x800)) == 0xFFFF) {
                utf8_store16_three(c.out, units);
                c.advance(32, 48);
            } else {
                c.advance(32, utf8_store16(c.out, units, 16));
            }
            return true;
        }
    }

    // Every start before the first one left to the loop, as far as room goes.
    uint32_t accept = starts & ((bad & (0u - bad)) - 1u);
    unsigned k = (unsigned)_mm_popcnt_u32(accept);
    if constexpr (W::WIDE) {
        const size_t room = c.outleft / 2;
        if (k > room) {
            accept = _pdep_u32(_bzhi_u32(~0u, (unsigned)room), accept);
            k = (unsigned)room;
        }
    }
    if (k == 0) return false;

    // The accepted leads' cells, packed: at most sixteen, since a lead's
    // trail is no start. Sixteen scalar lookups every time (an unused slot
    // reads cell 0), which measures faster than gathers or than a lookup per
    // lead with its unpredictable end; an expand puts each value in its slot
    // among the ASCII bytes.
    const __m512i cell = _mm512_add_epi16(
        _mm512_mullo_epi16(_mm512_cvtepu8_epi16(x0), _mm512_set1_epi16((short)TRAILS)),
        _mm512_cvtepu8_epi16(x1));
    uint32_t took = lead & accept;
    const __m256i values =
        values16(index, _mm512_castsi512_si256(_mm512_maskz_compress_epi16(took, cell)));
    const uint32_t empty = _mm256_cmpeq_epi16_mask(values, _mm256_setzero_si256()) &
                           _bzhi_u32(~0u, (unsigned)_mm_popcnt_u32(took));
    if (empty) {
        // A lead without a value: stop before it.
        accept &= _pdep_u32(empty & (0u - empty), took) - 1u;
        took &= accept;
        k = (unsigned)_mm_popcnt_u32(accept);
        bad = 1;
        if (k == 0) return false;
    }
    const __m512i units =
        _mm512_mask_expand_epi16(_mm512_maskz_compress_epi16(accept, _mm512_cvtepu8_epi16(v0)),
                                 _pext_u32(took, accept), _mm512_zextsi256_si512(values));
    size_t w;
    if constexpr (W::WIDE) {
        __m512i o = units;
        if constexpr (!W::LITTLE_UNITS)
            o = _mm512_or_si512(_mm512_slli_epi16(o, 8), _mm512_srli_epi16(o, 8));
        _mm512_mask_storeu_epi16(c.out, _bzhi_u32(~0u, k), o);
        w = 2 * (size_t)k;
    } else {
        const __m256i lo = _mm512_castsi512_si256(units), hi = _mm512_extracti64x4_epi64(units, 1);
        const unsigned looked = (unsigned)_mm_popcnt_u32(took);
        if ((_mm256_cmplt_epu16_mask(values, _mm256_set1_epi16(0x800)) & _bzhi_u32(~0u, looked)) ==
            0) {
            // Every value looked up is a three-byte form (Korean text's
            // usual case): the bytes written follow from the masks alone, so
            // the next block's stores need not wait for these lookups.
            const uint32_t wide = _pext_u32(took, accept);
            w = utf8_store16_one_three(c.out, lo, k < 16 ? k : 16, (__mmask16)wide);
            if (k > 16) w += utf8_store16_one_three(c.out + w, hi, k - 16, (__mmask16)(wide >> 16));
        } else {
            w = utf8_store16(c.out, lo, k < 16 ? k : 16);
            if (k > 16) w += utf8_store16(c.out + w, hi, k - 16);
        }
    }
    const unsigned q = 31u - (unsigned)__builtin_clz(accept);
    const size_t used = q + 1 + ((lead >> q) & 1u);
    c.advance(used, w);
    return bad == 0;
}

// 64 ASCII bytes as W writes them at o.
template <class W> ICV_AVX512 inline void put_ascii64(unsigned char *o, __m512i v) {
    if constexpr (W::WIDE) {
        __m512i lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
        __m512i hi = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
        if constexpr (!W::LITTLE_UNITS) {
            lo = _mm512_slli_epi16(lo, 8);
            hi = _mm512_slli_epi16(hi, 8);
        }
        _mm512_storeu_si512(o, lo);
        _mm512_storeu_si512(o + 64, hi);
    } else {
        _mm512_storeu_si512(o, v);
    }
}

// A run of ASCII without stops to watch, 128 bytes per step while the input
// and room hold them: one high-bit test for both vectors. A first step up to
// the next 64-byte line of output, where it can reach one, keeps the stores
// within lines (a store across two measures slower).
template <class W> ICV_AVX512 inline void ascii_run(cursor &c) {
    const unsigned mis = (unsigned)((uintptr_t)c.out & 63);
    if (mis != 0 && mis % W::ASCII_UNIT == 0 && c.inleft >= 64 && c.outleft >= 64 * W::ASCII_UNIT) {
        const unsigned k = (64 - mis) / (unsigned)W::ASCII_UNIT;
        const __m512i v = _mm512_loadu_si512(c.in);
        if (_mm512_movepi8_mask(v) & _bzhi_u64(~0ull, k)) return;
        if constexpr (W::WIDE) {
            __m512i lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
            if constexpr (!W::LITTLE_UNITS) lo = _mm512_slli_epi16(lo, 8);
            _mm512_mask_storeu_epi16(c.out, _bzhi_u32(~0u, k), lo);
        } else {
            _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, k), v);
        }
        c.advance(k, k * W::ASCII_UNIT);
    }
    while (c.inleft >= 128 && c.outleft >= 128 * W::ASCII_UNIT) {
        const __m512i a = _mm512_loadu_si512(c.in), b = _mm512_loadu_si512(c.in + 64);
        if (_mm512_movepi8_mask(_mm512_or_si512(a, b)) != 0) return;
        put_ascii64<W>(c.out, a);
        put_ascii64<W>(c.out + 64 * W::ASCII_UNIT, b);
        c.advance(128, 128 * W::ASCII_UNIT);
    }
}

// The blocks of a call, with the stop tests (Watch) or, in the common case
// of no stops, built without them: a stop that is not set (NONE) is a byte
// from 0x80, which the high-bit tests reject already.
template <bool Watch, class D, class W> ICV_AVX512 inline void drive(cursor &c, const stops &s) {
    const __m512i z0 = _mm512_set1_epi8((char)s.nul), z1 = _mm512_set1_epi8((char)s.illegal),
                  z2 = _mm512_set1_epi8((char)s.nonid);
    while (c.inleft != 0 && c.outleft != 0) {
        if (c.inleft >= 64 && c.outleft >= 64 * W::ASCII_UNIT) {
            const __m512i v = _mm512_loadu_si512(c.in);
            uint64_t other = _mm512_movepi8_mask(v);
            if constexpr (Watch)
                other |= _mm512_cmpeq_epi8_mask(v, z0) | _mm512_cmpeq_epi8_mask(v, z1) |
                         _mm512_cmpeq_epi8_mask(v, z2);
            if (other == 0) {
                put_ascii64<W>(c.out, v);
                c.advance(64, 64 * W::ASCII_UNIT);
                if constexpr (!Watch) ascii_run<W>(c);
                continue;
            }
        }
        if (W::WIDE || c.outleft >= 32 * W::MAX) {
            if (!block32<Watch, D, W>(c, _mm512_castsi512_si256(z0), _mm512_castsi512_si256(z1),
                                      _mm512_castsi512_si256(z2)))
                return;
        } else {
            chars<D, W>(c, s, c.inleft);
            return;
        }
    }
}

template <class D, class W>
ICV_AVX512 void run_avx512(const iconv_state *st, const unsigned char **in, size_t *inleft,
                           unsigned char **out, size_t *outleft) {
    stops s;
    if (!W::ready(st) || !fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if (s.any())
        drive<true, D, W>(c, s);
    else
        drive<false, D, W>(c, s);
    c.finish(in, inleft, out, outleft);
}

} // namespace k2u

#endif
