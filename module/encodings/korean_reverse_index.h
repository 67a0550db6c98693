// Direct reverse indices (code point -> EUC-KR or CP949 cell) over the Basic
// Multilingual Plane: a page number per 256 code points, and 256 cells per
// page that holds anything; page 0 of the cells is all empty, so every code
// point finds a slot with two loads and no search. Built at compile time
// from the committed tables (EUC-KR.cpp, CP949.cpp; EUC-KR's without its
// user-defined rows), hidden in the module: shared by the mappings and the
// Unicode -> Korean kernels.
#ifndef ICVKIT_KOREAN_REVERSE_INDEX_H
#define ICVKIT_KOREAN_REVERSE_INDEX_H

// Pages with at least one cell, plus the empty one. The builders check these
// counts against the tables, so a changed table stops the build.
#define EUCKR_REVERSE_BLOCKS 146u
#define CP949_REVERSE_BLOCKS 146u

template <unsigned Blocks> struct korean_reverse_index_t {
    // Code point >> 8 -> block; block 0 holds no cell.
    unsigned char page[256];
    // [block][code point & 0xFF] -> the cell (0x01-0x7F one byte, else the
    // two bytes big-endian); 0 = no cell (U+0000 is not in the index).
    unsigned short cell[Blocks][256];
    // The block of page 0xAC when the Hangul syllables' pages 0xAC-0xD7 have
    // consecutive blocks (one lookup finds a syllable's cell), else 0.
    unsigned short hangul_block;

    // The cell of cp, or 0.
    constexpr unsigned lookup(unsigned cp) const {
        if (cp > 0xFFFF) return 0;
        const unsigned b = page[cp >> 8];
        return b < Blocks ? cell[b][cp & 0xFF] : 0;
    }
};

typedef korean_reverse_index_t<EUCKR_REVERSE_BLOCKS> euckr_reverse_index_t;
typedef korean_reverse_index_t<CP949_REVERSE_BLOCKS> cp949_reverse_index_t;

extern "C" __attribute__((visibility("hidden"))) const euckr_reverse_index_t euckr_reverse_index;
extern "C" __attribute__((visibility("hidden"))) const cp949_reverse_index_t cp949_reverse_index;

// Not constexpr: reached while building an index, it stops the build.
inline void korean_reverse_index_mismatch() {}

// The index of a sorted (code point, cell) table, of the cells keep(cell)
// accepts. The ASCII range maps to itself, as both mappings do.
template <unsigned Blocks, typename Keep>
constexpr korean_reverse_index_t<Blocks> build_korean_reverse_index(const unsigned (*tbl)[2],
                                                                    unsigned len, Keep keep) {
    korean_reverse_index_t<Blocks> index{};
    unsigned used = 1;
    auto put = [&](unsigned cp, unsigned cell) {
        if (cp > 0xFFFF || cell == 0 || cell > 0xFFFF) return korean_reverse_index_mismatch();
        unsigned b = index.page[cp >> 8];
        if (b == 0) {
            if (used >= Blocks) return korean_reverse_index_mismatch();
            b = used++;
            index.page[cp >> 8] = (unsigned char)b;
        }
        // A code point met twice would make the result depend on the order.
        if (index.cell[b][cp & 0xFF] != 0) return korean_reverse_index_mismatch();
        index.cell[b][cp & 0xFF] = (unsigned short)cell;
    };
    for (unsigned cp = 1; cp < 0x80; cp++)
        put(cp, cp);
    for (unsigned i = 0; i < len; i++) {
        // Two-byte cells only, above ASCII, keys strictly rising.
        if (tbl[i][0] < 0x80 || tbl[i][1] < 0x8100 || (i > 0 && tbl[i][0] <= tbl[i - 1][0]))
            korean_reverse_index_mismatch();
        if (keep(tbl[i][1])) put(tbl[i][0], tbl[i][1]);
    }
    if (used != Blocks) korean_reverse_index_mismatch();
    const unsigned first = index.page[0xAC];
    bool consecutive = first != 0 && first + 0x2B < Blocks;
    for (unsigned p = 0xAC; p <= 0xD7 && consecutive; p++)
        consecutive = index.page[p] == first + (p - 0xAC);
    index.hangul_block = consecutive ? (unsigned short)first : 0;
    return index;
}

#endif
