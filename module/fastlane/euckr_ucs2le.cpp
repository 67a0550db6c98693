// Bulk kernel EUC-KR -> UCS-2LE. It converts only characters that convert
// plainly (ASCII, NUL outside string mode, and two-byte characters with a
// value in the direct index) while they fit whole, and stops before anything
// else so that the per-character loop handles it. It leaves the pointers
// and counts exactly as that loop would and changes nothing else.
//
// Two variants: SSE2 (the x86-64 baseline) and AVX-512 (BW, VL, VBMI2 with
// BMI1/2), chosen once by an ifunc resolver at load time; the module keeps
// no mutable state of its own. The baseline variant is also reachable by
// name, so a module can be built that always takes it.

// GCC 12's AVX-512 intrinsics start from self-initialised "undefined"
// vectors, which -Wmaybe-uninitialized reports once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cpuid.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "encodings/euckr_index.h"
#include "encodings/ucs_common.h"
#include "fastlane/euckr_ucs2le.h"

namespace {

constexpr unsigned SIDE = EUCKR_INDEX_SIDE;
constexpr unsigned FIRST = EUCKR_INDEX_FIRST;
// OR-ed into an ASCII value so that NUL is not taken for "no value" outside
// string mode.
constexpr unsigned NUL_PLAIN = 0x10000;

struct cursor {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;
};

// Only a target word that already gives plain little-endian units without a
// mark is written here; an unassigned one is left to the writer, whose first
// character assigns it (the next cycle's kernel call then goes on).
inline bool target_word_ready(const iconv_state *st) {
    const uint32_t word = *(const uint32_t *)st->to_enc_udata;
    return (word & UCS_ORDER_FIELD) && (word & UCS_ENDIAN_FIELD) && (word & UCS_MARK_FIELD);
}

inline void finish(const cursor &c, const unsigned char **in, size_t *inleft, unsigned char **out,
                   size_t *outleft) {
    *in = c.in;
    *inleft = c.inleft;
    *out = c.out;
    *outleft = c.outleft;
}

// One character at p with at least two bytes readable and two bytes of room:
// writes it and returns its length, or returns 0 for a character left to the
// loop. Branch-light: both readings are computed and one is selected.
inline size_t one_char(const unsigned char *p, unsigned char *o, unsigned nul_plain) {
    const unsigned b0 = p[0], b1 = p[1];
    const unsigned l = b0 - FIRST, t = b1 - FIRST;
    const bool pair_ok = (l < SIDE) & (t < SIDE);
    const unsigned v = euckr_dbcs_index.v[pair_ok ? l * SIDE + t : 0];
    const bool two = b0 >= 0x80;
    const unsigned val = two ? (pair_ok ? v : 0) : (b0 | nul_plain);
    if (val == 0) return 0;
    o[0] = (unsigned char)val;
    o[1] = (unsigned char)(val >> 8);
    return 1 + (size_t)two;
}

// Characters one at a time through the next `budget` input bytes (a
// character may end one byte past it). False when it met a character it
// leaves to the loop.
inline bool chars(cursor &c, unsigned nul_plain, size_t budget) {
    const unsigned char *end = c.in + (budget < c.inleft ? budget : c.inleft);
    while (c.in < end && c.outleft >= 2) {
        size_t n;
        if (c.inleft >= 2) {
            n = one_char(c.in, c.out, nul_plain);
        } else {
            const unsigned b0 = c.in[0];
            n = (b0 < 0x80 && (b0 | nul_plain) != 0) ? 1 : 0;
            if (n) {
                c.out[0] = (unsigned char)b0;
                c.out[1] = 0;
            }
        }
        if (n == 0) return false;
        c.in += n;
        c.inleft -= n;
        c.out += 2;
        c.outleft -= 2;
    }
    return true;
}

void run_sse2(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
              size_t *outleft) {
    if (!target_word_ready(st)) return;
    const bool strmode = st->via_iconvstr != 0;
    const unsigned nul_plain = strmode ? 0 : NUL_PLAIN;
    cursor c{*in, *inleft, *out, *outleft};

    const __m128i zero = _mm_setzero_si128();
    // Bytes equal to the probe stop the ASCII lane: NUL in string mode;
    // otherwise 0x80, which the high-bit test catches anyway.
    const __m128i probe = _mm_set1_epi8(strmode ? 0 : (char)0x80);
    const __m128i first = _mm_set1_epi8((char)FIRST);
    const __m128i side_max = _mm_set1_epi8((char)(SIDE - 1));
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    const __m128i side = _mm_set1_epi16((short)SIDE);
    const unsigned short *const index = euckr_dbcs_index.v;

    while (c.inleft >= 16 && c.outleft >= 32) {
        const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
        const int high = _mm_movemask_epi8(v);
        if ((high | _mm_movemask_epi8(_mm_cmpeq_epi8(v, probe))) == 0) {
            _mm_storeu_si128((__m128i *)c.out, _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128((__m128i *)(c.out + 16), _mm_unpackhi_epi8(v, zero));
            c.in += 16;
            c.inleft -= 16;
            c.out += 32;
            c.outleft -= 32;
            continue;
        }
        if (high == 0xFFFF) {
            // Sixteen bytes from 0x80 at a character boundary: eight pairs.
            const __m128i x = _mm_sub_epi8(v, first);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, side_max), x)) == 0xFFFF) {
                const __m128i cell = _mm_add_epi16(
                    _mm_mullo_epi16(_mm_and_si128(x, low_byte), side), _mm_srli_epi16(x, 8));
                __m128i u = _mm_cvtsi32_si128(index[_mm_extract_epi16(cell, 0)]);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 1)], 1);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 2)], 2);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 3)], 3);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 4)], 4);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 5)], 5);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 6)], 6);
                u = _mm_insert_epi16(u, index[_mm_extract_epi16(cell, 7)], 7);
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)) == 0) {
                    _mm_storeu_si128((__m128i *)c.out, u);
                    c.in += 16;
                    c.inleft -= 16;
                    c.out += 16;
                    c.outleft -= 16;
                    continue;
                }
            }
        }
        if (!chars(c, nul_plain, 16)) goto done;
    }
    chars(c, nul_plain, c.inleft);
