// Bulk kernels between the Korean encodings and UTF-32 (fixed order, or the
// order a mark decided), in both directions: ASCII sixteen characters at a
// time (SSE2, both variants), every other character through the tables the
// modules already hold: a source cell by the direct index (korean_copy.h),
// a code point into a cell by the target's reverse index, which has no
// user-defined cell (the loop writes and counts those). A kernel stops
// before anything that does not convert plainly or fit whole, as the other
// kernels do (generic_iconv/fast_kernel.h), and leaves every word to the
// loop until it is settled.
#ifndef ICVKIT_FASTLANE_KOREAN_UTF32_H
#define ICVKIT_FASTLANE_KOREAN_UTF32_H

#include "encodings/korean_reverse_index.h"
#include "fastlane/korean_copy.h"
#include "fastlane/unicode_copy.h"

namespace fastlane {

// The bytes of v that are a stop of the call, as a mask.
inline unsigned stop_mask8(__m128i v, const stops<unsigned> &s) {
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nul)),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.illegal))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8((char)s.nonid)));
    return (unsigned)_mm_movemask_epi8(hits);
}

// Eight bytes below 0x100 in the 16-bit lanes of b out as 32-bit units.
template <bool Little> inline void put8_units32(unsigned char *o, __m128i b) {
    const __m128i zero = _mm_setzero_si128();
    if (Little) {
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(b, zero));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(b, zero));
    } else {
        const __m128i s = swap_bytes(b);
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(zero, s));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(zero, s));
    }
}

// A 32-bit unit in one store.
template <bool Little> inline void put_unit32(unsigned char *o, uint32_t v) {
    if (!Little) v = __builtin_bswap32(v);
    memcpy(o, &v, 4);
}

// Korean characters one at a time, until two ASCII bytes in a row (where a
// block may go again); false at one left to the loop or without room.
template <class D, bool Little> inline bool korean_chars32(cursor &c, const stops<unsigned> &s) {
    const unsigned char *p = c.in, *const end = c.in + c.inleft;
    unsigned char *o = c.out;
    const unsigned char *const oend = c.out + c.outleft;
    bool going = true;
    while (p < end) {
        if (oend - o < 4) {
            going = false;
            break;
        }
        const unsigned b0 = p[0];
        unsigned v = b0;
        size_t n = 1;
        if (b0 < 0x80) {
            if (s.hit(b0)) {
                going = false;
                break;
            }
        } else if (end - p < 2 || (v = cell_value<D>(b0, p[1])) == 0) {
            going = false;
            break;
        } else {
            n = 2;
        }
        put_unit32<Little>(o, v);
        p += n;
        o += 4;
        if (b0 < 0x80 && p < end && p[0] < 0x80) break;
    }
    c.advance((size_t)(p - c.in), (size_t)(o - c.out));
    return going;
}

// Korean (cells of D) -> UTF-32 in the target's own order.
template <class D, bool Little>
void korean_to_utf32(const iconv_state *st, const unsigned char **in, size_t *inleft,
                     unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    if (!target_settled<Little>(st) || !make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m128i zero = _mm_setzero_si128();
    do {
        while (c.inleft >= 16 && c.outleft >= 64) {
            const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
            if (((unsigned)_mm_movemask_epi8(v) | stop_mask8(v, s)) != 0) break;
            put8_units32<Little>(c.out, _mm_unpacklo_epi8(v, zero));
            put8_units32<Little>(c.out + 32, _mm_unpackhi_epi8(v, zero));
            c.advance(16, 64);
        }
    } while (c.inleft > 0 && korean_chars32<D, Little>(c, s));
    c.finish(in, inleft, out, outleft);
}

// Sixteen 32-bit units at p, when all are ASCII, as bytes; false otherwise.
template <bool Little> inline bool ascii16_of_units32(const unsigned char *p, __m128i *bytes) {
    __m128i u[4];
    for (int i = 0; i < 4; i++) {
        u[i] = _mm_loadu_si128((const __m128i *)(p + 16 * i));
        // Big-endian: an ASCII unit has its byte last, the others zero.
        if (!Little) u[i] = _mm_srli_epi32(swap_bytes(u[i]), 16);
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(u[0], u[1]), _mm_or_si128(u[2], u[3]));
    if (Little) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, _mm_set1_epi32(~0x7F)),
                                              _mm_setzero_si128())) != 0xFFFF)
            return false;
    } else {
        // The upper halves of big-endian units went out of the lanes above:
        // test them as loaded.
        __m128i hi = _mm_setzero_si128();
        for (int i = 0; i < 4; i++)
            hi = _mm_or_si128(hi, _mm_loadu_si128((const __m128i *)(p + 16 * i)));
        const __m128i keep = _mm_set1_epi32((int)0x80FFFFFF);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(hi, keep), _mm_setzero_si128())) !=
            0xFFFF)
            return false;
    }
    *bytes = _mm_packus_epi16(_mm_packs_epi32(u[0], u[1]), _mm_packs_epi32(u[2], u[3]));
    return true;
}

