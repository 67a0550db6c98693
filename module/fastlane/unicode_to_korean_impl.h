// The template behind the Unicode -> Korean kernels (unicode_to_korean.h).
// Include it from unicode_euckr.cpp and unicode_cp949.cpp only: each
// instantiates it with its encoding's reverse index.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_IMPL_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_IMPL_H

// GCC 12's AVX-512 intrinsics start from self-initialised "undefined"
// vectors, which -Wmaybe-uninitialized reports once they are inlined; the
// kernel files include this header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cpuid.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "encodings/korean_reverse_index.h"
#include "encodings/ucs_common.h"
#include "fastlane/unicode_to_korean.h"

namespace u2k {

struct cursor {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;

    void advance(size_t in_bytes, size_t out_bytes) {
        in += in_bytes;
        inleft -= in_bytes;
        out += out_bytes;
        outleft -= out_bytes;
    }
};

// ASCII values that stop the kernel: NUL in string mode, the first
// character of each restoring flag's prefix. NONE (0x80) is no ASCII value,
// and the vector lanes stop at it anyway.
constexpr unsigned NONE = 0x80;
struct stops {
    unsigned nul = NONE, illegal = NONE, nonid = NONE;

    bool hit(unsigned ascii) const { return ascii == nul || ascii == illegal || ascii == nonid; }
};

// The stops of this call; false when a prefix starts with a character the
// lanes cannot tell (none does: every Unicode descriptor has ASCII ones).
inline bool call_stops(const iconv_state *st, stops *s) {
    if (st->via_iconvstr) s->nul = 0;
    if (st->flags & CVF_ILLEGAL_UNHEX) {
        s->illegal = st->from_enc->illegal_prefix[0];
        if (s->illegal >= 0x80) return false;
    }
    if (st->flags & CVF_NONID_UNHEX) {
        s->nonid = st->from_enc->non_id_prefix[0];
        if (s->nonid >= 0x80) return false;
    }
    return true;
}

// Writes a cell (one byte below 0x100, else two big-endian) if it fits;
// c.outleft > 0.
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

// The UTF-8 reader, one character at a time (c.inleft, c.outleft > 0).
struct utf8 {
    static constexpr size_t UNIT = 1;

