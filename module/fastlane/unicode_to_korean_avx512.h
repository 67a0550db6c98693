// The AVX-512 variant of the Unicode -> Korean kernels (unicode_to_korean.h),
// for CPUs that run ICV_AVX512 (fastlane/cpu.h): the characters of 64 bytes
// of input per block, up to sixteen of them not ASCII, those decoded in
// lanes, their pages found by a byte permute and their cells gathered, then
// put in place of their bytes.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_AVX512_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_AVX512_H

#include "fastlane/unicode_to_korean.h"

namespace u2k {

// The instruction set, as a tag (as sse2 is): blocks of the characters of
// any kind in 64 bytes of input (UTF-8 bytes or 32 units), up to sixteen of
// them not ASCII; masked stores write only the characters converted.
struct avx512 {
    static constexpr size_t in_bytes(size_t) { return 64; }
    static constexpr size_t out_bytes(size_t) { return 64; }
};

// Byte j of a vector holds j.
ICV_AVX512 inline __m512i iota64() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                           45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                           27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                           9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The cells of up to sixteen code points in the low 16-bit lanes of cp (m:
// how many), each cell's two bytes in the order written (a one-byte cell in
// the second), in 32 bytes; 0 where the index has none. The page lookup is
// a byte permute of the 256-byte page table in four registers, and yields
// the slot in place of each lane's high byte (every block number is below
// 256). The cells are gathered, eight per gather (cheaper per lane
// than sixteen where gathers are microcoded): the page table is followed by
// the cells, so a dword read at any slot stays inside the index, and each
// cell is read as the high half of the dword that ends with it.
template <class Index>
ICV_AVX512 inline __m256i lookup16(const Index &index, __m512i cp, unsigned m) {
    static_assert(sizeof index.page == 256 && sizeof index.cell[0] == 512, "the index's layout");
    const __m512i t0 = _mm512_loadu_si512(index.page), t1 = _mm512_loadu_si512(index.page + 64),
                  t2 = _mm512_loadu_si512(index.page + 128),
                  t3 = _mm512_loadu_si512(index.page + 192);
    const __mmask64 upper = _mm512_movepi8_mask(cp);
    const __m512i block = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(t0, cp, t1),
                                                 _mm512_permutex2var_epi8(t2, cp, t3));
    const __m512i slot = _mm512_cvtepu16_epi32(
        _mm512_castsi512_si256(_mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, cp, block)));
    const void *base = (const unsigned char *)&index.cell[0][0] - 2;
    const __m256i g0 = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), 0xFF,
                                                    _mm512_castsi512_si256(slot), base, 2);
    __m256i g1 = _mm256_setzero_si256();
    if (m > 8)
        g1 = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), 0xFF,
                                          _mm512_extracti64x4_epi64(slot, 1), base, 2);
    // Lane j's cell is in bytes 4j+2 (low) and 4j+3 (high) of g0:g1.
    const __m512i order =
        _mm512_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 62, 63, 58, 59, 54, 55, 50, 51, 46, 47, 42, 43, 38, 39,
                        34, 35, 30, 31, 26, 27, 22, 23, 18, 19, 14, 15, 10, 11, 6, 7, 2, 3);
    return _mm512_castsi512_si256(
        _mm512_permutexvar_epi8(order, _mm512_inserti64x4(_mm512_castsi256_si512(g0), g1, 1)));
}

// A block read ahead: its output compressed, to be written once its
// lookups are known to have found every cell. While they have, it takes
// `taken` bytes of input and writes n bytes; else (bad: the lanes looked up
// that found none) only the characters before the first such one, whose
// input position is the matching bit of `looked`; `keep` marks the input
// bytes that give output.
struct ahead {
    __m512i out;
    uint64_t keep, looked; // looked: the input positions of the lanes looked up
    unsigned taken, n;
    __mmask16 bad;
    bool more; // blocks may follow: it ended at no stop and no other byte
};