// A cell out, one byte or two big-endian, if it fits.
inline bool put_cell(cursor &c, unsigned cell, size_t in_bytes) {
    if (cell < 0x100) {
        c.out[0] = (unsigned char)cell;
        c.advance(in_bytes, 1);
        return true;
    }
    if (c.outleft < 2) return false;
    c.out[0] = (unsigned char)(cell >> 8);
    c.out[1] = (unsigned char)cell;
    c.advance(in_bytes, 2);
    return true;
}

// Eight units at c.in, none a stop, looked up at once: the cells written in
// their lengths when every one has a cell (16 bytes of room needed); false,
// and nothing done, otherwise.
template <bool Little, class Index>
inline bool cells8(cursor &c, const Index &index, const stop_lanes &lanes) {
    __m128i u;
    if (!load8<4>(c.in, Little, &u) || _mm_movemask_epi8(lanes.hits(u)) != 0) return false;
    alignas(16) uint16_t units[8];
    _mm_store_si128((__m128i *)units, u);
    // Eight Hangul syllables, where their pages are consecutive blocks of
    // the index: one load each, and sixteen bytes out when all have a cell.
    const __m128i bias = _mm_set1_epi16((short)0x8000);
    const __m128i syllable = _mm_sub_epi16(u, _mm_set1_epi16((short)0xAC00));
    if (index.hangul_block != 0 &&
        _mm_movemask_epi8(_mm_cmplt_epi16(_mm_xor_si128(syllable, bias),
                                          _mm_set1_epi16((short)(11172 ^ 0x8000)))) == 0xFFFF) {
        const unsigned short *const first = index.cell[index.hangul_block];
        alignas(16) uint16_t offsets[8];
        _mm_store_si128((__m128i *)offsets, syllable);
        __m128i cells = _mm_cvtsi32_si128(first[offsets[0]]);
        cells = _mm_insert_epi16(cells, first[offsets[1]], 1);
        cells = _mm_insert_epi16(cells, first[offsets[2]], 2);
        cells = _mm_insert_epi16(cells, first[offsets[3]], 3);
        cells = _mm_insert_epi16(cells, first[offsets[4]], 4);
        cells = _mm_insert_epi16(cells, first[offsets[5]], 5);
        cells = _mm_insert_epi16(cells, first[offsets[6]], 6);
        cells = _mm_insert_epi16(cells, first[offsets[7]], 7);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(cells, _mm_setzero_si128())) != 0) return false;
        _mm_storeu_si128((__m128i *)c.out, swap_bytes(cells));
        c.advance(32, 16);
        return true;
    }
    unsigned cells[8], all = ~0u;
    for (int i = 0; i < 8; i++)
        all &= (cells[i] = index.lookup(units[i])) != 0 ? ~0u : 0u;
    if (all == 0) return false;
    // Without a branch per cell (mixed text would mispredict them): each
    // writes two bytes, the second overwritten after a one-byte cell.
    unsigned char bytes[17];
    size_t w = 0;
    for (unsigned cell : cells) {
        const size_t two = cell >> 8 != 0;
        bytes[w] = (unsigned char)(two ? cell >> 8 : cell);
        bytes[w + 1] = (unsigned char)cell;
        w += 1 + two;
    }
    memcpy(c.out, bytes, w);
    c.advance(32, w);
    return true;
}

template <bool Little, class Index>
void utf32_to_korean_in(cursor &c, const Index &index, const stops<unsigned> &s) {
    const stop_lanes lanes(s);
    while (c.inleft > 0 && c.outleft > 0) {
        __m128i b;
        while (c.inleft >= 64 && c.outleft >= 16 && ascii16_of_units32<Little>(c.in, &b) &&
               stop_mask8(b, s) == 0) {
            _mm_storeu_si128((__m128i *)c.out, b);
            c.advance(64, 16);
        }
        while (c.inleft >= 32 && c.outleft >= 16 && cells8<Little>(c, index, lanes)) {
        }
        // A block that did not go: its characters one at a time.
        for (int i = 0; i < 8; i++) {
            if (c.inleft < 4 || c.outleft == 0) return;
            unsigned cp;
            if (u32_in::read(Little, c.in, c.inleft, &cp) == 0) return;
            if (cp < 0x80) {
                if (s.hit(cp)) return;
                c.out[0] = (unsigned char)cp; // NUL too, outside string mode
                c.advance(4, 1);
                continue;
            }
            // The mark, U+FFFE, U+FFFF and what lies beyond the BMP have no
            // cell.
            const unsigned cell = index.lookup(cp);
            if (cell == 0 || !put_cell(c, cell, 4)) return;
        }
    }
}

