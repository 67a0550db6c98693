// The template behind the Korean -> Unicode kernels (korean_to_unicode.h): a
// decoder (lead and trail ranges over a direct index) and a writer (UTF-8, or
// 16-bit units in either order). Included only by the kernel objects, each
// of which instantiates it for one decoder and the five writers.
#ifndef ICVKIT_FASTLANE_KOREAN_TO_UNICODE_IMPL_H
#define ICVKIT_FASTLANE_KOREAN_TO_UNICODE_IMPL_H

// GCC 12's AVX-512 intrinsics start from self-initialised "undefined"
// vectors, which -Wmaybe-uninitialized reports once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "encodings/ucs_common.h"
#include "fastlane/avx512_cpu.h"
#include "fastlane/korean_to_unicode.h"

namespace k2u {

// A decoder D has LEAD_FIRST, LEADS, TRAIL_FIRST, TRAILS (the index is LEADS
// rows of TRAILS cells, 0 for no value) and index(). Every lead is a byte
// from 0x80; a trail may be an ASCII letter (CP949).

// 16-bit units, no mark. Only a target word that already holds this
// descriptor's own order with its mark done is written here; an unassigned
// one is left to the writer, whose first character assigns it (the next
// cycle's kernel call then goes on), and any other state stays the loop's.
template <bool Little> struct u16_writer {
    static constexpr bool WIDE = true;
    static constexpr bool LITTLE_UNITS = Little;
    static constexpr size_t ASCII_UNIT = 2; // output bytes per ASCII byte
    static constexpr size_t MAX = 2;        // output bytes per character at most
    static bool ready(const iconv_state *st) {
        const uint32_t word = *(const uint32_t *)st->to_enc_udata;
        return (word & UCS_ORDER_FIELD) && ((word & UCS_ENDIAN_FIELD) != 0) == Little &&
               (word & UCS_MARK_FIELD);
    }
    static size_t len(unsigned) { return 2; }
    static void put(unsigned char *o, unsigned v, size_t) {
        o[0] = (unsigned char)(Little ? v : v >> 8);
        o[1] = (unsigned char)(Little ? v >> 8 : v);
    }
};

// UTF-8: no private data; a BMP value is 1 to 3 bytes.
struct utf8_writer {
    static constexpr bool WIDE = false;
    static constexpr bool LITTLE_UNITS = true; // no units
    static constexpr size_t ASCII_UNIT = 1;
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

struct cursor {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;