    template <class Index> static bool one(cursor &c, const Index &index, const stops &s) {
        const unsigned char *p = c.in;
        const unsigned b0 = p[0];
        if (b0 < 0x80) {
            if (s.hit(b0)) return false;
            return put_cell(c, b0, 1); // NUL too, outside string mode
        }
        unsigned cp;
        size_t len;
        if (b0 >= 0xC2 && b0 < 0xE0) {
            if (c.inleft < 2 || (p[1] & 0xC0) != 0x80) return false;
            cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            if (c.inleft < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            // Overlong forms and the mark go to the loop; surrogates have no
            // cell in the index.
            if (cp < 0x800 || cp == UCS_BOM) return false;
            len = 3;
        } else {
            // Bytes that cannot lead, and four-byte forms: beyond the BMP
            // neither encoding has a cell.
            return false;
        }
        const unsigned cell = index.lookup(cp);
        return cell != 0 && put_cell(c, cell, len);
    }

    static bool ascii_next(const cursor &c) { return c.inleft != 0 && c.in[0] < 0x80; }
};

// 16-bit units in the source word's order (UCS-2 and UTF-16 alike: every
// surrogate and U+FFFE/U+FFFF is without a cell, so either reader's view of
// them is the loop's business).
template <bool Little> struct utf16 {
    static constexpr size_t UNIT = 2;

    static unsigned unit(const unsigned char *p) {
        return Little ? (unsigned)(p[0] | (p[1] << 8)) : (unsigned)((p[0] << 8) | p[1]);
    }

    template <class Index> static bool one(cursor &c, const Index &index, const stops &s) {
        if (c.inleft < 2) return false;
        const unsigned u = unit(c.in);
        if (u < 0x80) {
            if (s.hit(u)) return false;
            return put_cell(c, u, 2);
        }
        if (u == UCS_BOM) return false;
        const unsigned cell = index.lookup(u);
        return cell != 0 && put_cell(c, cell, 2);
    }

    static bool ascii_next(const cursor &c) { return c.inleft >= 2 && unit(c.in) < 0x80; }
};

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

// The instruction sets, as tags; each says how much input and room its
// blocks need.
struct sse2 {
    static constexpr size_t in_bytes(size_t unit) { return 16 * unit; }
    static constexpr size_t out_bytes(size_t) { return 16; }
};

template <class Index> inline bool block(sse2, utf8, cursor &c, const Index &, const stops &s) {
    const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
    const unsigned bad = (unsigned)(_mm_movemask_epi8(v) | _mm_movemask_epi8(stop_bytes(v, s)));
    if (bad == 0) {
        _mm_storeu_si128((__m128i *)c.out, v);
        c.advance(16, 16);
        return true;
    }
    put_prefix(c, c.in, (unsigned)__builtin_ctz(bad), 1);
    return false;
}

template <bool Little, class Index>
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
    const unsigned bad =
        (unsigned)((~_mm_movemask_epi8(ascii) & 0xFFFF) | _mm_movemask_epi8(stop_bytes(v, s)));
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

#define ICV_U2K_AVX512                                                                             \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// AVX-512 blocks of characters of any kind in 64 bytes of input (UTF-8
// bytes or 32 units); masked stores write only the characters converted.
struct avx512 {
    static constexpr size_t in_bytes(size_t) { return 64; }
    static constexpr size_t out_bytes(size_t) { return 64; }
};

// The cells of sixteen code points below 0x10000; lanes outside `look` (and
// lanes whose page is outside the index) give 0. The two lookups are
// gathers: the page table is followed by the cells, so a dword read at any
// page stays inside the index, and each cell is read as the high half of
// the dword that ends with it, so the last cell's read does too.
template <class Index>
ICV_U2K_AVX512 inline __m512i lookup16(const Index &index, __m512i cp, __mmask16 look) {
    const __m512i zero = _mm512_setzero_si512(), low_byte = _mm512_set1_epi32(0xFF);
    const unsigned hangul = index.hangul_block;
    const int blocks = (int)(sizeof index.cell / sizeof index.cell[0]);
    if (hangul != 0 && hangul + 0x2B < (unsigned)blocks &&
        (look & _mm512_cmpge_epu32_mask(cp, _mm512_set1_epi32(0xAC00)) &
         _mm512_cmple_epu32_mask(cp, _mm512_set1_epi32(0xD7FF))) == look) {
        // Only syllables: their pages' blocks are consecutive, one lookup.
        const __m512i slot = _mm512_add_epi32(cp, _mm512_set1_epi32((int)(hangul * 256 - 0xAC00)));
        return _mm512_srli_epi32(
            _mm512_mask_i32gather_epi32(zero, look, slot,
                                        (const unsigned char *)&index.cell[0][0] - 2, 2),
            16);
    }
    const __m512i block = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(zero, look, _mm512_srli_epi32(cp, 8), index.page, 1), low_byte);
    const __mmask16 in_index = look & _mm512_cmplt_epu32_mask(block, _mm512_set1_epi32(blocks));
    const __m512i slot =
        _mm512_add_epi32(_mm512_slli_epi32(block, 8), _mm512_and_si512(cp, low_byte));
    return _mm512_srli_epi32(
        _mm512_mask_i32gather_epi32(zero, in_index, slot,
                                    (const unsigned char *)&index.cell[0][0] - 2, 2),
        16);
}

// Writes the cells of the first k lanes (`ascii`: the lanes with one-byte
// cells; every cell from 0x100 has two) and moves on by in_bytes.
ICV_U2K_AVX512 inline void put16(cursor &c, __m512i cell, unsigned k, uint32_t ascii,
                                 size_t in_bytes) {
    const uint32_t take = _bzhi_u32(0xFFFF, k);
    const uint32_t two = take & ~ascii;
    // Byte 2i is lane i's high byte (two-byte cells only), byte 2i+1 its low.
    const uint32_t slots = (uint32_t)_pdep_u32(two, 0x55555555u) | _pdep_u32(take, 0xAAAAAAAAu);
    const __m256i words = _mm512_cvtepi32_epi16(cell);
    const __m256i big = _mm256_or_si256(_mm256_slli_epi16(words, 8), _mm256_srli_epi16(words, 8));
    const unsigned n = (unsigned)__builtin_popcount(slots);
    _mm256_mask_storeu_epi8(c.out, _bzhi_u32(~0u, n), _mm256_maskz_compress_epi8(slots, big));
    c.advance(in_bytes, n);
}

ICV_U2K_AVX512 inline __mmask16 ascii_stops(__m512i cp, __mmask16 ascii, const stops &s) {
    return ascii & (_mm512_cmpeq_epi32_mask(cp, _mm512_set1_epi32((int)s.nul)) |
                    _mm512_cmpeq_epi32_mask(cp, _mm512_set1_epi32((int)s.illegal)) |
                    _mm512_cmpeq_epi32_mask(cp, _mm512_set1_epi32((int)s.nonid)));
}

// UTF-8: a run of ASCII goes 64 bytes at a time; otherwise the characters
// of the 64 bytes that are ASCII or three-byte forms, up to the first other
// byte (a two- or four-byte form, a bad byte), are decoded in lanes and
// looked up, sixteen at a time. A stop ends the block before it.
template <class Index>
ICV_U2K_AVX512 inline bool block(avx512, utf8, cursor &c, const Index &index, const stops &s) {
    const __m512i v = _mm512_loadu_si512(c.in);
    const uint64_t high = _mm512_movepi8_mask(v);
    const uint64_t stop = ~high & (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.nul)) |
                                   _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.illegal)) |
                                   _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.nonid)));
    if (high == 0) {
        const unsigned k = stop ? (unsigned)__builtin_ctzll(stop) : 64u;
        _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, k), v);
        c.advance(k, k);
        return k == 64;
    }
    const uint64_t lead = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8((char)0xF0)),
                                                 _mm512_set1_epi8((char)0xE0));
    const uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8((char)0xC0)),
                                                 _mm512_set1_epi8((char)0x80));
    // The first byte out of place: another kind of byte, a stop, a trail
    // byte where none belongs or none where one does; the end of the window.
    const uint64_t bad = (high & ~lead & ~cont) | stop | (cont ^ ((lead << 1) | (lead << 2)));
    const unsigned end = bad ? (unsigned)__builtin_ctzll(bad) : 64u;
    // Characters that end before it.
    uint64_t starts =
        (~high & _bzhi_u64(~0ull, end)) | (lead & _bzhi_u64(~0ull, end < 2 ? 0 : end - 2));
    if (starts == 0) return false;
    const __m512i iota = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i one = _mm512_set1_epi8(1), six = _mm512_set1_epi32(0x3F);
    // Sixteen characters at a time; the output moves on with each group, the
    // input once at the end (the characters are contiguous).
    for (uint64_t rest = starts;;) {
        const uint64_t group = __builtin_popcountll(rest) > 16 ? _pdep_u64(0xFFFF, rest) : rest;
        const unsigned k = (unsigned)__builtin_popcountll(group);
        const __m512i pos = _mm512_maskz_compress_epi8(group, iota);
        const __m512i b0 = _mm512_permutexvar_epi8(pos, v);
        const __m512i b1 = _mm512_permutexvar_epi8(_mm512_add_epi8(pos, one), v);
        const __m512i b2 =
            _mm512_permutexvar_epi8(_mm512_add_epi8(pos, _mm512_add_epi8(one, one)), v);
        const __m512i w0 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(b0));
        const __m512i w1 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(b1));
        const __m512i w2 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(b2));
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(w0, _mm512_set1_epi32(0x80));
        const __m512i cp = _mm512_mask_mov_epi32(
            _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(
                                                _mm512_and_si512(w0, _mm512_set1_epi32(0x0F)), 12),
                                            _mm512_slli_epi32(_mm512_and_si512(w1, six), 6)),
                            _mm512_and_si512(w2, six)),
            ascii, w0);
        // Overlong forms go to the loop; surrogates and the mark have no cell.
        const __mmask16 look =
            (__mmask16)~ascii & _mm512_cmpge_epu32_mask(cp, _mm512_set1_epi32(0x800));
        const __m512i cell = _mm512_mask_mov_epi32(lookup16(index, cp, look), ascii, cp);
        const __mmask16 valid =
            ascii | (look & _mm512_cmpneq_epi32_mask(cell, _mm512_setzero_si512()));
        // While every lane has a cell the input taken is reckoned from the
        // byte classes alone, so the next block's loads need not wait for
        // the lookups.
        if (((unsigned)valid & _bzhi_u32(0xFFFF, k)) == _bzhi_u32(0xFFFF, k)) {
            rest &= ~group;
            if (rest != 0) {
                put16(c, cell, k, ascii, 0);
                continue;
            }
            const unsigned last = 63u - (unsigned)__builtin_clzll(group);
            put16(c, cell, k, ascii, last + ((lead >> last) & 1 ? 3 : 1));
            return true;
        }
        const unsigned kk = (unsigned)__builtin_ctz(~(unsigned)valid);
        if (kk == 0) {
            // Up to this group's first character, converted by the groups before.
            c.advance((size_t)__builtin_ctzll(group), 0);
            return false;
        }
        const uint64_t taken = _pdep_u64(_bzhi_u64(~0ull, kk), group);
        const unsigned q = 63u - (unsigned)__builtin_clzll(taken);
        put16(c, cell, kk, ascii, q + ((lead >> q) & 1 ? 3 : 1));
        return false;
    }
}