// UTF-32 in the source word's order -> the Korean encoding of Index.
template <const auto &Index>
void utf32_to_korean(const iconv_state *st, const unsigned char **in, size_t *inleft,
                     unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    bool little;
    if (!make_stops(st, s) || !source_order(st, &little)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if (little)
        utf32_to_korean_in<true>(c, Index, s);
    else
        utf32_to_korean_in<false>(c, Index, s);
    c.finish(in, inleft, out, outleft);
}

// Eight two-byte cells in a row at c.in (16 bytes there and room for 16):
// their values, then their target cells, each step for all eight, so that
// the loads overlap. False, and nothing done, unless all eight convert.
template <class From, class Index> inline bool translate8(cursor &c, const Index &index) {
    const unsigned char *const p = c.in;
    unsigned v[8], cells[8];
    bool leads = true;
    for (int i = 0; i < 8; i++)
        leads &= p[2 * i] >= 0x80;
    if (!leads) return false;
    for (int i = 0; i < 8; i++)
        v[i] = cell_value<From>(p[2 * i], p[2 * i + 1]);
    bool all = true;
    for (int i = 0; i < 8; i++)
        all &= (cells[i] = index.lookup(v[i])) >= 0x100; // U+0000 has no cell
    if (!all) return false;
    for (int i = 0; i < 8; i++) {
        c.out[2 * i] = (unsigned char)(cells[i] >> 8);
        c.out[2 * i + 1] = (unsigned char)cells[i];
    }
    c.advance(16, 16);
    return true;
}

// What the blocks left: up to eight characters one at a time; false at one
// left to the loop, or at the end of the input or room.
template <class From, class Index>
inline bool translate_chars(cursor &c, const Index &index, const stops<unsigned> &s) {
    for (int i = 0; i < 8; i++) {
        if (c.inleft == 0 || c.outleft == 0) return false;
        const unsigned b0 = c.in[0];
        if (b0 < 0x80) {
            if (s.hit(b0)) return false;
            c.out[0] = (unsigned char)b0;
            c.advance(1, 1);
            continue;
        }
        if (c.inleft < 2) return false;
        const unsigned v = cell_value<From>(b0, c.in[1]);
        const unsigned cell = v ? index.lookup(v) : 0;
        if (cell == 0 || !put_cell(c, cell, 2)) return false;
    }
    return true;
}

// Korean (cells of From) -> the Korean encoding of Index: ASCII eight bytes
// at a time where no ASCII character stops the call, eight cells at a time,
// else a cell through its value and the target's reverse index.
template <class From, const auto &Index>
void translate_korean(const iconv_state *st, const unsigned char **in, size_t *inleft,
                      unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    if (!make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const bool words = !s.any();
    while (c.inleft > 0 && c.outleft > 0) {
        if (words) {
            ascii_words(c);
        }
        while (c.inleft >= 16 && c.outleft >= 16 && translate8<From>(c, Index)) {
        }
        if (!translate_chars<From>(c, Index, s)) break;
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace fastlane

// The two kernels of Korean cells D into UTF-32, icv_fast_<from>_utf32le and
// icv_fast_<from>_utf32be.
#define ICV_KOREAN_UTF32_KERNELS(from, D)                                                          \
    ICV_FAST_IMPLEMENTATION(from##_utf32_le, (fastlane::korean_to_utf32<D, true>),                 \
                            (fastlane::korean_to_utf32<D, true>))                                  \
    ICV_FAST_IMPLEMENTATION(from##_utf32_be, (fastlane::korean_to_utf32<D, false>),                \
                            (fastlane::korean_to_utf32<D, false>))                                 \
    ICV_FAST_PAIR(from##_utf32le, from##_utf32_le)                                                 \
    ICV_FAST_PAIR(from##_utf32be, from##_utf32_be)

// The three kernels of UTF-32 into the Korean encoding of a reverse index,
// icv_fast_utf32le_<to>, icv_fast_utf32be_<to> and icv_fast_utf32_<to>: one
// implementation, the order read from the source's word at each call.
#define ICV_UTF32_KOREAN_KERNELS(to, index)                                                        \
    ICV_FAST_IMPLEMENTATION(utf32_units_##to, fastlane::utf32_to_korean<index>,                    \
                            fastlane::utf32_to_korean<index>)                                      \
    ICV_FAST_PAIR(utf32le_##to, utf32_units_##to)                                                  \
    ICV_FAST_PAIR(utf32be_##to, utf32_units_##to)                                                  \
    ICV_FAST_PAIR(utf32_##to, utf32_units_##to)

// The kernel of Korean cells From into the encoding of a reverse index.
#define ICV_TRANSLATE_KERNEL(from, to, From, index)                                                \
    ICV_FAST_IMPLEMENTATION(from##_##to##_translate, (fastlane::translate_korean<From, index>),    \
                            (fastlane::translate_korean<From, index>))                             \
    ICV_FAST_PAIR(from##_##to, from##_##to##_translate)

#endif
