// JOHAB, the combinational code of KS X 1001:1998 annex 3 (code page 1361).
// ASCII in single bytes 0x00-0x7F. 0x5C is the backslash U+005C, as in
// ASCII, so that paths and escapes survive; some converters read it as the
// won sign U+20A9 (KS X 1001's won sign is U+FFE6 at 0xDA6C). Two bytes:
// - Hangul at leads 0x84-0xD3, trails 0x41-0x7E and 0x81-0xFE: a set top bit
//   and three 5-bit fields, initial, medial and final. Every syllable of
//   U+AC00-U+D7A3 by arithmetic; a letter alone has fill in the other two
//   fields (51 cells). Other combinations have no value.
// - KS X 1001's symbols at leads 0xD9-0xDE and its Hanja at 0xE0-0xF9,
//   trails 0x31-0x7E and 0x91-0xFE: each lead holds two rows of the EUC-KR
//   square, the first in 0x31-0x7E and 0x91-0xA0, the second in 0xA1-0xFE.
// - Lead 0xD8, the user-defined area, holds the two user-defined rows of
//   KS X 1001 by the same rule (EUC-KR rows 0xC9 and 0xFE), read as EUC-KR
//   reads them: cell n of the area is U+F700 + n (U+F700-U+F7BB).
// The inc is the character's bytes packed big-endian (0x8861 for 88 61).
#include <stdint.h>

#include "encodings/johab_index.h"
#include "encodings/hangul_compose.h"
#include "encodings/korean_common.h"

#include "encodings/JOHAB_table.inc"

static_assert(JOHAB2UNI_TBL_LEN == 17048,
              "11,172 syllables, 51 letters, 937 symbols and 4,888 Hanja");

namespace {

constexpr unsigned int LEAD_FIRST = JOHAB_INDEX_LEAD_FIRST, LEAD_LAST = 0xF9;
constexpr unsigned int TRAIL_FIRST = JOHAB_INDEX_TRAIL_FIRST, TRAIL_LAST = 0xFE;
constexpr unsigned int TRAILS = TRAIL_LAST - TRAIL_FIRST + 1;
constexpr unsigned int INDEX_SIZE = (LEAD_LAST - LEAD_FIRST + 1) * TRAILS;
static_assert(TRAILS == JOHAB_INDEX_TRAILS && INDEX_SIZE == JOHAB_INDEX_LEADS * TRAILS);
constexpr unsigned int USER_LEAD = 0xD8;
constexpr unsigned int USER_DEFINED_BASE = 0xF700;
constexpr unsigned int USER_DEFINED_CELLS = 188;

bool is_hangul_lead(unsigned int b) {
    return b >= 0x84 && b <= 0xD3;
}

// Leads of the rule's cells: the user-defined area, symbols and Hanja.
bool is_rule_lead(unsigned int b) {
    return (b >= USER_LEAD && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
}

bool is_hangul_trail(unsigned int b) {
    return (b >= 0x41 && b <= 0x7E) || (b >= 0x81 && b <= 0xFE);
}

bool is_rule_trail(unsigned int b) {
    return (b >= 0x31 && b <= 0x7E) || (b >= 0x91 && b <= 0xFE);
}

// The trail of user-defined cell n (0-187), the trails in order.
constexpr unsigned int user_cell_trail(unsigned int n) {
    return n < 78 ? 0x31 + n : 0x91 + (n - 78);
}

// The slot of a lead and trail byte, or INDEX_SIZE outside the index.
constexpr unsigned int index_slot(unsigned int lead, unsigned int trail) {
    if (lead < LEAD_FIRST || lead > LEAD_LAST || trail < TRAIL_FIRST || trail > TRAIL_LAST)
        return INDEX_SIZE;
    return (lead - LEAD_FIRST) * TRAILS + (trail - TRAIL_FIRST);
}

// Not constexpr: reached while building the index, it stops the build of a
// table with a cell outside the index or in the user-defined area.
void table_not_as_expected() {}

consteval johab_dbcs_index_t build_index() {
    johab_dbcs_index_t index{};
    for (unsigned int n = 0; n < USER_DEFINED_CELLS; n++)
        index.v[index_slot(USER_LEAD, user_cell_trail(n))] =
            (unsigned short)(USER_DEFINED_BASE + n);
    for (unsigned int i = 0; i < JOHAB2UNI_TBL_LEN; i++) {
        const unsigned int inc = johab2uni_tbl[i][0];
        const unsigned int slot = index_slot(inc >> 8, inc & 0xFF);
        if (slot >= INDEX_SIZE || inc > 0xFFFF || (inc >> 8) == USER_LEAD) {
            table_not_as_expected();
            continue;
        }
        index.v[slot] = (unsigned short)johab2uni_tbl[i][1];
    }
    return index;
}

// The user-defined area is written by arithmetic, so the reverse index holds
// the table alone.
constexpr bool every_cell(unsigned) {
    return true;
}

} // namespace

extern "C" constinit const johab_dbcs_index_t johab_dbcs_index = build_index();

extern "C" constinit const johab_reverse_index_t johab_reverse_index =
    build_korean_reverse_index<JOHAB_REVERSE_BLOCKS>(uni2johab_tbl, UNI2JOHAB_TBL_LEN, every_cell);

namespace {

// The code unit of a two-byte cell, 0 when there is none.
inline unsigned int cell_value(unsigned int lead, unsigned int trail) {
    const unsigned int slot = index_slot(lead, trail);
    return slot < INDEX_SIZE ? johab_dbcs_index.v[slot] : 0;
}

// A byte that cannot begin a character is an illegal sequence of its own,
// and so is a lead whose next byte is outside its trail ranges: that byte is
// read again. A lead and an in-range trail without a value are two bytes.
int read_johab_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                    unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const unsigned char lead = inbuf[0];
    if (lead < 0x80) {
        *inc = lead;
        return 1;
    }
    const bool hangul = is_hangul_lead(lead);
    if (!hangul && !is_rule_lead(lead)) {
        st->error = EILSEQ;
        return 1;
    }
    if (inbytesleft == 1) {
        st->error = EINVAL;
        return 0;
    }
    const unsigned char trail = inbuf[1];
    if (!(hangul ? is_hangul_trail(trail) : is_rule_trail(trail))) {
        st->error = EILSEQ;
        return 1;
    }
    if (cell_value(lead, trail) == 0) {
        st->error = EILSEQ;
        return 2;
    }
    *inc = mb_to_inc(inbuf, 2);
    return 2;
}

int johab_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    return korean_index_ucs4(ucs4, ucs4_len, inc, cell_value);
}

int ucs4_to_johab_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    (void)ucs4_len;
    const unsigned int cp = ucs4[0];
    if (korean_cell_inc(johab_reverse_index, inc, cp) != 0) return 4;
    if (cp < USER_DEFINED_BASE || cp >= USER_DEFINED_BASE + USER_DEFINED_CELLS) return 0;
    *inc = USER_LEAD << 8 | user_cell_trail(cp - USER_DEFINED_BASE);
    return 4;
}

static_assert(user_cell_trail(77) == 0x7E && user_cell_trail(78) == 0x91 &&
              user_cell_trail(USER_DEFINED_CELLS - 1) == 0xFE);

} // namespace

// No private data and no wide-character forms.
extern "C" ICV_EXPORT constinit const encoding_desc johab_desc = generic_desc(
    NULL, read_johab_char, NULL, korean_output_char, NULL, johab_inc_to_ucs4, ucs4_to_johab_inc);

// Every syllable has a cell: decomposed text composed before it is written.
extern "C" constinit const icv_compose_offer johab_desc_compose = {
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