// Thirty-two units of any kind, sixteen per lookup.
template <bool Little, class Index>
ICV_U2K_AVX512 inline bool block(avx512, utf16<Little>, cursor &c, const Index &index,
                                 const stops &s) {
    for (unsigned half = 0; half < 2; half++) {
        __m256i raw = _mm256_loadu_si256((const __m256i *)(c.in + 32 * half));
        if (!Little) raw = _mm256_or_si256(_mm256_slli_epi16(raw, 8), _mm256_srli_epi16(raw, 8));
        const __m512i u = _mm512_cvtepu16_epi32(raw);
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x80));
        const __mmask16 stop = ascii_stops(u, ascii, s);
        const __m512i cell = _mm512_mask_mov_epi32(lookup16(index, u, (__mmask16)~ascii), ascii, u);
        const __mmask16 valid =
            (ascii & (__mmask16)~stop) |
            ((__mmask16)~ascii & _mm512_cmpneq_epi32_mask(cell, _mm512_setzero_si512()));
        // Tested first, so the next block's loads need not wait for the
        // lookups; the input moves on once the block is done.
        if (valid == 0xFFFF) {
            put16(c, cell, 16, ascii, half == 1 ? 64 : 0);
            continue;
        }
        const unsigned k = (unsigned)__builtin_ctz(~(unsigned)valid);
        put16(c, cell, k, ascii, 32 * (size_t)half + 2 * (size_t)k);
        return false;
    }
    return true;
}

