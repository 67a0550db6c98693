// EUC-KR (KS X 2901 packing of KS X 1001:1998): ASCII in single bytes
// 0x00-0x7F, two-byte characters with lead and trail bytes in 0xA1-0xFE.
// The inc is the character's bytes packed big-endian (0xB0A1 for B0 A1).
// Rows 0xC9 and 0xFE are user-defined and map by arithmetic onto U+F700 up;
// the five extra Hangul syllables 0xC9FA-0xC9FE come from the table.
#include <stdint.h>

#include "encodings/euckr_index.h"
#include "encodings/euckr_compose.h"
#include "encodings/korean_common.h"

#include "encodings/EUC-KR_table.inc"

static_assert(EUC2UNI_TBL_LEN == 8231, "the forward table holds KS X 1001 plus five syllables");

namespace {

constexpr unsigned int USER_DEFINED_BASE = 0xF700;
constexpr unsigned int USER_DEFINED_LAST = 0xF7BB;     // cell 187: 0xFEFE
constexpr unsigned int USER_DEFINED_SHADOWED = 0xF759; // cells 89-93: 0xC9FA-0xC9FE

// Not constexpr: reached while building, it stops the build of a table
// that is not the one this file was written for.
void table_not_as_expected() {}

constexpr euckr_dbcs_index_t build_dbcs_index() {
    euckr_dbcs_index_t index{};
    for (unsigned int t = 0; t < EUCKR_INDEX_SIDE; t++) {
        index.v[(0xC9 - EUCKR_INDEX_FIRST) * EUCKR_INDEX_SIDE + t] =
            (unsigned short)(USER_DEFINED_BASE + t);
        index.v[(0xFE - EUCKR_INDEX_FIRST) * EUCKR_INDEX_SIDE + t] =
            (unsigned short)(USER_DEFINED_BASE + 94 + t);
    }
    // Table entries win: they put the five syllables over cells 0xC9FA-0xC9FE.
    for (unsigned int i = 0; i < EUC2UNI_TBL_LEN; i++) {
        const unsigned int inc = euc2uni_tbl[i][0];
        index.v[((inc >> 8) - EUCKR_INDEX_FIRST) * EUCKR_INDEX_SIDE +
                ((inc & 0xFF) - EUCKR_INDEX_FIRST)] = (unsigned short)euc2uni_tbl[i][1];
    }
    return index;
}

} // namespace

extern "C" constinit const euckr_dbcs_index_t euckr_dbcs_index = build_dbcs_index();