    void advance(size_t n, size_t w) {
        in += n;
        inleft -= n;
        out += w;
        outleft -= w;
    }
    void finish(const unsigned char **in_, size_t *inleft_, unsigned char **out_,
                size_t *outleft_) const {
        *in_ = in;
        *inleft_ = inleft;
        *out_ = out;
        *outleft_ = outleft;
    }
};

// ASCII bytes the loop must see: NUL in string mode, and the first character
// of each prefix a restoring flag looks for. Unused slots hold 0x80, which
// is no ASCII byte and which every vector test rejects as high anyway.
struct stops {
    unsigned char b[3];
    bool hit(unsigned ch) const { return ch == b[0] || ch == b[1] || ch == b[2]; }
};

// False when the kernel cannot run at all: a prefix that does not begin
// with an ASCII character (none does today) could begin at any character.
inline bool make_stops(const iconv_state *st, stops &s) {
    s = {{0x80, 0x80, 0x80}};
    if (st->via_iconvstr) s.b[0] = 0;
    if (st->flags & CVF_ILLEGAL_UNHEX) {
        const unsigned first = st->from_enc->illegal_prefix[0];
        if (first >= 0x80) return false;
        s.b[1] = (unsigned char)first;
    }
    if (st->flags & CVF_NONID_UNHEX) {
        const unsigned first = st->from_enc->non_id_prefix[0];
        if (first >= 0x80) return false;
        s.b[2] = (unsigned char)first;
    }
    return true;
}

// The value of a two-byte cell, 0 when the pair is outside the index or has
// none.
template <class D> inline unsigned cell_value(unsigned b0, unsigned b1) {
    const unsigned l = b0 - D::LEAD_FIRST, t = b1 - D::TRAIL_FIRST;
    return (l < D::LEADS && t < D::TRAILS) ? D::index()[l * D::TRAILS + t] : 0u;
}

// Characters one at a time through the next `budget` input bytes (a
// character may end one byte past it). False when it met a character it
// leaves to the loop, or one that does not fit.
template <class D, class W> inline bool chars(cursor &c, const stops &s, size_t budget) {
    const unsigned char *const end = c.in + (budget < c.inleft ? budget : c.inleft);
    while (c.in < end) {
        const unsigned b0 = c.in[0];
        unsigned v;
        size_t n;
        if (b0 < 0x80) {
            if (s.hit(b0)) return false;
            v = b0;
            n = 1;
        } else {
            if (c.inleft < 2) return false;
            v = cell_value<D>(b0, c.in[1]);
            if (v == 0) return false;
            n = 2;
        }
        const size_t w = W::len(v);
        if (w > c.outleft) return false;
        W::put(c.out, v, w);
        c.advance(n, w);
    }
    return true;
}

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
    const unsigned short *const index = D::index();
    __m128i u = _mm_cvtsi32_si128(index[_mm_extract_epi16(cell, 0)]);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 1)], 1);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 2)], 2);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 3)], 3);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 4)], 4);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 5)], 5);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 6)], 6);
    u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 7)], 7);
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
    if (!W::ready(st) || !make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m128i p0 = _mm_set1_epi8((char)s.b[0]), p1 = _mm_set1_epi8((char)s.b[1]),
                  p2 = _mm_set1_epi8((char)s.b[2]);
    bool going = true;
    while (going && c.inleft >= 16 && c.outleft >= 16 * W::MAX)
        going = step16<D, W>(c, s, p0, p1, p2);
    if (going) chars<D, W>(c, s, c.inleft);
    c.finish(in, inleft, out, outleft);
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

// Up to 32 character starts at c.in (c.inleft > 0; c.outleft >= 2 for 16-bit
// units, room for 32 three-byte characters for UTF-8). Masked loads keep
// every read inside the input; the stores write only the characters
// accepted. False when it stopped before a character it leaves to the loop
// (or accepted nothing).
template <class D, class W>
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
        alignas(32) unsigned short cl[16];
        _mm256_store_si256((__m256i *)cl, cells);
        __m128i a = _mm_cvtsi32_si128(index[cl[0]]), b = _mm_cvtsi32_si128(index[cl[8]]);
        a = _mm_insert_epi16(a, index[cl[1]], 1);
        b = _mm_insert_epi16(b, index[cl[9]], 1);
        a = _mm_insert_epi16(a, index[cl[2]], 2);
        b = _mm_insert_epi16(b, index[cl[10]], 2);
        a = _mm_insert_epi16(a, index[cl[3]], 3);
        b = _mm_insert_epi16(b, index[cl[11]], 3);
        a = _mm_insert_epi16(a, index[cl[4]], 4);
        b = _mm_insert_epi16(b, index[cl[12]], 4);
        a = _mm_insert_epi16(a, index[cl[5]], 5);
        b = _mm_insert_epi16(b, index[cl[13]], 5);
        a = _mm_insert_epi16(a, index[cl[6]], 6);
        b = _mm_insert_epi16(b, index[cl[14]], 6);
        a = _mm_insert_epi16(a, index[cl[7]], 7);
        b = _mm_insert_epi16(b, index[cl[15]], 7);
        __m256i units = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        if (_mm256_cmpeq_epi16_mask(units, _mm256_setzero_si256()) == 0) {
            if constexpr (W::WIDE) {
                if constexpr (!W::LITTLE_UNITS)
                    units =
                        _mm256_or_si256(_mm256_slli_epi16(units, 8), _mm256_srli_epi16(units, 8));
                _mm256_storeu_si256((__m256i *)c.out, units);
                c.advance(32, 32);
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
    alignas(32) unsigned short cl[16];
    _mm256_store_si256((__m256i *)cl,
                       _mm512_castsi512_si256(_mm512_maskz_compress_epi16(took, cell)));
    __m128i a = _mm_cvtsi32_si128(index[cl[0]]), b = _mm_cvtsi32_si128(index[cl[8]]);
    a = _mm_insert_epi16(a, index[cl[1]], 1);
    b = _mm_insert_epi16(b, index[cl[9]], 1);
    a = _mm_insert_epi16(a, index[cl[2]], 2);
    b = _mm_insert_epi16(b, index[cl[10]], 2);
    a = _mm_insert_epi16(a, index[cl[3]], 3);
    b = _mm_insert_epi16(b, index[cl[11]], 3);
    a = _mm_insert_epi16(a, index[cl[4]], 4);
    b = _mm_insert_epi16(b, index[cl[12]], 4);
    a = _mm_insert_epi16(a, index[cl[5]], 5);
    b = _mm_insert_epi16(b, index[cl[13]], 5);
    a = _mm_insert_epi16(a, index[cl[6]], 6);
    b = _mm_insert_epi16(b, index[cl[14]], 6);
    a = _mm_insert_epi16(a, index[cl[7]], 7);
    b = _mm_insert_epi16(b, index[cl[15]], 7);
    const __m256i values = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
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
        w = utf8_store16(c.out, _mm512_castsi512_si256(units), k < 16 ? k : 16);
        if (k > 16) w += utf8_store16(c.out + w, _mm512_extracti64x4_epi64(units, 1), k - 16);
    }
    const unsigned q = 31u - (unsigned)__builtin_clz(accept);
    const size_t used = q + 1 + ((lead >> q) & 1u);
    c.advance(used, w);
    return bad == 0;
}

template <class D, class W>
ICV_AVX512 void run_avx512(const iconv_state *st, const unsigned char **in, size_t *inleft,
                           unsigned char **out, size_t *outleft) {
    stops s;
    if (!W::ready(st) || !make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const __m512i z0 = _mm512_set1_epi8((char)s.b[0]), z1 = _mm512_set1_epi8((char)s.b[1]),
                  z2 = _mm512_set1_epi8((char)s.b[2]);

    while (c.inleft != 0 && c.outleft != 0) {
        if (c.inleft >= 64 && c.outleft >= 64 * W::ASCII_UNIT) {
            const __m512i v = _mm512_loadu_si512(c.in);
            if ((_mm512_movepi8_mask(v) | _mm512_cmpeq_epi8_mask(v, z0) |
                 _mm512_cmpeq_epi8_mask(v, z1) | _mm512_cmpeq_epi8_mask(v, z2)) == 0) {
                if constexpr (W::WIDE) {
                    __m512i lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
                    __m512i hi = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
                    if constexpr (!W::LITTLE_UNITS) {
                        lo = _mm512_slli_epi16(lo, 8);
                        hi = _mm512_slli_epi16(hi, 8);
                    }
                    _mm512_storeu_si512(c.out, lo);
                    _mm512_storeu_si512(c.out + 64, hi);
                } else {
                    _mm512_storeu_si512(c.out, v);
                }
                c.advance(64, 64 * W::ASCII_UNIT);
                continue;
            }
        }
        if (W::WIDE || c.outleft >= 32 * W::MAX) {
            if (!block32<D, W>(c, _mm512_castsi512_si256(z0), _mm512_castsi512_si256(z1),
                               _mm512_castsi512_si256(z2)))
                break;
        } else {
            chars<D, W>(c, s, c.inleft);
            break;
        }
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace k2u

// The kernel `name` for decoder D and writer W: the ifunc, its resolver (not
// static: an ifunc must name a defined function; the version script keeps
// the name local to the module) and the baseline variant by name.
#define ICVKIT_K2U_DEFINE(name, D, W)                                                              \
    extern "C" ICV_RESOLVER_ATTRS icv_fast_kernel_fn icv_resolve_##name() {                        \
        return icv_cpu_runs_avx512_variant() ? k2u::run_avx512<D, W> : k2u::run_sse2<D, W>;        \
    }                                                                                              \
    extern "C" void icv_fast_##name(const iconv_state *st, const unsigned char **in,               \
                                    size_t *inleft, unsigned char **out, size_t *outleft)          \
        __attribute__((ifunc("icv_resolve_" #name)));                                              \
    extern "C" void icv_fast_##name##_baseline(const iconv_state *st, const unsigned char **in,    \
                                               size_t *inleft, unsigned char **out,                \
                                               size_t *outleft) {                                  \
        k2u::run_sse2<D, W>(st, in, inleft, out, outleft);                                         \
    }

// The five writers of one decoder.
#define ICVKIT_K2U_DEFINE_ALL(prefix, D)                                                           \
    ICVKIT_K2U_DEFINE(prefix##_utf8, D, k2u::utf8_writer)                                          \
    ICVKIT_K2U_DEFINE(prefix##_ucs2le, D, k2u::u16_writer<true>)                                   \
    ICVKIT_K2U_DEFINE(prefix##_ucs2be, D, k2u::u16_writer<false>)                                  \
    ICVKIT_K2U_DEFINE(prefix##_utf16le, D, k2u::u16_writer<true>)                                  \
    ICVKIT_K2U_DEFINE(prefix##_utf16be, D, k2u::u16_writer<false>)

#endif
