// The template behind the Unicode -> Korean kernels (unicode_to_korean.h).
// Include it from unicode_euckr.cpp and unicode_cp949.cpp only: each
// instantiates it with its encoding's reverse index.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_IMPL_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_IMPL_H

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

struct sse2 {
    // Input bytes a block takes (it writes one byte per unit).
    static constexpr size_t in_bytes(size_t unit) { return 16 * unit; }

    template <class Reader> static bool block(cursor &c, const stops &s);
};

template <> inline bool sse2::block<utf8>(cursor &c, const stops &s) {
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

template <bool Little> inline bool sse2_utf16_block(cursor &c, const stops &s) {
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

template <> inline bool sse2::block<utf16<true>>(cursor &c, const stops &s) {
    return sse2_utf16_block<true>(c, s);
}
template <> inline bool sse2::block<utf16<false>>(cursor &c, const stops &s) {
    return sse2_utf16_block<false>(c, s);
}

#define ICV_U2K_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2")))

// AVX-512 blocks: 64 UTF-8 bytes or 32 units; the masked store writes only
// the characters converted.
struct avx512 {
    static constexpr size_t in_bytes(size_t) { return 64; }

    template <class Reader> static bool block(cursor &c, const stops &s);
};

template <> ICV_U2K_AVX512 inline bool avx512::block<utf8>(cursor &c, const stops &s) {
    const __m512i v = _mm512_loadu_si512(c.in);
    const uint64_t bad = _mm512_movepi8_mask(v) |
                         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.nul)) |
                         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.illegal)) |
                         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8((char)s.nonid));
    const unsigned k = bad ? (unsigned)__builtin_ctzll(bad) : 64u;
    _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, k), v);
    c.advance(k, k);
    return k == 64;
}

template <bool Little> ICV_U2K_AVX512 inline bool avx512_utf16_block(cursor &c, const stops &s) {
    __m512i v = _mm512_loadu_si512(c.in);
    if (!Little) v = _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8));
    const uint32_t bad = _mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(0x80)) |
                         _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16((short)s.nul)) |
                         _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16((short)s.illegal)) |
                         _mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16((short)s.nonid));
    const unsigned k = bad ? (unsigned)__builtin_ctz(bad) : 32u;
    _mm512_mask_cvtepi16_storeu_epi8(c.out, _bzhi_u32(~0u, k), v);
    c.advance(2 * (size_t)k, k);
    return k == 32;
}

template <> ICV_U2K_AVX512 inline bool avx512::block<utf16<true>>(cursor &c, const stops &s) {
    return avx512_utf16_block<true>(c, s);
}
template <> ICV_U2K_AVX512 inline bool avx512::block<utf16<false>>(cursor &c, const stops &s) {
    return avx512_utf16_block<false>(c, s);
}

// Blocks while the input and room hold one, else one character at a time;
// after a block that stopped short, characters one at a time until the next
// is ASCII again.
template <class Isa, class Reader, class Index>
inline void drive(cursor &c, const Index &index, const stops &s) {
    constexpr size_t block_in = Isa::in_bytes(Reader::UNIT);
    constexpr size_t block_out = block_in / Reader::UNIT;
    for (;;) {
        if (c.inleft >= block_in && c.outleft >= block_out) {
            if (Isa::template block<Reader>(c, s)) continue;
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

// The CPU and the OS run the AVX-512 variant: F, BW and VL with BMI1/2, and
// the opmask and 512-bit state saved. Resolvers run while the loader
// relocates the module, before any sanitizer or coverage runtime is ready.
#if defined(__clang__)
#define ICV_U2K_RESOLVER __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define ICV_U2K_RESOLVER __attribute__((no_sanitize("address", "undefined")))
#endif

ICV_U2K_RESOLVER inline bool cpu_has_avx512bw() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1)) return false; // OSXSAVE
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    if ((xlo & 0xE6u) != 0xE6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const unsigned need = (1u << 3) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31);
    return (b & need) == need;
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
        return u2k::cpu_has_avx512bw() ? name##_avx512 : name##_sse2;                              \
    }                                                                                              \
    extern "C" void name(const iconv_state *st, const unsigned char **in, size_t *inleft,          \
                         unsigned char **out, size_t *outleft)                                     \
        __attribute__((ifunc(#name "_resolve")));                                                  \
    extern "C" void name##_baseline(const iconv_state *st, const unsigned char **in,               \
                                    size_t *inleft, unsigned char **out, size_t *outleft) {        \
        name##_sse2(st, in, inleft, out, outleft);                                                 \
    }

#endif