namespace {

constexpr bool is_user_defined_cell(unsigned cell) {
    return (cell >> 8) == 0xC9 || (cell >> 8) == 0xFE;
}

constexpr bool outside_user_rows(unsigned cell) {
    return !is_user_defined_cell(cell);
}

// The table's code points that are written to a user-defined cell: the five
// syllables of 0xC9FA-0xC9FE.
struct shadow_cells_t {
    unsigned cp[5];
    unsigned cell[5];
};

consteval shadow_cells_t build_shadow_cells() {
    shadow_cells_t s{};
    unsigned n = 0;
    for (unsigned i = 0; i < UNI2EUC_TBL_LEN; i++) {
        if (!is_user_defined_cell(uni2euc_tbl[i][1])) continue;
        if (n < 5) {
            s.cp[n] = uni2euc_tbl[i][0];
            s.cell[n] = uni2euc_tbl[i][1];
        }
        n++;
    }
    if (n != 5) table_not_as_expected();
    return s;
}

constexpr shadow_cells_t shadow_cells = build_shadow_cells();

// The user-defined cell of cp, or 0: U+F700-U+F7BB by arithmetic, except
// U+F759-U+F75D (cells 0xC9FA-0xC9FE read as five syllables, so written
// there they would come back as other, real characters). The five
// syllables themselves are composed incs, written to their cells through
// the writing table (write_off below) unless eight bytes win.
inline unsigned user_defined_cell_of(unsigned cp) {
    if (cp >= USER_DEFINED_BASE && cp <= USER_DEFINED_LAST) {
        if (cp >= USER_DEFINED_SHADOWED && cp < USER_DEFINED_SHADOWED + 5) return 0;
        const unsigned n = cp - USER_DEFINED_BASE;
        return n < 94 ? 0xC9A1 + n : 0xFEA1 + (n - 94);
    }
    return 0;
}

// A syllable with a cell of KS X 1001 (outside the user-defined rows).
constexpr bool has_standard_cell(unsigned cp) {
    size_t lo = 0, hi = UNI2EUC_TBL_LEN;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (uni2euc_tbl[mid][0] < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < UNI2EUC_TBL_LEN && uni2euc_tbl[lo][0] == cp &&
           outside_user_rows(uni2euc_tbl[lo][1]);
}

static_assert(EUCKR_EIGHT_BYTE_WRITES ==
                  hangul::SYLLABLES -
                      hangul::count_with_cell([](unsigned cp) { return has_standard_cell(cp); }),
              "2,350 syllables of KS X 1001 have a cell");

// Without eight bytes: the five syllables to their private cells.
consteval hangul::table_t<EUCKR_FIVE_SYLLABLES> build_write_off() {
    hangul::table_t<EUCKR_FIVE_SYLLABLES> t{};
    for (unsigned i = 0; i < 5; i++) {
        t.v[i].seq[0] = shadow_cells.cell[i];
        t.v[i].seq_len = 1;
        t.v[i].composed = hangul::EIGHT_BYTE_WRITE_BASE + (shadow_cells.cp[i] - 0xAC00);
    }
    return t;
}

} // namespace

extern "C" constinit const hangul::table_t<EUCKR_EIGHT_BYTE_WRITES> euckr_eight_byte_writes =
    hangul::build_eight_byte_write<EUCKR_EIGHT_BYTE_WRITES>(
        [](unsigned cp) { return has_standard_cell(cp); });
extern "C" constinit const hangul::table_t<EUCKR_FIVE_SYLLABLES> euckr_five_syllables =
    build_write_off();

namespace {} // namespace

// Without the user-defined rows: the bulk kernels then leave those cells to
// the loop, which counts what it writes there.
extern "C" constinit const euckr_reverse_index_t euckr_reverse_index =
    build_korean_reverse_index<EUCKR_REVERSE_BLOCKS>(uni2euc_tbl, UNI2EUC_TBL_LEN,
                                                     outside_user_rows);

namespace {

int euckr_to_wc(wchar_t *wc, const unsigned char *bytes, size_t count) {
    return __mbtowc_euc_euckr(NULL, wc, (const char *)bytes, count);
}

// bytes must hold at least 2.
int wc_to_euckr(unsigned char *bytes, wchar_t wc) {
    return __wctomb_euc_euckr(NULL, (char *)bytes, wc);
}

// A byte that cannot begin a character is an illegal sequence of its own,
// and so is a lead whose next byte cannot be its trail: that byte is read
// again, so no good character is lost with the bad one. Only a lead and
// trail that make a cell without a value are two bytes (the mapping refuses
// them).
int read_euckr_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    int ret_len;
    if (inbuf[0] < 0x80) {
        ret_len = 1;
    } else if (!euckr_is_dbcs_byte(inbuf[0])) {
        st->error = EILSEQ;
        return 1;
    } else if (inbytesleft == 1) {
        st->error = EINVAL;
        return 0;
    } else if (!euckr_is_dbcs_byte(inbuf[1])) {
        st->error = EILSEQ;
        return 1;
    } else {
        ret_len = 2;
    }
    ICV_ASSERT(ret_len != 0);
    *inc = mb_to_inc(inbuf, (size_t)ret_len);
    return ret_len;
}

int read_euckr_wchar(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                     unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 4) {
        st->error = EINVAL;
        return 0;
    }
    wchar_t wc;
    memcpy(&wc, inbuf, sizeof(wc)); // the input need not be aligned
    if (wc == 0) {
        *inc = 0;
        return 4;
    }
    unsigned char bytes[2];
    const int n = wc_to_euckr(bytes, wc);
    if (n <= 0) {
        st->error = EILSEQ;
        return 4;
    }
    *inc = mb_to_inc(bytes, (size_t)n);
    return 4;
}

