// CP949, the Unified Hangul Code (Windows code page 949): ASCII in single
// bytes 0x00-0x7F; KS X 1001:1998 in two bytes 0xA1-0xFE as EUC-KR (KS X
// 2901) packs it; and the 8,822 Hangul syllables KS X 1001 lacks, in Unicode
// order, in the cells around that square (lead 0x81-0xC6, trail 0x41-0x5A,
// 0x61-0x7A, 0x81-0xFE). No user-defined rows. Reading follows the WHATWG
// Encoding Standard's EUC-KR decoder, which decodes this repertoire.
// The inc is the character's bytes packed big-endian (0x8141 for 81 41).
#include <stdint.h>

#include "encodings/cp949_index.h"
#include "encodings/hangul_compose.h"
#include "encodings/korean_common.h"

#include "encodings/CP949_table.inc"

static_assert(CP2UNI_TBL_LEN == 17048, "KS X 1001's 8,226 cells and 8,822 syllables");

namespace {

constexpr unsigned int LEAD_FIRST = CP949_INDEX_LEAD_FIRST, LEAD_LAST = 0xFE;
constexpr unsigned int TRAIL_FIRST = CP949_INDEX_TRAIL_FIRST, TRAIL_LAST = 0xFE;
constexpr unsigned int TRAILS = TRAIL_LAST - TRAIL_FIRST + 1;              // 190
constexpr unsigned int INDEX_SIZE = (LEAD_LAST - LEAD_FIRST + 1) * TRAILS; // 126 x 190
static_assert(TRAILS == CP949_INDEX_TRAILS && INDEX_SIZE == CP949_INDEX_LEADS * TRAILS);

// The slot of a lead and trail byte, or INDEX_SIZE when either is outside
// the index.
constexpr unsigned int index_slot(unsigned int lead, unsigned int trail) {
    if (lead < LEAD_FIRST || lead > LEAD_LAST || trail < TRAIL_FIRST || trail > TRAIL_LAST)
        return INDEX_SIZE;
    return (lead - LEAD_FIRST) * TRAILS + (trail - TRAIL_FIRST);
}

// Not constexpr: reached while building the index, it stops the build of a
// table with a cell outside the index.
void table_cell_outside_index() {}

consteval cp949_dbcs_index_t build_index() {
    cp949_dbcs_index_t index{};
    for (unsigned int i = 0; i < CP2UNI_TBL_LEN; i++) {
        const unsigned int inc = cp2uni_tbl[i][0];
        const unsigned int slot = index_slot(inc >> 8, inc & 0xFF);
        if (slot >= INDEX_SIZE || inc > 0xFFFF) {
            table_cell_outside_index();
            continue;
        }
        index.v[slot] = (unsigned short)cp2uni_tbl[i][1];
    }
    return index;
}

} // namespace

extern "C" constinit const cp949_dbcs_index_t cp949_dbcs_index = build_index();

namespace {

// The code unit of a two-byte cell, 0 when there is none.
inline unsigned int cell_value(unsigned int lead, unsigned int trail) {
    const unsigned int slot = index_slot(lead, trail);
    return slot < INDEX_SIZE ? cp949_dbcs_index.v[slot] : 0;
}

int read_cp949_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const unsigned char lead = inbuf[0];
    if (lead < 0x80) {
        *inc = lead;
        return 1;
    }
    if (lead == 0x80 || lead == 0xFF) {
        st->error = EILSEQ;
        return 1;
    }
    if (inbytesleft == 1) {
        st->error = EINVAL;
        return 0;
    }
    const unsigned char trail = inbuf[1];
    if (cell_value(lead, trail) == 0) {
        // An ASCII byte after a lead that makes no cell is a character of its
        // own, so only the lead is illegal.
        st->error = EILSEQ;
        return trail < 0x80 ? 1 : 2;
    }
    *inc = mb_to_inc(inbuf, 2);
    return 2;
}

int cp949_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    return korean_index_ucs4(ucs4, ucs4_len, inc, cell_value);
}

int ucs4_to_cp949_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    (void)ucs4_len;
    return korean_cell_inc(cp949_reverse_index, inc, ucs4[0]);
}

// CP949 has no user-defined cells: the index holds the whole table.
constexpr bool every_cell(unsigned) {
    return true;
}

} // namespace

extern "C" constinit const cp949_reverse_index_t cp949_reverse_index =
    build_korean_reverse_index<CP949_REVERSE_BLOCKS>(uni2cp_tbl, UNI2CP_TBL_LEN, every_cell);

// No private data and no wide-character forms.
extern "C" ICV_EXPORT constinit const encoding_desc cp949_desc = generic_desc(
    NULL, read_cp949_char, NULL, korean_output_char, NULL, cp949_inc_to_ucs4, ucs4_to_cp949_inc);

// Every syllable has a cell: decomposed text composed before it is written.
extern "C" constinit const icv_compose_offer cp949_desc_compose = {
    .read = NULL,
    .read_len = 0,
    .kernel_span = NULL,
    .code_point_incs = 0,
    .write_on = NULL,
    .write_on_len = 0,
    .write_off = NULL,
    .write_off_len = 0,
    .decomposed = hangul::decomposed.v,
    .decomposed_len = hangul::SYLLABLES,
};