// UTF-8: a run of ASCII goes 64 bytes at a time; otherwise the characters
// of the 64 bytes that are ASCII or three-byte forms, up to the first other
// byte (a two- or four-byte form, a bad byte) and the 17th three-byte form,
// are converted in place: each form's cell takes the place of its first two
// bytes, and the bytes kept are compressed out. A stop ends the block
// before it.
template <bool Watch, class Index>
ICV_AVX512 inline void read_block(utf8, const unsigned char *in, const Index &index, const stops &s,
                                  ahead &a) {
    const __m512i v = _mm512_loadu_si512(in);
    const uint64_t high = _mm512_movepi8_mask(v);
    const uint64_t stop =
        Watch ? ~high & _mm512_movepi8_mask(_mm512_permutex2var_epi8(
                            _mm512_load_si512(s.table), v, _mm512_load_si512(s.table + 64)))
              : 0;
    a.bad = 0;
    a.looked = 0;
    if (high == 0) {
        const unsigned k = stop ? (unsigned)__builtin_ctzll(stop) : 64u;
        a.out = v;
        a.keep = _bzhi_u64(~0ull, k);
        a.taken = a.n = k;
        a.more = k == 64;
        return;
    }
    const uint64_t lead = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8((char)0xF0)),
                                                 _mm512_set1_epi8((char)0xE0));
    const uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8((char)0xC0)),
                                                 _mm512_set1_epi8((char)0x80));
    // The first byte out of place: another kind of byte, a stop, a trail
    // byte where none belongs or none where one does; the end of the window.
    const uint64_t bad = (high & ~lead & ~cont) | stop | (cont ^ ((lead << 1) | (lead << 2)));
    const unsigned end = bad ? (unsigned)__builtin_ctzll(bad) : 64u;
    // Characters that end before it (contiguous from in), those from the
    // 17th three-byte form on left to the next block.
    uint64_t ascii = ~high & _bzhi_u64(~0ull, end);
    uint64_t forms = lead & _bzhi_u64(~0ull, end < 2 ? 0 : end - 2);
    const uint64_t before = _pdep_u64(1ull << 16, forms) - 1;
    ascii &= before;
    forms &= before;
    const uint64_t starts = ascii | forms;
    if (starts == 0) {
        a.keep = 0;
        a.taken = a.n = 0;
        a.more = false;
        return;
    }
    const unsigned m = (unsigned)__builtin_popcountll(forms);
    const __m512i iota = iota64();
    const __m512i twice = _mm512_set_epi8(
        31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 21, 21, 20,
        20, 19, 19, 18, 18, 17, 17, 16, 16, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8,
        8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    // Lane j: the start of form j in both bytes; then its first byte high
    // and second low; its third low.
    const __m512i at = _mm512_permutexvar_epi8(twice, _mm512_maskz_compress_epi8(forms, iota));
    const __m512i b01 = _mm512_permutexvar_epi8(_mm512_add_epi16(at, _mm512_set1_epi16(1)), v);
    const __m512i b2 = _mm512_permutexvar_epi8(_mm512_add_epi8(at, _mm512_set1_epi8(2)), v);
    const __m512i six = _mm512_set1_epi16(0x3F);
    // (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)
    __m512i cp =
        _mm512_ternarylogic_epi32(_mm512_slli_epi16(b01, 4), _mm512_set1_epi16((short)0xF000),
                                  _mm512_slli_epi16(_mm512_and_si512(b01, six), 6), 0xEA);
    cp = _mm512_ternarylogic_epi32(cp, b2, six, 0xF8);
    const __m256i cells = lookup16(index, cp, m);
    // Overlong forms go to the loop; surrogates and the mark have no cell.
    const __mmask16 found =
        _mm256_test_epi16_mask(cells, cells) &
        _mm256_cmpge_epu16_mask(_mm512_castsi512_si256(cp), _mm256_set1_epi16(0x800));
    a.bad = _kandn_mask16(found, (__mmask16)_bzhi_u32(~0u, m));
    const uint64_t pairs = forms | (forms << 1);
    a.keep = ascii | pairs;
    a.looked = forms;
    a.out = _mm512_maskz_compress_epi8(
        a.keep, _mm512_mask_expand_epi8(v, pairs, _mm512_castsi256_si512(cells)));
    a.n = (unsigned)__builtin_popcountll(a.keep);
    const unsigned last = 63u - (unsigned)__builtin_clzll(starts);
    a.taken = last + ((forms >> last) & 1 ? 3 : 1);
    a.more = true;
}

