// Bulk kernels Unicode -> EUC-KR and Unicode -> CP949 (see
// generic_iconv/fast_kernel.h), the part both variants share: a Unicode
// reader (UTF-8, or 16-bit units in the order of the source's endianness
// word, which serves UCS-2 and UTF-16 alike) and a Korean encoder (a direct
// reverse index), the character-at-a-time path and the loop of blocks. The
// variants are in unicode_to_korean_sse2.h and unicode_to_korean_avx512.h;
// the two kernel objects (unicode_to_euckr.cpp, unicode_to_cp949.cpp) each
// instantiate them for one reverse index with ICV_U2K_KERNELS.
//
// A kernel converts only characters that convert plainly and fit whole, and
// stops before anything else: an illegal or cut sequence, a character
// without a cell (a surrogate, a character beyond the BMP or the encoder's
// repertoire), a byte-order mark, NUL in string mode, and, under a restoring
// flag, the first character of that flag's prefix ('I', 'N'). A 16-bit
// source whose word has no order yet is left to the loop, whose first read
// assigns it.
#ifndef ICVKIT_FASTLANE_UNICODE_TO_KOREAN_H
#define ICVKIT_FASTLANE_UNICODE_TO_KOREAN_H

#include "encodings/korean_reverse_index.h"
#include "encodings/ucs_common.h"
#include "fastlane/kernel_common.h"

namespace u2k {

using fastlane::cursor;
using stops = fastlane::stops<unsigned>;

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

// Blocks while the input and room hold one, else one character at a time;
// after a block that stopped short, characters one at a time until the next
// is ASCII again.
template <bool Watch, class Isa, class Reader, class Index>
inline void drive(Isa, Reader, cursor &c, const Index &index, const stops &s) {
    constexpr size_t block_in = Isa::in_bytes(Reader::UNIT);
    constexpr size_t block_out = Isa::out_bytes(Reader::UNIT);
    for (;;) {
        if (c.inleft >= block_in && c.outleft >= block_out) {
            if (block<Watch>(Isa{}, Reader{}, c, index, s)) continue;
        }
        do {
            if (c.inleft == 0 || c.outleft == 0) return;
            if (!Reader::one(c, index, s)) return;
        } while (!Reader::ascii_next(c));
    }
}

// The blocks without stops to watch (no string mode, no restoring flag: the
// common case) are built apart, without the tests.
template <class Isa, class Reader, class Index>
inline void drive_for(cursor &c, const Index &index, stops &s) {
    if (s.any()) {
        s.fill_table();
        drive<true>(Isa{}, Reader{}, c, index, s);
    } else {
        drive<false>(Isa{}, Reader{}, c, index, s);
    }
}

// A kernel entry: the stops of the call, the source word's order, the loop.
template <class Isa, class Index>
inline void run(const Index &index, bool sixteen, const iconv_state *st, const unsigned char **in,
                size_t *inleft, unsigned char **out, size_t *outleft) {
    stops s;
    if (!fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if (!sixteen) {
        drive_for<Isa, utf8>(c, index, s);
    } else {
        // A word without an order is assigned by the loop's first read.
        if (st->from_enc_udata == NULL) return;
        const uint32_t word = *(const uint32_t *)st->from_enc_udata;
        if ((word & UCS_ORDER_FIELD) == 0) return;
        if (word & UCS_ENDIAN_FIELD)
            drive_for<Isa, utf16<true>>(c, index, s);
        else
            drive_for<Isa, utf16<false>>(c, index, s);
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace u2k

// The kernels of one reverse index, named <from>_<to> with `to` its key: two
// implementations (UTF-8, and 16-bit units, whose order the source's word
// gives at each call), the second serving UCS-2 and UTF-16 in either order,
// the order fixed or read from a mark.
#define ICV_U2K_KERNELS(to, index)                                                                 \
    ICV_FAST_IMPLEMENTATION(utf8_##to, (u2k::run_sse2<index, false>),                              \
                            (u2k::run_avx512<index, false>))                                       \
    ICV_FAST_IMPLEMENTATION(units_##to, (u2k::run_sse2<index, true>),                              \
                            (u2k::run_avx512<index, true>))                                        \
    ICV_FAST_PAIR(utf8_##to, utf8_##to)                                                            \
    ICV_FAST_PAIR(ucs2le_##to, units_##to)                                                         \
    ICV_FAST_PAIR(ucs2be_##to, units_##to)                                                         \
    ICV_FAST_PAIR(utf16le_##to, units_##to)                                                        \
    ICV_FAST_PAIR(utf16be_##to, units_##to)                                                        \
    ICV_FAST_PAIR(utf16_##to, units_##to)                                                          \
    ICV_FAST_PAIR(ucs2_##to, units_##to)

#endif