int output_euckr_wchar(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                       size_t outbytesleft) {
    if (outbytesleft < 4) {
        st->error = E2BIG;
        return 0;
    }
    unsigned char bytes[4];
    const size_t n = unpack_inc(inc, bytes);
    wchar_t wc = 0;
    if (euckr_to_wc(&wc, bytes, n) < 0) {
        // Never write a value the codec did not produce.
        st->error = EILSEQ;
        return 0;
    }
    memcpy(outbuf, &wc, sizeof(wc));
    return 4;
}

int euckr_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    unsigned int cp;
    const unsigned int lead = (inc >> 8) & 0xFF;
    if (inc < 0x80) {
        cp = inc;
    } else if (hangul::is_eight_byte_read_inc(inc)) {
        cp = hangul::SYLLABLE_FIRST + (inc - hangul::EIGHT_BYTE_READ_BASE);
    } else if ((lead == 0xC9 || lead == 0xFE) && !(inc >= 0xC9FA && inc <= 0xC9FE)) {
        // Only the rows' own cells: no reader makes other incs, but the
        // descriptor is exported and 0xC9FF, 0xFE50 or 0x1C9A1 must not
        // land on a neighbouring cell's code point.
        const unsigned int trail = inc & 0xFF;
        if (inc > 0xFFFF || !euckr_is_dbcs_byte(trail)) return 0;
        cp = USER_DEFINED_BASE + (trail - 0xA1) + (lead == 0xC9 ? 0 : 94);
    } else {
        // Same result as a binary search of euc2uni_tbl: every table inc has
        // both bytes in 0xA1-0xFE, and the index holds exactly those cells.
        const unsigned int trail = inc & 0xFF;
        if (inc > 0xFFFF || lead < EUCKR_INDEX_FIRST || lead == 0xFF || trail < EUCKR_INDEX_FIRST ||
            trail == 0xFF)
            return 0;
        cp = euckr_dbcs_index
                 .v[(lead - EUCKR_INDEX_FIRST) * EUCKR_INDEX_SIDE + (trail - EUCKR_INDEX_FIRST)];
        if (cp == 0) return 0;
    }
    return store_ucs4(ucs4, ucs4_len, cp);
}

int ucs4_to_euckr_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    (void)ucs4_len;
    if (korean_cell_inc(euckr_reverse_index, inc, ucs4[0]) != 0) return 4;
    if (hangul::is_syllable(ucs4[0])) { // no cell of the standard: composed
        *inc = hangul::EIGHT_BYTE_WRITE_BASE + (ucs4[0] - hangul::SYLLABLE_FIRST);
        return 4;
    }
    const unsigned cell = user_defined_cell_of(ucs4[0]);
    if (cell == 0) return 0;
    *inc = cell;
    return 4;
}

} // namespace

// No private data; the wide-character forms go through the locale codec.
extern "C" ICV_EXPORT constinit const encoding_desc euckr_desc =
    generic_desc(NULL, read_euckr_char, read_euckr_wchar, korean_output_char, output_euckr_wchar,
                 euckr_inc_to_ucs4, ucs4_to_euckr_inc);

// Eight-byte reading and writing, and decomposed text composed for it.
extern "C" constinit const icv_compose_offer euckr_desc_compose = {
    .read = hangul::eight_byte_read.v,
    .read_len = hangul::SYLLABLES,
    .kernel_span = hangul::eight_byte_span,
    .code_point_incs = 0,
    .write_on = euckr_eight_byte_writes.v,
    .write_on_len = EUCKR_EIGHT_BYTE_WRITES,
    .write_off = euckr_five_syllables.v,
    .write_off_len = EUCKR_FIVE_SYLLABLES,
    .decomposed = hangul::decomposed.v,
    .decomposed_len = hangul::SYLLABLES,
};