// Writes a block read ahead; false when it stopped short of `taken` at a
// character without a cell.
ICV_AVX512 inline bool put_block(cursor &c, const ahead &a) {
    size_t in_bytes = a.taken;
    unsigned n = a.n;
    if (a.bad != 0) {
        in_bytes = (size_t)__builtin_ctzll(_pdep_u64(1ull << __builtin_ctz(a.bad), a.looked));
        n = (unsigned)__builtin_popcountll(a.keep & _bzhi_u64(~0ull, (unsigned)in_bytes));
    }
    _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, n), a.out);
    c.advance(in_bytes, n);
    return a.bad == 0;
}

// Writes the bytes of w that `keep` marks, in order, and moves on by
// in_bytes.
ICV_AVX512 inline void put_kept(cursor &c, __m512i w, uint64_t keep, size_t in_bytes) {
    const unsigned n = (unsigned)__builtin_popcountll(keep);
    _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, n), _mm512_maskz_compress_epi8(keep, w));
    c.advance(in_bytes, n);
}

// 64 ASCII units per step while the input and room hold them: a unit's
// byte in the order of the source is all it holds, picked from both vectors
// by one permute. A first step up to the next 64-byte line of output keeps
// the stores within lines (a store across two measures slower).
template <bool Little> ICV_AVX512 inline void ascii_run(cursor &c) {
    const __m512i not_ascii = _mm512_set1_epi16(Little ? (short)0xFF80 : (short)0x80FF);
    const __m512i iota = iota64();
    // Byte 2j (little-endian) or 2j + 1 of a:b, bit 6 of the index choosing b.
    const __m512i pick =
        _mm512_add_epi8(_mm512_add_epi8(iota, iota), _mm512_set1_epi8(Little ? 0 : 1));
    const unsigned mis = (unsigned)((uintptr_t)c.out & 63);
    if (mis != 0 && c.inleft >= 128 && c.outleft >= 64) {
        const unsigned k = 64 - mis;
        const __m512i a = _mm512_loadu_si512(c.in), b = _mm512_loadu_si512(c.in + 64);
        const uint64_t other = (uint64_t)_mm512_test_epi16_mask(a, not_ascii) |
                               (uint64_t)_mm512_test_epi16_mask(b, not_ascii) << 32;
        if (other & _bzhi_u64(~0ull, k)) return;
        _mm512_mask_storeu_epi8(c.out, _bzhi_u64(~0ull, k), _mm512_permutex2var_epi8(a, pick, b));
        c.advance(2 * (size_t)k, k);
    }
    while (c.inleft >= 128 && c.outleft >= 64) {
        const __m512i a = _mm512_loadu_si512(c.in), b = _mm512_loadu_si512(c.in + 64);
        if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), not_ascii) != 0) return;
        _mm512_storeu_si512(c.out, _mm512_permutex2var_epi8(a, pick, b));
        c.advance(128, 64);
    }
}

