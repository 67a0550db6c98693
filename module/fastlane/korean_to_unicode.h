// Bulk kernels Korean -> Unicode (see generic_iconv/fast_kernel.h), the part
// both variants share: a decoder (EUC-KR or CP949: lead and trail ranges over
// a direct index) and a writer (UTF-8, or 16- or 32-bit units in either
// order), the scalar lookup of a cell and the character-at-a-time path, which
// is all the 32-bit kernels have. The variants are
// in korean_to_unicode_sse2.h and korean_to_unicode_avx512.h; the two kernel
// objects (euckr_to_unicode.cpp, cp949_to_unicode.cpp) each instantiate them
// for one decoder with ICV_K2U_KERNELS.
//
// A kernel converts only characters that convert plainly (ASCII, NUL outside
// string mode, two-byte cells with a value in the direct index) while they
// fit whole, and stops before anything else so that the per-character loop
// handles it: bad or cut input, NUL in string mode, the first character of a
// restoring sequence when its flag is set, and every character while a 16-bit
// target's endianness word is not yet its own settled order. It leaves the
// pointers and counts exactly as that loop would and changes nothing else.
#ifndef ICVKIT_FASTLANE_KOREAN_TO_UNICODE_H
#define ICVKIT_FASTLANE_KOREAN_TO_UNICODE_H

#include <utility>

#include "encodings/ucs_common.h"
#include "fastlane/kernel_common.h"

namespace k2u {

using fastlane::cursor;
using stops = fastlane::stops<unsigned char>;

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

// 32-bit units, no mark, under the same word as the 16-bit writer; written
// one character at a time only (chars).
template <bool Little> struct u32_writer : u16_writer<Little> {
    static constexpr size_t MAX = 4;
    static size_t len(unsigned) { return 4; }
    static void put(unsigned char *o, unsigned v, size_t) { ucs_put_unit<4>(o, v, Little); }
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

// The value of a two-byte cell, 0 when the pair is outside the index or has
// none.
template <class D> inline unsigned cell_value(unsigned b0, unsigned b1) {
    const unsigned l = b0 - D::LEAD_FIRST, t = b1 - D::TRAIL_FIRST;
    return (l < D::LEADS && t < D::TRAILS) ? D::index()[l * D::TRAILS + t] : 0u;
}

// The index values of eight cells per group, in the 16-bit lanes of v, one
// vector per group: group g's k-th cell is at cells_g[k] in the index (an
// array, or 16-bit vector lanes; range checked by the caller). Scalar loads,
// which measure faster than gathers; the groups are built side by side, so
// that their chains of inserts overlap. Always inlined: built for the
// baseline, it would otherwise reach the AVX-512 blocks only in a late
// inlining pass, whose code measures slower there.
template <class... Cells> struct values8 {
    __m128i v[sizeof...(Cells)];

    __attribute__((always_inline)) values8(const unsigned short *index, const Cells &...cells) {
        load(index, std::index_sequence_for<Cells...>{}, cells...);
    }

  private:
    template <size_t... G>
    __attribute__((always_inline)) void load(const unsigned short *index, std::index_sequence<G...>,
                                             const Cells &...cells) {
        ((v[G] = _mm_cvtsi32_si128(index[cells[0]])), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[1]], 1)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[2]], 2)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[3]], 3)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[4]], 4)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[5]], 5)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[6]], 6)), ...);
        ((v[G] = _mm_insert_epi16(v[G], index[cells[7]], 7)), ...);
    }
};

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

// A kernel without vector blocks: every character through chars, which
// still saves the per-character loop's calls through the descriptors.
template <class D, class W>
void run_chars(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
               size_t *outleft) {
    stops s;
    if (!W::ready(st) || !fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    chars<D, W>(c, s, c.inleft);
    c.finish(in, inleft, out, outleft);
}

} // namespace k2u

// The seven kernels of decoder D, named <from>_<to> with `from` its key: five
// implementations (UTF-8, 16-bit units little- and big-endian, since UCS-2
// and UTF-16 write the BMP alike, and 32-bit units in either order, the same
// code in both variants).
#define ICV_K2U_KERNELS(from, D)                                                                   \
    ICV_FAST_IMPLEMENTATION(from##_utf8, (k2u::run_sse2<D, k2u::utf8_writer>),                     \
                            (k2u::run_avx512<D, k2u::utf8_writer>))                                \
    ICV_FAST_IMPLEMENTATION(from##_units_le, (k2u::run_sse2<D, k2u::u16_writer<true>>),            \
                            (k2u::run_avx512<D, k2u::u16_writer<true>>))                           \
    ICV_FAST_IMPLEMENTATION(from##_units_be, (k2u::run_sse2<D, k2u::u16_writer<false>>),           \
                            (k2u::run_avx512<D, k2u::u16_writer<false>>))                          \
    ICV_FAST_IMPLEMENTATION(from##_units32_le, (k2u::run_chars<D, k2u::u32_writer<true>>),         \
                            (k2u::run_chars<D, k2u::u32_writer<true>>))                            \
    ICV_FAST_IMPLEMENTATION(from##_units32_be, (k2u::run_chars<D, k2u::u32_writer<false>>),        \
                            (k2u::run_chars<D, k2u::u32_writer<false>>))                           \
    ICV_FAST_PAIR(from##_utf8, from##_utf8)                                                        \
    ICV_FAST_PAIR(from##_ucs2le, from##_units_le)                                                  \
    ICV_FAST_PAIR(from##_utf16le, from##_units_le)                                                 \
    ICV_FAST_PAIR(from##_ucs2be, from##_units_be)                                                  \
    ICV_FAST_PAIR(from##_utf16be, from##_units_be)                                                 \
    ICV_FAST_PAIR(from##_utf32le, from##_units32_le)                                               \
    ICV_FAST_PAIR(from##_utf32be, from##_units32_be)

#endif