done:
    finish(c, in, inleft, out, outleft);
}

#define ICV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))

// Up to 32 character starts at c.in (c.inleft > 0, c.outleft >= 2). Masked
// loads keep every read inside the input; the masked store writes only the
// characters accepted. False when it stopped before a character it leaves to
// the loop (or accepted nothing).
ICV_AVX512 inline bool block32(cursor &c, bool strmode) {
    const unsigned short *const index = euckr_dbcs_index.v;
    const __mmask32 have = _bzhi_u32(~0u, c.inleft < 32 ? (unsigned)c.inleft : 32u);
    const __mmask32 have_next = _bzhi_u32(~0u, c.inleft - 1 < 32 ? (unsigned)c.inleft - 1 : 32u);
    const __m256i v0 = _mm256_maskz_loadu_epi8(have, c.in);
    const __m256i v1 = _mm256_maskz_loadu_epi8(have_next, c.in + 1); // byte p+1 at p

    // Bytes from 0x80 come in pairs from the start of each run of them: the
    // second, fourth, ... byte of a run is a trail byte. A carry through the
    // runs that start at an even position tells them from the odd ones.
    const uint64_t high = (uint32_t)_mm256_movepi8_mask(v0);
    const uint64_t run_start = high & ~(high << 1);
    const uint64_t odd_runs = (high + (run_start & 0x55555555u)) & high;
    const uint32_t trail =
        (uint32_t)(((high & ~odd_runs) & 0xAAAAAAAAu) | (odd_runs & 0x55555555u));
    const uint32_t starts = have & ~trail;
    const uint32_t lead = (uint32_t)high & ~trail;

    // Lead and trail in A1..FE; a missing trail byte loads as 0 and fails.
    const __m256i first = _mm256_set1_epi8((char)FIRST);
    const __m256i side_max = _mm256_set1_epi8((char)(SIDE - 1));
    const __m256i x0 = _mm256_sub_epi8(v0, first);
    const __m256i x1 = _mm256_sub_epi8(v1, first);
    const uint32_t in_range = _mm256_cmple_epu8_mask(x0, side_max);
    const uint32_t lead_ok = lead & in_range & _mm256_cmple_epu8_mask(x1, side_max);
    uint32_t bad = lead & ~lead_ok;
    if (strmode) bad |= _mm256_cmpeq_epi8_mask(v0, _mm256_setzero_si256()) & have;

    if (((uint32_t)high & in_range) == ~0u && c.outleft >= 32) {
        // Thirty-two bytes from 0x80, all in A1..FE: sixteen pairs in place.
        const __m256i cells = _mm256_maddubs_epi16(x0, _mm256_set1_epi16(0x015E)); // 94, 1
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
        const __m256i units = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        if (_mm256_cmpeq_epi16_mask(units, _mm256_setzero_si256()) == 0) {
            _mm256_storeu_si256((__m256i *)c.out, units);
            c.in += 32;
            c.inleft -= 32;
            c.out += 32;
            c.outleft -= 32;
            return true;
        }
    }

    // Every start before the first one left to the loop, as far as room goes.
    uint32_t accept = starts & ((bad & (0u - bad)) - 1u);
    unsigned k = (unsigned)_mm_popcnt_u32(accept);
    const size_t room = c.outleft / 2;
    if (k > room) {
        accept = _pdep_u32(_bzhi_u32(~0u, (unsigned)room), accept);
        k = (unsigned)room;
    }
    if (k == 0) return false;

    // Index cells of the accepted characters, packed in output order. The
    // lookups are scalar loads (gathers are slower on common cores) written
    // straight to their output slots; ASCII slots follow in one masked store.
    const __m512i cell = _mm512_add_epi16(
        _mm512_mullo_epi16(_mm512_cvtepu8_epi16(x0), _mm512_set1_epi16((short)SIDE)),
        _mm512_cvtepu8_epi16(x1));
    alignas(64) unsigned short cells[32];
    _mm512_store_si512(cells, _mm512_maskz_compress_epi16(accept, cell));
    const uint32_t packed_leads = _pext_u32(lead, accept);
    uint32_t todo = packed_leads;
    while (todo) {
        const unsigned j = (unsigned)__builtin_ctz(todo);
        todo &= todo - 1;
        const unsigned short u = index[cells[j]];
        if (u == 0) {
            // No value: stop before this character.
            k = j;
            accept &= _pdep_u32(_bzhi_u32(~0u, j), accept);
            bad = 1;
            break;
        }
        memcpy(c.out + 2 * j, &u, 2);
    }
    if (k == 0) return false;
    _mm512_mask_storeu_epi16(c.out, _bzhi_u32(~0u, k) & ~packed_leads,
                             _mm512_maskz_compress_epi16(accept, _mm512_cvtepu8_epi16(v0)));
    const unsigned q = 31u - (unsigned)__builtin_clz(accept);
    const size_t used = q + 1 + ((lead >> q) & 1u);
    c.in += used;
    c.inleft -= used;
    c.out += 2 * (size_t)k;
    c.outleft -= 2 * (size_t)k;
    return bad == 0;
}