// Blocks while the input and room hold one, else one character at a time;
// after a block that stopped short, characters one at a time until the next
// is ASCII again.
template <class Isa, class Reader, class Index>
inline void drive(cursor &c, const Index &index, const stops &s) {
    constexpr size_t block_in = Isa::in_bytes(Reader::UNIT);
    constexpr size_t block_out = Isa::out_bytes(Reader::UNIT);
    for (;;) {
        if (c.inleft >= block_in && c.outleft >= block_out) {
            if (block(Isa{}, Reader{}, c, index, s)) continue;
        }
        do {
            if (c.inleft == 0 || c.outleft == 0) return;
            if (!Reader::one(c, index, s)) return;
        } while (!Reader::ascii_next(c));
    }
}

// A kernel entry: the stops of the call, the source word's order, the loop.
template <class Isa, class Index>
inline void run(const Index &index, bool sixteen, const iconv_state *st, const unsigned char **in,
                size_t *inleft, unsigned char **out, size_t *outleft) {
    stops s;
    if (!call_stops(st, &s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if (!sixteen) {
        drive<Isa, utf8>(c, index, s);
    } else {
        // A word without an order is assigned by the loop's first read.
        if (st->from_enc_udata == NULL) return;
        const uint32_t word = *(const uint32_t *)st->from_enc_udata;
        if ((word & UCS_ORDER_FIELD) == 0) return;
        if (word & UCS_ENDIAN_FIELD)
            drive<Isa, utf16<true>>(c, index, s);
        else
            drive<Isa, utf16<false>>(c, index, s);
    }
    *in = c.in;
    *inleft = c.inleft;
    *out = c.out;
    *outleft = c.outleft;
}

// The CPU and the OS run the AVX-512 variant: F, BW, VL, VBMI and VBMI2
// with BMI1/2 and POPCNT, and the opmask and 512-bit state saved. Resolvers run while the loader
// relocates the module, before any sanitizer or coverage runtime is ready.
#if defined(__clang__)
#define ICV_U2K_RESOLVER __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define ICV_U2K_RESOLVER __attribute__((no_sanitize("address", "undefined")))
#endif

ICV_U2K_RESOLVER inline bool cpu_runs_avx512_variant() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1)) return false; // OSXSAVE
    const unsigned c0 = c;
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    if ((xlo & 0xE6u) != 0xE6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const unsigned need = (1u << 3) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31);
    const unsigned vbmi = (1u << 1) | (1u << 6);                         // VBMI, VBMI2
    return (b & need) == need && (c & vbmi) == vbmi && ((c0 >> 23) & 1); // and POPCNT
}

} // namespace u2k