// Thirty-two units up to the 17th that is no ASCII one, converted in place
// as UTF-8 forms are: an ASCII unit keeps its low byte, any other takes its
// cell.
template <bool Watch, bool Little, class Index>
ICV_AVX512 inline bool block(avx512, utf16<Little>, cursor &c, const Index &index, const stops &s) {
    const __m512i raw = _mm512_loadu_si512(c.in);
    const __m512i u = Little ? raw : _mm512_shldi_epi16(raw, raw, 8);
    const uint32_t ascii = _mm512_cmplt_epu16_mask(u, _mm512_set1_epi16(0x80));
    const uint32_t stop =
        Watch
            ? ascii &
                  _mm512_test_epi16_mask(_mm512_permutex2var_epi8(_mm512_load_si512(s.table), u,
                                                                  _mm512_load_si512(s.table + 64)),
                                         _mm512_set1_epi16(0x80))
            : 0;
    if (ascii == 0xFFFFFFFFu && stop == 0) {
        // Nothing to look up: the low bytes, and while the input goes on in
        // ASCII (and no stop is watched for) 64 units per step.
        _mm256_storeu_si256((__m256i *)c.out, _mm512_cvtepi16_epi8(u));
        c.advance(64, 32);
        if constexpr (!Watch) ascii_run<Little>(c);
        return true;
    }
    const uint32_t over = _pdep_u32(1u << 16, ~ascii);
    const uint32_t other = ~ascii & (over - 1);
    const unsigned m = (unsigned)__builtin_popcount(other);
    const __m256i cells = lookup16(index, _mm512_maskz_compress_epi16(other, u), m);
    const uint32_t valid = _mm256_test_epi16_mask(cells, cells);
    const uint64_t pairs = _pdep_u64(other, 0x5555555555555555ull) * 3;
    const uint64_t low = _pdep_u64(ascii, Little ? 0x5555555555555555ull : 0xAAAAAAAAAAAAAAAAull);
    const __m512i w = _mm512_mask_expand_epi8(raw, pairs, _mm512_castsi256_si512(cells));
    // Tested first, so the next block's loads need not wait for the lookups.
    const uint32_t all = _bzhi_u32(~0u, m), stopped = stop & (over - 1);
    if (stopped == 0 && (valid & all) == all) {
        const unsigned taken = over ? (unsigned)__builtin_ctz(over) : 32u;
        put_kept(c, w, (low | pairs) & _bzhi_u64(~0ull, 2 * taken), 2 * (size_t)taken);
        return true;
    }
    const uint32_t failed = stopped | _pdep_u32(~valid & all, other);
    const unsigned k = (unsigned)__builtin_ctz(failed);
    put_kept(c, w, (low | pairs) & _bzhi_u64(~0ull, 2 * k), 2 * (size_t)k);
    return false;
}

// The AVX-512 blocks are read one ahead of their writing: a block's
// lookups are tested only after the next block's are under way, so the test
// seldom waits for them. A block is read while the input and room hold one
// after the block before it, taken whole; when that one stops short, the one
// read after it is dropped unwritten.
template <bool Watch, class Index>
ICV_AVX512 inline void drive(avx512, utf8, cursor &c, const Index &index, const stops &s) {
    for (;;) {
        ahead a, next;
        bool held = false;
        while (c.inleft - (held ? a.taken : 0) >= 64 && c.outleft - (held ? a.n : 0) >= 64) {
            if (held && !a.more) break;
            read_block<Watch>(utf8{}, c.in + (held ? a.taken : 0), index, s, next);
            if (held && !put_block(c, a)) {
                held = false;
                break;
            }
            a = next;
            held = true;
        }
        if (held) put_block(c, a);
        do {
            if (c.inleft == 0 || c.outleft == 0) return;
            if (!utf8::one(c, index, s)) return;
        } while (!utf8::ascii_next(c));
    }
}

// The variant's entry: the reverse index Index, a 16-bit source or UTF-8.
// Flattened, so that everything it runs is one function compiled for
// ICV_AVX512.
template <const auto &Index, bool Sixteen>
ICV_AVX512 __attribute__((flatten)) void run_avx512(const iconv_state *st, const unsigned char **in,
                                                    size_t *inleft, unsigned char **out,
                                                    size_t *outleft) {
    run<avx512>(Index, Sixteen, st, in, inleft, out, outleft);
}

} // namespace u2k

#endif