ICV_AVX512 void run_avx512(const iconv_state *st, const unsigned char **in, size_t *inleft,
                           unsigned char **out, size_t *outleft) {
    if (!target_word_ready(st)) return;
    const bool strmode = st->via_iconvstr != 0;
    cursor c{*in, *inleft, *out, *outleft};
    const __m512i probe = _mm512_set1_epi8(strmode ? 0 : (char)0x80);

    while (c.inleft != 0 && c.outleft >= 2) {
        if (c.inleft >= 64 && c.outleft >= 128) {
            const __m512i v = _mm512_loadu_si512(c.in);
            if ((_mm512_movepi8_mask(v) | _mm512_cmpeq_epi8_mask(v, probe)) == 0) {
                _mm512_storeu_si512(c.out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
                _mm512_storeu_si512(c.out + 64,
                                    _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
                c.in += 64;
                c.inleft -= 64;
                c.out += 128;
                c.outleft -= 128;
                continue;
            }
        }
        if (!block32(c, strmode)) break;
    }
    finish(c, in, inleft, out, outleft);
}

} // namespace

// The resolver runs while the loader relocates the module, before any
// sanitizer or coverage runtime is ready: it must not be instrumented.
#if defined(__clang__)
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined")))
#endif

extern "C" {

ICV_RESOLVER_ATTRS static bool cpu_runs_avx512_variant() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool osxsave = (c >> 27) & 1, popcnt = (c >> 23) & 1;
    if (!osxsave || !popcnt) return false;
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    // The OS saves SSE, AVX, the opmask registers and all 512-bit state.
    if ((xlo & 0xE6u) != 0xE6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool bmi1 = (b >> 3) & 1, bmi2 = (b >> 8) & 1, f = (b >> 16) & 1, bw = (b >> 30) & 1,
               vl = (b >> 31) & 1, vbmi2 = (c >> 6) & 1;
    return bmi1 && bmi2 && f && bw && vl && vbmi2;
}

// Not static: an ifunc must name a defined function; the version script
// keeps the name local to the module.
ICV_RESOLVER_ATTRS icv_fast_kernel_fn icv_resolve_euckr_ucs2le() {
    return cpu_runs_avx512_variant() ? run_avx512 : run_sse2;
}

void icv_fast_euckr_ucs2le(const iconv_state *st, const unsigned char **in, size_t *inleft,
                           unsigned char **out, size_t *outleft)
    __attribute__((ifunc("icv_resolve_euckr_ucs2le")));

void icv_fast_euckr_ucs2le_baseline(const iconv_state *st, const unsigned char **in, size_t *inleft,
                                    unsigned char **out, size_t *outleft) {
    run_sse2(st, in, inleft, out, outleft);
}
}