// The two variants of one kernel, its resolver and its two entry points.
// Not static: an ifunc must name a defined function; the version script
// keeps the names local to the module.
#define ICV_U2K_KERNEL(name, index, sixteen)                                                       \
    namespace {                                                                                    \
    __attribute__((flatten)) void name##_sse2(const iconv_state *st, const unsigned char **in,     \
                                              size_t *inleft, unsigned char **out,                 \
                                              size_t *outleft) {                                   \
        u2k::run<u2k::sse2>(index, sixteen, st, in, inleft, out, outleft);                         \
    }                                                                                              \
    ICV_U2K_AVX512                                                                                 \
    __attribute__((flatten)) void name##_avx512(const iconv_state *st, const unsigned char **in,   \
                                                size_t *inleft, unsigned char **out,               \
                                                size_t *outleft) {                                 \
        u2k::run<u2k::avx512>(index, sixteen, st, in, inleft, out, outleft);                       \
    }                                                                                              \
    }                                                                                              \
    extern "C" ICV_U2K_RESOLVER icv_fast_kernel_fn name##_resolve() {                              \
        return u2k::cpu_runs_avx512_variant() ? name##_avx512 : name##_sse2;                       \
    }                                                                                              \
    extern "C" void name(const iconv_state *st, const unsigned char **in, size_t *inleft,          \
                         unsigned char **out, size_t *outleft)                                     \
        __attribute__((ifunc(#name "_resolve")));                                                  \
    extern "C" void name##_baseline(const iconv_state *st, const unsigned char **in,               \
                                    size_t *inleft, unsigned char **out, size_t *outleft) {        \
        name##_sse2(st, in, inleft, out, outleft);                                                 \
    }

#endif
