/*
 * Loads a conversion module with dlopen, drives it through its iconv entry points and turns what
 * it did into transcripts that can be compared and printed. A table of encodings gives for each
 * name a character-length function, a source of random pieces and a maker of encoded values; the
 * generators build input from the pieces, and run_scenario uses the lengths to judge where a call
 * may stop. ModuleApi::load has to succeed before a run. A run then hands over the input chunk by
 * chunk in memory that ends at an unreadable page and records each call's counts, errno and
 * converter state. From load and from the comparisons an empty string means that nothing is wrong.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "encodings/CP949_table.inc"
#include "encodings/EUC-KR_table.inc"
#include "encodings/JOHAB_table.inc"

namespace icvtest {

// --- Encodings ------------------------------------------------------------

static void put(Bytes &b, const char *s) {
    // Stops at the terminator, so a NUL cannot be added this way; the pieces that want one push 0
    // themselves.
    while (*s)
        b.push_back(static_cast<unsigned char>(*s++));
}

static char hex_digit(Rng &rng) {
    // Both letter cases are in the set, 22 digits in all; the minus 1 below keeps the string's
    // terminator from being drawn.
    static const char digits[] = "0123456789ABCDEFabcdef";
    return digits[rng.below(sizeof digits - 1)];
}

// A replacement sequence as ASCII: whole, or broken off or spoilt somewhere.
static std::string replacement_text(Rng &rng, bool whole) {
    std::string s = rng.chance(70) ? "IL--" : "NI--";
    s += hex_digit(rng);
    s += hex_digit(rng);
    if (whole) return s;
    // A whole sequence has six characters, so cutting to at most five takes away at least the last
    // hex digit.
    s.resize(rng.range(1, 5));
    // The extra character may carry the sequence on or spoil it: after "IL-" a '-' continues it, a
    // 'G' does not.
    if (rng.chance(50)) s += "G-x0I"[rng.below(5)];
    return s;
}

// EUC-KR: a byte that cannot lead (80-A0, FF) is one byte; a lead A1-FE
// takes the next byte only when it is a trail A1-FE, else the next byte
// starts the next character.
static bool euckr_dbcs(unsigned char b) {
    // The same range serves for lead and trail bytes, so a trail that is read on its own looks
    // like a lead. That is why a wrong starting offset shifts all the pairs after it.
    return b >= 0xA1 && b <= 0xFE;
}

// Needs at least one byte at p. A result larger than left means that the character is cut off by
// the end of the input, a convention shared by the length functions below. B0 A1 gives 2, B0 31
// gives 1 and leaves 31 to start the next character, and B0 alone gives 2 with one byte left.
static size_t euckr_char_len(const unsigned char *p, size_t left) {
    if (!euckr_dbcs(p[0])) return 1;
    if (left < 2) return 2;
    return euckr_dbcs(p[1]) ? 2 : 1;
}

// The bytes go in unchanged, so this also serves the other encodings of the table that keep ASCII
// as single bytes, the two single-byte ones among them.
static Bytes euckr_ascii(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Appends one piece chosen out of twelve cases, with whole replacement sequences at double weight.
// Pieces are joined without regard to each other, so a lead byte at the end of one may take the
// first byte of the next as its trail.
static void euckr_piece(Rng &rng, Bytes &b) {
    switch (rng.below(12)) {
    case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
    case 1: b.push_back(0); break;
    case 2: // Hangul syllables and symbols from the table
        b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xC8)));
        b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
        break;
    case 3: // user-defined rows, the five further syllables among them
        b.push_back(rng.chance(50) ? 0xC9 : 0xFE);
        b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
        break;
    case 4: { // pairs the reader takes that have no value
        static const unsigned char none[][2] = {
            {0xAD, 0xA1}, {0xA2, 0xE8}, {0xA5, 0xAB}, {0xAF, 0xFE}};
        const auto &n = none[rng.below(4)];
        b.push_back(n[0]);
        b.push_back(n[1]);
        break;
    }
    case 5: // illegal: a byte that cannot lead, or a bad trail byte
        // The byte after one that cannot lead is drawn from all 256, so it may itself be a lead
        // and pair up with the start of the next piece.
        if (rng.chance(50)) {
            b.push_back(static_cast<unsigned char>(rng.chance(80) ? rng.range(0x80, 0xA0) : 0xFF));
            b.push_back(static_cast<unsigned char>(rng.below(256)));
        } else {
            b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
            b.push_back(static_cast<unsigned char>(rng.chance(80) ? rng.range(0, 0xA0) : 0xFF));
        }
        break;
    case 6:
    case 7: put(b, replacement_text(rng, true).c_str()); break;
    case 8: put(b, replacement_text(rng, false).c_str()); break;
    // Single letters of the replacement sequences, so that doubled or half-finished starts such as
    // "IIL--" can arise where pieces meet.
    case 9: b.push_back(static_cast<unsigned char>("ILN-"[rng.below(4)])); break;
    case 10: b.push_back(static_cast<unsigned char>(hex_digit(rng))); break;
    default: b.push_back(static_cast<unsigned char>(rng.range(0x01, 0x1F))); break;
    }
}

// CP949: the reader takes a lead and its next byte as one character when
// they form a mapped cell; otherwise the lead alone when the next byte is
// below 0x80 (it starts the next character), else both.
static bool cp949_mapped(unsigned cell) {
    // A binary search over the first column, which therefore has to be in ascending order.
    // lower_bound gives the first entry not below the cell, so an unmapped cell lands on its
    // larger neighbour or on the end; hence both tests in the return.
    const auto *end = cp2uni_tbl + CP2UNI_TBL_LEN;
    const auto *it = std::lower_bound(cp2uni_tbl, end, cell,
                                      [](const unsigned(&e)[2], unsigned c) { return e[0] < c; });
    return it != end && (*it)[0] == cell;
}

static size_t cp949_char_len(const unsigned char *p, size_t left) {
    if (p[0] < 0x80 || p[0] == 0x80 || p[0] == 0xFF) return 1;
    if (left < 2) return 2;
    // The table has to be asked before the test for ASCII, because the extension has mapped cells
    // with a trail below 0x80, such as 81 41. B0 31 is not mapped and its second byte is ASCII, so
    // it counts 1; C9 A1 has no value either but counts 2.
    if (cp949_mapped(static_cast<unsigned>(p[0] << 8 | p[1]))) return 2;
    return p[1] < 0x80 ? 1 : 2;
}

static void cp949_piece(Rng &rng, Bytes &b) {
    switch (rng.below(12)) {
    case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
    case 1: b.push_back(0); break;
    case 2:
    case 3: { // any mapped cell, the extension's syllables among them
        // The cell is written high byte first, the order in which cp949_char_len puts the two
        // bytes together again for its lookup.
        const unsigned cell = cp2uni_tbl[rng.below(CP2UNI_TBL_LEN)][0];
        b.push_back(static_cast<unsigned char>(cell >> 8));
        b.push_back(static_cast<unsigned char>(cell));
        break;
    }
    case 4: { // pairs without a value: 2 bytes, or 1 when the second is ASCII
        static const unsigned char none[][2] = {{0xC9, 0xA1}, {0xA2, 0xE8}, {0xC9, 0xFA},
                                                {0xFE, 0xFE}, {0x81, 0x5B}, {0xB0, 0x31},
                                                {0xC7, 0x41}, {0xB0, 0xFF}};
        const auto &n = none[rng.below(8)];
        b.push_back(n[0]);
        b.push_back(n[1]);
        break;
    }
    case 5: b.push_back(rng.chance(50) ? 0x80 : 0xFF); break;
    case 6:
    case 7: put(b, replacement_text(rng, true).c_str()); break;
    case 8: put(b, replacement_text(rng, false).c_str()); break;
    case 9: b.push_back(static_cast<unsigned char>("ILN-"[rng.below(4)])); break;
    case 10: b.push_back(static_cast<unsigned char>(hex_digit(rng))); break;
    default: b.push_back(static_cast<unsigned char>(rng.range(0x01, 0x1F))); break;
    }
}

// JOHAB: a lead takes the next byte when it is in the lead's trail ranges
// (Hangul 41-7E, 81-FE; the user-defined area, symbols and Hanja 31-7E,
// 91-FE), mapped or not; otherwise the lead alone. 80-83, D4-D7, DF and
// FA-FF cannot lead.
static bool johab_hangul_lead(unsigned b) {
    return b >= 0x84 && b <= 0xD3;
}

static bool johab_can_lead(unsigned b) {
    return johab_hangul_lead(b) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
}

static bool johab_trail(unsigned lead, unsigned t) {
    // The lead must have passed johab_can_lead: whatever is not a Hangul lead gets the second set
    // of ranges. 84 42 is a pair although it has no value, 88 31 is not because 31 lies below 41,
    // and D8 31 is one again.
    if (johab_hangul_lead(lead)) return (t >= 0x41 && t <= 0x7E) || (t >= 0x81 && t <= 0xFE);
    return (t >= 0x31 && t <= 0x7E) || (t >= 0x91 && t <= 0xFE);
}

static size_t johab_char_len(const unsigned char *p, size_t left) {
    if (p[0] < 0x80 || !johab_can_lead(p[0])) return 1;
    // As in the other length functions, a lead with nothing after it counts 2, more than is left,
    // to show that it is cut.
    if (left < 2) return 2;
    return johab_trail(p[0], p[1]) ? 2 : 1;
}

static void johab_piece(Rng &rng, Bytes &b) {
    switch (rng.below(12)) {
    case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
    case 1: b.push_back(0); break;
    case 2:
    case 3: { // any mapped cell: syllables, letters, symbols, Hanja
        const unsigned cell = johab2uni_tbl[rng.below(JOHAB2UNI_TBL_LEN)][0];
        b.push_back(static_cast<unsigned char>(cell >> 8));
        b.push_back(static_cast<unsigned char>(cell));
        break;
    }
    case 4: { // the user-defined area, pairs without a value, bad trails
        static const unsigned char some[][2] = {{0xD8, 0x31}, {0xD8, 0xFE}, {0x84, 0x41},
                                                {0x84, 0x42}, {0xDA, 0xA1}, {0x88, 0x31},
                                                {0xD9, 0x80}, {0xE0, 0x21}};
        const auto &n = some[rng.below(8)];
        b.push_back(n[0]);
        b.push_back(n[1]);
        break;
    }
    case 5: {
        static const unsigned char cannot_lead[] = {0x80, 0x83, 0xD4, 0xD7, 0xDF, 0xFA, 0xFF};
        b.push_back(cannot_lead[rng.below(sizeof cannot_lead)]);
        break;
    }
    case 6:
    case 7: put(b, replacement_text(rng, true).c_str()); break;
    case 8: put(b, replacement_text(rng, false).c_str()); break;
    case 9: b.push_back(static_cast<unsigned char>("ILN-"[rng.below(4)])); break;
    case 10: b.push_back(static_cast<unsigned char>(hex_digit(rng))); break;
    default: b.push_back(static_cast<unsigned char>(rng.range(0x01, 0x1F))); break;
    }
}

// ISO-8859-1 and Windows-1252: every byte is a character, so a piece is
// ASCII, NUL, a byte of the row 0x80-0x9F (the one place they differ),
// another high byte, or a replacement sequence whole or broken.
static size_t single_byte_char_len(const unsigned char *, size_t) {
    // Never more than one byte, so no stop can fall inside a character, and random_input finds no
    // byte that it could leave cut at the end.
    return 1;
}

static void single_byte_piece(Rng &rng, Bytes &b) {
    switch (rng.below(10)) {
    case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
    case 1: b.push_back(0); break;
    case 2:
    case 3: b.push_back(static_cast<unsigned char>(rng.range(0x80, 0x9F))); break;
    case 4:
    case 5: b.push_back(static_cast<unsigned char>(rng.range(0xA0, 0xFF))); break;
    case 6: put(b, replacement_text(rng, true).c_str()); break;
    case 7: put(b, replacement_text(rng, false).c_str()); break;
    case 8: b.push_back(static_cast<unsigned char>("ILN-"[rng.below(4)])); break;
    default: b.push_back(static_cast<unsigned char>(rng.range(0x01, 0x1F))); break;
    }
}

// Takes a code of the encoding itself, not a Unicode value: 0xB0A1 becomes B0 A1, and 0x41 the
// single byte 41. The two single-byte encodings use it as well, with values below 0x100.
static Bytes korean_of(uint32_t cell) {
    if (cell < 0x100) return {static_cast<unsigned char>(cell)};
    return {static_cast<unsigned char>(cell >> 8), static_cast<unsigned char>(cell)};
}

// ISO-2022-KR: a cell is its two bytes between SO and SI, each 0x80 below
// its EUC-KR byte; the text begins with the designator.
constexpr unsigned char kSO = 0x0E, kSI = 0x0F, kESC = 0x1B;

// A cell's two bytes are not told apart from two ASCII bytes here (that
// takes the shift state): only the designator is one sequence.
static size_t iso2022kr_char_len(const unsigned char *p, size_t left) {
    static const unsigned char designator[] = {kESC, '$', ')', 'C'};
    // Compares only as many bytes as there are. ESC $ with nothing after it still matches and
    // gives 5, which is more than is left and so marks a cut designator; ESC followed by some
    // other byte gives 1.
    const size_t n = std::min<size_t>(left, 4);
    return p[0] == kESC && std::memcmp(p, designator, n) == 0 ? (left < 4 ? 5 : 4) : 1;
}

// Each cell comes with its own designator and shifts, so it can stand anywhere in a text: 0xB0A1
// gives 1B 24 29 43 0E 30 21 0F. Texts joined from several of these repeat the designator until
// iso2022kr_canonical reduces them.
static Bytes iso2022kr_of(uint32_t cell) {
    if (cell < 0x100) return {static_cast<unsigned char>(cell)};
    return {kESC,
            '$',
            ')',
            'C',
            kSO,
            static_cast<unsigned char>((cell >> 8) & 0x7F),
            static_cast<unsigned char>(cell & 0x7F),
            kSI};
}

// Only the bytes of the character itself, without designator and shifts: 30 21 for 0xB0A1.
static Bytes iso2022kr_read_bytes(uint32_t cell) {
    if (cell < 0x100) return {static_cast<unsigned char>(cell)};
    return {static_cast<unsigned char>((cell >> 8) & 0x7F),
            static_cast<unsigned char>(cell & 0x7F)};
}

// The writer's form: the designator once before the first byte, SO before a
// run of cells, SI before a byte below 0x80 after one and at the end.
static Bytes iso2022kr_canonical(const Bytes &text) {
    // Two states run side by side: in_so is what the input has shifted to, shifted what the output
    // has. A shift byte is written only when the two kinds of character change over, so two cells
    // that each brought their own frame merge: 0xB0A1 twice gives 1B 24 29 43 0E 30 21 30 21 0F.
    // Empty text stays empty, without a designator.
    Bytes out;
    bool in_so = false, shifted = false;
    auto put_byte = [&](unsigned char b, bool cell) {
        // An empty output is the sign that nothing has been written yet. Shifts and designators in
        // the input do not get here, so input made of them alone gives no output either.
        if (out.empty()) out = {kESC, '$', ')', 'C'};
        if (cell != shifted) out.push_back(cell ? kSO : kSI);
        shifted = cell;
        out.push_back(b);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = text[i];
        if (b == kESC) {
            // Together with the loop's own step this passes over all four bytes. It relies on
            // every ESC in the text starting a full designator, as those from iso2022kr_of do.
            i += 3;
        } else if (b == kSO || b == kSI) {
            in_so = b == kSO;
        } else if (in_so && b != '\n' && b != '\r' && i + 1 < text.size()) {
            // Cells move in pairs, and the second byte is taken without being looked at. A last
            // odd byte after SO has no partner and goes through the branch below as a single byte.
            put_byte(b, true);
            put_byte(text[++i], true);
        } else {
            // A line end after SO also ends the shifted state of the input, so the bytes that
            // follow it are single again until the next SO.
            in_so = false;
            put_byte(b, false);
        }
    }
    if (shifted) out.push_back(kSI);
    return out;
}

static void iso2022kr_piece(Rng &rng, Bytes &b) {
    switch (rng.below(4)) {
    case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
    case 1: {
        // The table holds EUC-KR cells; iso2022kr_of clears the high bit of both bytes.
        const unsigned cell = euc2uni_tbl[rng.below(EUC2UNI_TBL_LEN)][0];
        const Bytes x = iso2022kr_of(cell);
        b.insert(b.end(), x.begin(), x.end());
        break;
    }
    case 2: put(b, replacement_text(rng, true).c_str()); break;
    // Bare line ends, shifts and 0x80. A lone SO changes how the ASCII pieces after it are read,
    // which is how shifted text without cells from the table comes about.
    default: b.push_back(static_cast<unsigned char>("\n\r\x0e\x0f\x80"[rng.below(5)])); break;
    }
}

// --- Unicode forms ----------------------------------------------------------

static void unit16(Bytes &b, unsigned u, bool big) {
    // u has to fit 16 bits; anything above is cut off. put_utf16 splits larger values before it
    // calls this.
    const auto hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u & 0xFF);
    b.push_back(big ? hi : lo);
    b.push_back(big ? lo : hi);
}

// UTF-16 and UCS-2 share their units; beyond the BMP UCS-2 sees the pair
// as two illegal units.
static void put_utf16(Bytes &b, uint32_t cp, bool big) {
    // Surrogate values pass through as one unit, which is how lone surrogates get into the input.
    if (cp < 0x10000) {
        unit16(b, cp, big);
        return;
    }
    // 0x1F600 leaves 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits 0x200 give
    // DE00. Values above 0x10FFFF must not come in, since the first unit would leave the range of
    // high surrogates.
    cp -= 0x10000;
    unit16(b, 0xD800 + (cp >> 10), big);
    unit16(b, 0xDC00 + (cp & 0x3FF), big);
}

// Surrogates as three bytes, the form the strict reader refuses.
static void put_utf8(Bytes &b, uint32_t cp) {
    if (cp < 0x80) {
        b.push_back(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        b.push_back(static_cast<unsigned char>(0xC0 | cp >> 6));
        b.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The shifts bind tighter than the masks and the or, so no further parentheses are needed:
        // 0xAC00 gives EA B0 80, and the surrogate 0xD800 gives ED A0 80.
        b.push_back(static_cast<unsigned char>(0xE0 | cp >> 12));
        b.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
        b.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        b.push_back(static_cast<unsigned char>(0xF0 | cp >> 18));
        b.push_back(static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F)));
        b.push_back(static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)));
        b.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

static Bytes ucs2le_of(uint32_t cp) {
    Bytes b;
    put_utf16(b, cp, false);
    return b;
}
static Bytes ucs2be_of(uint32_t cp) {
    Bytes b;
    put_utf16(b, cp, true);
    return b;
}
static Bytes utf8_of(uint32_t cp) {
    Bytes b;
    put_utf8(b, cp);
    return b;
}

// Any 32-bit value as one unit.
static Bytes utf32_of(uint32_t v, bool big) {
    // There is no range check, and utf32_piece counts on that for its units above U+10FFFF. Byte i
    // counted from the low end goes to place i, or to 3 - i when big: 0x1F600 gives 00 F6 01 00 or
    // 00 01 F6 00.
    Bytes b(4);
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(big ? 3 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}
static Bytes utf32le_of(uint32_t v) {
    return utf32_of(v, false);
}
static Bytes utf32be_of(uint32_t v) {
    return utf32_of(v, true);
}

// Instantiated once per encoder, which gives the table a plain function for each form. The loop
// variable is unsigned so that a byte of 0x80 or more does not turn into a huge value when it is
// widened.
template <Bytes (*Of)(uint32_t)> static Bytes unicode_ascii(const std::string &text) {
    Bytes b;
    for (unsigned char c : text) {
        const Bytes u = Of(c);
        b.insert(b.end(), u.begin(), u.end());
    }
    return b;
}

// Surrogates are not paired here, so a character beyond the BMP counts as two units of 2. The
// count left is ignored: with one byte remaining the result 2 already says that the unit is cut.
static size_t ucs2_char_len(const unsigned char *, size_t) {
    return 2;
}

static size_t utf32_char_len(const unsigned char *, size_t) {
    return 4;
}

static size_t utf16_len(unsigned first, const unsigned char *p, size_t left, bool big) {
    // first must not be used before this test, because the callers have no real unit to give when
    // fewer than two bytes are left.
    if (left < 2) return 2;
    if (first < 0xD800 || first > 0xDBFF) return 2;
    // A high surrogate with fewer than two bytes after it cannot be judged yet; 4 is more than is
    // left and marks it as cut.
    if (left < 4) return 4;
    // D83D DE00 is one character of 4 bytes. In D800 0078 the second unit is no low surrogate, so
    // D800 counts 2 by itself and 0078 starts the next character.
    const unsigned next = big ? (p[2] << 8 | p[3]) : (p[3] << 8 | p[2]);
    return next >= 0xDC00 && next <= 0xDFFF ? 4 : 2;
}
static size_t utf16le_char_len(const unsigned char *p, size_t left) {
    // With one byte left p[1] must not be read. The value passed instead has no effect, since
    // utf16_len returns before it looks at first; the same goes for the 0xD800 in the big-endian
    // function.
    return utf16_len(left < 2 ? 0 : static_cast<unsigned>(p[1] << 8 | p[0]), p, left, false);
}
static size_t utf16be_char_len(const unsigned char *p, size_t left) {
    return utf16_len(left < 2 ? 0xD800 : static_cast<unsigned>(p[0] << 8 | p[1]), p, left, true);
}

// The maximal-subpart rule: the bytes that can still begin a well-formed
// sequence are taken together; the first that cannot ends the piece.
static size_t utf8_char_len(const unsigned char *p, size_t left) {
    const unsigned c = p[0];
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 1;
    // Four leads narrow the range of their second byte: E0 and F0 to shut out overlong forms, ED
    // to shut out surrogates, F4 to stay within U+10FFFF. Later bytes have the full range 80-BF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (size_t k = 1; k < n; ++k) {
        // This comes before the read of p[k], which would otherwise go past the input. F0 9F 98 at
        // the end passes its two trails, stops here with k at 3 and returns 4, more than is left.
        if (k >= left) return n;
        const unsigned b = p[k];
        // The offending byte is left for the next character. E1 80 41 gives 2 because two bytes
        // fitted; ED A0 80 gives 1, and A0 and 80 then count one each.
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return k;
    }
    return n;
}

// Code points for the pieces of Unicode input.
static uint32_t unicode_piece_cp(Rng &rng, bool beyond_bmp) {
    switch (rng.below(9)) {
    case 0: return static_cast<uint32_t>(rng.range(0x20, 0x7E));
    case 1: return 0;
    case 2: return static_cast<uint32_t>(rng.range(0xAC00, 0xD7A3)); // Hangul, many outside KS X
    case 3: { // characters with an EUC-KR form, user-defined ones among them
        static const uint32_t mapped[] = {0x3000, 0x4F3D, 0xFF5E, 0x00B7, 0xAC00, 0xB894, 0xF7BB};
        // The drawn user-defined values run from F700 to F758, and those of the next case from
        // F759 to F75D, so the two cases meet exactly at the border between characters with a form
        // and without one.
        return rng.chance(30) ? 0xF700 + static_cast<uint32_t>(rng.below(89))
                              : mapped[rng.below(7)];
    }
    case 4: { // characters without one
        static const uint32_t none[] = {0x00E9, 0x0100, 0x0080, 0x20AD, 0xE000, 0xF8FF, 0xFFFD};
        return rng.chance(30) ? 0xF759 + static_cast<uint32_t>(rng.below(5)) : none[rng.below(7)];
    }
    case 5: { // illegal in every Unicode form here (lone surrogates), or in the 16-bit ones
        static const uint32_t bad[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};
        return bad[rng.below(6)];
    }
    case 6: return 0xFEFF; // a byte-order mark, wherever it stands
    case 7: {
        static const uint32_t far[] = {0x10000, 0x1F600, 0x10FFFF, 0x20000};
        // Without beyond_bmp a control character is returned instead, so that a piece for UCS-2
        // does not contain a surrogate pair.
        if (beyond_bmp) return far[rng.below(4)];
        return static_cast<uint32_t>(rng.range(0x01, 0x1F));
    }
    default: return static_cast<uint32_t>(rng.range(0x01, 0x1F));
    }
}

template <Bytes (*Of)(uint32_t)> static void unicode_piece(Rng &rng, Bytes &b, bool beyond_bmp) {
    // Half of the ten cases draw a code point, three give replacement text and two a single
    // character of it. The text is made as ASCII and then widened by Of, so that IL--A1 takes 24
    // bytes in a 32-bit form.
    const auto add = [&](const Bytes &x) { b.insert(b.end(), x.begin(), x.end()); };
    switch (rng.below(10)) {
    case 0:
    case 1: add(unicode_ascii<Of>(replacement_text(rng, true))); break;
    case 2: add(unicode_ascii<Of>(replacement_text(rng, false))); break;
    case 3: add(Of(static_cast<unsigned char>("ILN-"[rng.below(4)]))); break;
    case 4: add(Of(static_cast<unsigned char>(hex_digit(rng)))); break;
    default: add(Of(unicode_piece_cp(rng, beyond_bmp))); break;
    }
}

static void ucs2le_piece(Rng &rng, Bytes &b) {
    unicode_piece<ucs2le_of>(rng, b, false);
}
static void ucs2be_piece(Rng &rng, Bytes &b) {
    unicode_piece<ucs2be_of>(rng, b, false);
}
static void utf16le_piece(Rng &rng, Bytes &b) {
    if (rng.chance(8)) { // a low surrogate first, or a high one before a non-surrogate
        put_utf16(b, rng.chance(50) ? 0xDC00 : 0xD800, false);
        if (rng.chance(50)) put_utf16(b, 'x', false);
        return;
    }
    // ucs2le_of writes a pair for a code point beyond the BMP, so it serves UTF-16 as well; the
    // true here is what lets such code points in.
    unicode_piece<ucs2le_of>(rng, b, true);
}
static void utf16be_piece(Rng &rng, Bytes &b) {
    if (rng.chance(8)) {
        put_utf16(b, rng.chance(50) ? 0xDC00 : 0xD800, true);
        if (rng.chance(50)) put_utf16(b, 'x', true);
        return;
    }
    unicode_piece<ucs2be_of>(rng, b, true);
}
// Beside the pieces of the 16-bit forms, units above U+10FFFF.
template <Bytes (*Of)(uint32_t)> static void utf32_piece(Rng &rng, Bytes &b) {
    if (rng.chance(6)) {
        static const uint32_t above[] = {0x110000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        const Bytes x = Of(above[rng.below(4)]);
        b.insert(b.end(), x.begin(), x.end());
        return;
    }
    unicode_piece<Of>(rng, b, true);
}
static void utf32le_piece(Rng &rng, Bytes &b) {
    utf32_piece<utf32le_of>(rng, b);
}
static void utf32be_piece(Rng &rng, Bytes &b) {
    utf32_piece<utf32be_of>(rng, b);
}
// The sources whose order a mark gives are fed big-endian text; FF FE, a
// little-endian mark where it comes first, is left out, so that every unit
// of the input is read big-endian wherever the pieces fall.
template <void (*Piece)(Rng &, Bytes &)> static void marked_piece(Rng &rng, Bytes &b) {
    // Draws again until a piece has no unit FF FE. Only even offsets count, because the pieces
    // consist of whole 16-bit units: 00 FF FE 00 does not contain the mark. The UTF-32 entry does
    // without this filter, since utf32be_piece has no value FFFE0000, the little-endian mark as a
    // big-endian unit.
    for (;;) {
        Bytes x;
        Piece(rng, x);
        bool swapped = false;
        for (size_t i = 0; i + 1 < x.size(); i += 2)
            swapped = swapped || (x[i] == 0xFF && x[i + 1] == 0xFE);
        if (swapped) continue;
        b.insert(b.end(), x.begin(), x.end());
        return;
    }
}

static void utf8_piece(Rng &rng, Bytes &b) {
    if (rng.chance(15)) { // overlongs, stray and cut sequences, bytes never used
        static const Bytes bad[] = {{0xC0, 0xAF},
                                    {0xE0, 0x80, 0xAF},
                                    {0xF0, 0x80, 0x80, 0xAF},
                                    {0xED, 0xA0, 0x80},
                                    {0xF4, 0x90, 0x80, 0x80},
                                    {0x80},
                                    {0xBF},
                                    {0xF5},
                                    {0xFF},
                                    {0xE1, 0x80},
                                    {0xF0, 0x9F, 0x98},
                                    {0xC2},
                                    {0xF8, 0x88, 0x80, 0x80, 0x80}};
        // The cut entries, such as F0 9F 98, are ended by whatever piece comes next, and when none
        // comes they leave the text cut at its end.
        const Bytes &x = bad[rng.below(sizeof bad / sizeof bad[0])];
        b.insert(b.end(), x.begin(), x.end());
        return;
    }
    unicode_piece<utf8_of>(rng, b, true);
}

// Entries are positional, so their order has to follow the fields of Encoding, and fields left out
// at the end keep their defaults; text_of and reading_at test canonical and little_twin for null.
// A little_twin has to name an entry of this same table, because reading_at dereferences the
// result of the lookup.
static const Encoding kEncodings[] = {
    {"EUC-KR", "euckr_desc", euckr_char_len, euckr_ascii, euckr_piece, false, korean_of, "euc_kr",
     "EUC-KR", nullptr},
    {"CP949", "cp949_desc", cp949_char_len, euckr_ascii, cp949_piece, false, korean_of, "cp949",
     "CP949", nullptr},
    {"JOHAB", "johab_desc", johab_char_len, euckr_ascii, johab_piece, false, korean_of, "johab",
     "JOHAB", nullptr},
    {"ISO-2022-KR", "iso2022kr_desc", iso2022kr_char_len, euckr_ascii, iso2022kr_piece, false,
     iso2022kr_of, "iso2022_kr", "ISO-2022-KR", nullptr, iso2022kr_canonical, iso2022kr_read_bytes},
    {"UCS-2LE", "ucs2le_desc", ucs2_char_len, unicode_ascii<ucs2le_of>, ucs2le_piece, true,
     ucs2le_of, "utf-16-le", "UCS-2LE", nullptr},
    {"UCS-2BE", "ucs2be_desc", ucs2_char_len, unicode_ascii<ucs2be_of>, ucs2be_piece, true,
     ucs2be_of, "utf-16-be", "UCS-2BE", nullptr},
    {"UTF-16LE", "utf16le_desc", utf16le_char_len, unicode_ascii<ucs2le_of>, utf16le_piece, true,
     ucs2le_of, "utf-16-le", "UTF-16LE", nullptr},
    {"UTF-16BE", "utf16be_desc", utf16be_char_len, unicode_ascii<ucs2be_of>, utf16be_piece, true,
     ucs2be_of, "utf-16-be", "UTF-16BE", nullptr},
    {"UTF-8", "utf8_desc", utf8_char_len, unicode_ascii<utf8_of>, utf8_piece, true, utf8_of,
     "utf-8", "UTF-8", nullptr},
    {"UTF-32LE", "utf32le_desc", utf32_char_len, unicode_ascii<utf32le_of>, utf32le_piece, true,
     utf32le_of, "utf-32-le", "UTF-32LE", nullptr},
    {"UTF-32BE", "utf32be_desc", utf32_char_len, unicode_ascii<utf32be_of>, utf32be_piece, true,
     utf32be_of, "utf-32-be", "UTF-32BE", nullptr},
    {"ISO-8859-1", "latin1_desc", single_byte_char_len, euckr_ascii, single_byte_piece, false,
     korean_of, "latin-1", "ISO-8859-1", nullptr, nullptr, nullptr, true},
    {"WINDOWS-1252", "cp1252_desc", single_byte_char_len, euckr_ascii, single_byte_piece, false,
     korean_of, "cp1252", "WINDOWS-1252", nullptr, nullptr, nullptr, true},
    // Their text here has no mark, so the peers read it as the big-endian
    // form; the peers' own readers of the mark are compared elsewhere
    // (unicode_forms_test.cpp).
    {"UTF-16", "utf16_desc", utf16be_char_len, unicode_ascii<ucs2be_of>,
     marked_piece<utf16be_piece>, true, ucs2be_of, "utf-16-be", "UTF-16BE", "UTF-16LE"},
    {"UTF-32", "utf32_desc", utf32_char_len, unicode_ascii<utf32be_of>, utf32be_piece, true,
     utf32be_of, "utf-32-be", "UTF-32BE", "UTF-32LE"},
    {"UCS-2", "ucs2_desc", ucs2_char_len, unicode_ascii<ucs2be_of>, marked_piece<ucs2be_piece>,
     true, ucs2be_of, "utf-16-be", "UCS-2BE", "UCS-2LE"},
};

// The values are in the encoding's own terms: code points for the Unicode forms, cells for the
// others. The canonical form is made once from the joined bytes and not per value, since joining
// is what produces the repeated designators and shifts of ISO-2022-KR.
Bytes text_of(const Encoding &enc, std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) {
        const Bytes x = enc.of(v);
        b.insert(b.end(), x.begin(), x.end());
    }
    return enc.canonical ? enc.canonical(b) : b;
}

// The match is exact, including case. The pointer goes into a static table, so callers may keep
// it; an unknown name gives null.
const Encoding *find_encoding(const std::string &name) {
    for (const Encoding &e : kEncodings)
        if (name == e.name) return &e;
    return nullptr;
}

// --- Loading ----------------------------------------------------------------

ModuleApi::~ModuleApi() {
    // The function pointers and descriptors taken from the module belong to this handle and must
    // not be used after it is closed.
    if (dl != nullptr) dlclose(dl);
}

// Takes the signature from the type of fn, so the declaration in ModuleApi has to agree with the
// module. A symbol that is not found is added to the list instead of ending the load, so that one
// message can name them all.
template <typename F> static bool bind(void *dl, const char *name, F &fn, std::string &missing) {
    fn = reinterpret_cast<F>(dlsym(dl, name));
    if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    return fn != nullptr;
}

std::string ModuleApi::load(const std::string &file, const std::string &from_name,
                            const std::string &to_name) {
    path = file;
    from = find_encoding(from_name);
    to = find_encoding(to_name);
    // Checked before dlopen, so this failure leaves no handle open. The message names the first of
    // the two names that is unknown.
    if (from == nullptr || to == nullptr)
        return file + ": the harness knows no encoding " + (from ? to_name : from_name);
    // RTLD_LOCAL keeps the names of one module away from others loaded beside it, as all of them
    // define the same _icv_ functions. RTLD_NOW makes an unresolved function reference fail here
    // and not in the middle of a run.
    dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        const char *why = dlerror();
        return why ? why : "dlopen failed";
    }
    std::string missing;
    bind(dl, "_icv_open", open, missing);
    bind(dl, "_icv_open_attr", open_attr, missing);
    bind(dl, "_icv_close", close, missing);
    bind(dl, "_icv_iconv", iconv, missing);
    bind(dl, "_icv_iconvctl", iconvctl, missing);
    bind(dl, "_icv_iconvstr", iconvstr, missing);
    // Descriptors and the two wide-character functions are optional: they stay null when the
    // module has none and are not counted as lacking, so users have to test them.
    from_desc = desc(from->desc);
    to_desc = desc(to->desc);
    mbtowc = reinterpret_cast<decltype(mbtowc)>(dlsym(dl, "__mbtowc_euc_euckr"));
    wctomb = reinterpret_cast<decltype(wctomb)>(dlsym(dl, "__wctomb_euc_euckr"));
    return missing.empty() ? std::string() : file + " lacks " + missing;
}

const encoding_desc *ModuleApi::desc(const char *name) const {
    // Null stands for both cases, no module loaded and no such symbol.
    return dl ? static_cast<const encoding_desc *>(dlsym(dl, name)) : nullptr;
}

// --- Guarded memory -----------------------------------------------------------

GuardedBuffer::~GuardedBuffer() {
    // The length has to be that of the mapping made in tail: the usable pages and the one guard
    // page after them.
    if (base_ != nullptr) munmap(base_, usable_ + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

// Returns room for n bytes that ends exactly at a page without access, so that touching the first
// byte past it faults at once. The pointer has no particular alignment. Each call may reuse or
// replace the mapping, so a pointer from an earlier call on the same buffer must no longer be
// used; for n of 0 it points at the guard page itself.
unsigned char *GuardedBuffer::tail(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (base_ == nullptr || n > usable_) {
        if (base_ != nullptr) munmap(base_, usable_ + page);
        // Rounds up to whole pages and adds one more, so that slightly larger requests later fit
        // without a new mapping. With pages of 4096 bytes, n of 100 gives 8192 usable bytes and a
        // result at offset 8092.
        usable_ = ((n + page - 1) / page + 1) * page;
        void *p = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) abort();
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) abort();
    }
    return base_ + usable_ - n;
}

std::vector<bool> char_starts(const Encoding &enc, const Bytes &input, size_t from) {
    // One entry per offset and one for the end, which always counts as a start. Offsets before
    // from stay false. In EUC-KR the input B0 A1 41 marks 0, 2 and 3.
    std::vector<bool> starts(input.size() + 1, false);
    size_t i = from;
    while (i < input.size()) {
        starts[i] = true;
        // A cut last character reports more than is left and carries i past the end, which ends
        // the loop with its start already marked.
        i += enc.char_len(input.data() + i, input.size() - i);
    }
    starts[input.size()] = true;
    return starts;
}

const Encoding &reading_at(const Encoding &enc, const Bytes &input, size_t pos) {
    if (enc.little_twin == nullptr) return enc;
    const Encoding &twin = *find_encoding(enc.little_twin);
    const Bytes mark = twin.of(0xFEFF);
    // pos must not exceed the input's size, as the subtraction is unsigned. For UTF-16 the bytes
    // FF FE at pos select the little-endian twin; FE FF, or no mark at all, keeps the encoding
    // itself, which reads big-endian. Both results live in the static table, so their address may
    // be kept.
    if (input.size() - pos >= mark.size() &&
        std::equal(mark.begin(), mark.end(), input.begin() + static_cast<long>(pos)))
        return twin;
    return enc;
}

int libc_call(iconv_t cd, const Bytes &in, size_t &consumed, Bytes &out) {
    // Puts the descriptor back to its initial state, so that no shift state or partial character
    // from an earlier call affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // The 16 bytes on top of the multiple keep the buffer from being empty when the input is.
    out.assign(16 * in.size() + 16, 0);
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t left = in.size(), oleft = out.size();
    const size_t r = iconv(cd, &ip, &left, &op, &oleft);
    // errno has a meaning only after a failure. The consumed count and the output are set in that
    // case too and show what was converted before the stop.
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    consumed = in.size() - left;
    out.resize(out.size() - oleft);
    return err;
}

size_t policy_cut(const Bytes &input, size_t p, const PolicyRun &run, const Bytes &mark) {
    const Bytes from_p(input.begin() + static_cast<long>(p), input.end());
    const auto whole = run(from_p);
    size_t found = 0;
    for (size_t k = 1; k <= from_p.size(); ++k) {
        const auto rest = run(Bytes(from_p.begin() + static_cast<long>(k), from_p.end()));
        Bytes expected = mark;
        expected.insert(expected.end(), rest.second.begin(), rest.second.end());
        // Output alone is not enough; the consumed counts have to add up as well, so that a run
        // that stopped early does not pass as a match.
        if (whole.first != k + rest.first || whole.second != expected) continue;
        // A second match makes the cut ambiguous. That gives 0, the same answer as no match.
        if (found != 0) return 0;
        found = k;
    }
    return found;
}

// --- Running scenarios --------------------------------------------------------

static size_t ample_room(size_t n) {
    // Generous but no promise that one call is enough: ten illegal bytes as text in 32-bit units
    // need 240 bytes and get 184 here. The run then goes on after E2BIG. The 64 leave room for a
    // reset on empty input.
    return 12 * n + 64;
}

// A call that fails with E2BIG although it had this much room and moved
// nothing cannot be helped by any caller: no run of a module is as long (the
// longest, four illegal bytes as text in 32-bit units, is 96 bytes).
static constexpr size_t kStuckRoom = 128;
// Untouched room is recognised by this value alone, so an A5 that the module itself writes as its
// last byte counts as untouched.
static constexpr unsigned char kFill = 0xA5;

static uint32_t first_word(const void *udata, uint32_t mask) {
    // Copied with memcpy because nothing is known here about the type or alignment behind udata; a
    // converter without such data gives 0.
    uint32_t word = 0;
    if (udata != nullptr) std::memcpy(&word, udata, sizeof word);
    return word & mask;
}

static void record_state(const void *cd, const Scenario &sc, Call &c) {
    // Reads the handle as the module's own state structure, so harness and module have to agree on
    // its layout.
    const auto *st = static_cast<const iconv_state *>(cd);
    c.st_error = st->error;
    c.non_id_count = st->non_id_count;
    c.restore_held = st->restore_buf_len;
    c.compose_held = st->compose_buf_len;
    c.saved_bytes_len = st->saved_bytes_len;
    c.from_word = first_word(st->from_enc_udata, 0xFFFu);
    // Without a word set by the scenario only the low 12 bits are recorded; with one, all 32 bits
    // are.
    c.to_word = first_word(st->to_enc_udata, sc.to_word ? ~0u : 0xFFFu);
}

// What the call left in the room past the count it reported (a run written
// and then given up for want of room), up to the last byte it changed.
static Bytes beyond(const unsigned char *op, size_t written, size_t room) {
    // Searches backwards, so a fill byte between changed ones is kept. With 2 bytes written of 6
    // and 41 42 30 A5 A5 A5 in the room, the result is the single byte 30.
    size_t end = room;
    while (end > written && op[end - 1] == kFill)
        --end;
    return Bytes(op + written, op + end);
}

// Plays a caller of iconv. Each turn of the loop makes at most one call into the converter and
// then decides from its result and errno what comes next: the following chunk, more room, a step
// over a byte, or the end. pos is the offset of the first byte not yet taken, and avail_end the
// end of what has been handed over so far.
Transcript run_scenario(const ModuleApi &api, const Scenario &sc) {
    Transcript t;
    void *cd = api.open_attr(sc.flags, nullptr);
    // The one return that skips close, as there is no handle to close.
    if (cd == ICV_INVALID_HANDLE) {
        t.end = End::Violation;
        t.violation = "open failed, errno " + std::to_string(errno);
        return t;
    }
    auto *st = static_cast<iconv_state *>(cd);
    if (sc.strmode) st->via_iconvstr = 1;
    if (sc.to_word && st->to_enc_udata != nullptr)
        std::memcpy(st->to_enc_udata, &*sc.to_word, sizeof(uint32_t));
    // Kept from run to run, so that a scenario does not map memory anew, and separate for each
    // thread.
    static thread_local GuardedBuffer in_area, out_area;

    const Bytes &input = sc.input;
    const size_t n = input.size();
    // The order of a source that reads it from a mark is decided at the
    // start and again after each reset.
    const Encoding *reading = &reading_at(*api.from, input, 0);
    std::vector<bool> starts = char_starts(*reading, input);
    // Chunk lengths become end offsets clipped to the input: for 10 bytes, chunks 4 and 3 give 4,
    // 7 and 10.
    std::vector<size_t> bounds;
    size_t at = 0;
    for (size_t c : sc.chunks) {
        if (at >= n) break;
        at = std::min(n, at + c);
        bounds.push_back(at);
    }
    // Makes the list non-empty and its last entry n, also for empty input or no chunks. Every
    // later step of bound_index depends on this: it is taken only while avail_end is below n, so a
    // next entry exists.
    if (bounds.empty() || bounds.back() < n) bounds.push_back(n);

    size_t bound_index = 0, avail_end = bounds[0], pos = 0, room_index = 0, min_room = 0;
    // Counts conversions only, while t.calls holds the resets too. The scenario's resets and its
    // max_calls go by this number.
    size_t conversions = 0;
    bool end_said = false;
    // A module that moves nothing for ever ends as a violation and does not hang the run: 128
    // calls are allowed for empty input, 704 for 9 bytes.
    const size_t max_calls = 64 * (n + 1) + 64;
    auto violate = [&](const std::string &why) {
        t.end = End::Violation;
        t.violation = why + " (call " + std::to_string(t.calls.size()) + ", input offset " +
                      std::to_string(pos) + ")";
    };
    // The rooms are used in rotation, and a reset with output takes its turn from the same list.
    // An empty list means ample room every time.
    auto next_room = [&]() {
        size_t room = sc.rooms.empty() ? kAmple : sc.rooms[room_index++ % sc.rooms.size()];
        return room == kAmple ? ample_room(n) : room;
    };

    for (;;) {
        if (t.calls.size() >= max_calls) {
            violate("no forward progress");
            break;
        }
        if (sc.max_calls != 0 && conversions == sc.max_calls) {
            t.end = End::Stopped;
            break;
        }
        const Reset reset = conversions < sc.resets.size() ? sc.resets[conversions] : Reset::None;
        // A reset leaves conversions as it was, so the next turn finds the same entry again. That
        // the last call was a reset is what keeps it from being made twice.
        if (reset != Reset::None && (t.calls.empty() || t.calls.back().reset == Reset::None)) {
            Call c;
            c.reset = reset;
            c.in_offset = pos;
            // EDOM serves as a marker that a conversion call is not expected to return, so an
            // errno left over from before cannot be taken for the module's.
            errno = EDOM;
            if (reset == Reset::WithOutput) {
                c.room = next_room();
                unsigned char *op = out_area.tail(c.room);
                std::memset(op, kFill, c.room);
                char *out = reinterpret_cast<char *>(op);
                size_t oleft = c.room;
                c.result = api.iconv(cd, nullptr, nullptr, &out, &oleft);
                c.written = static_cast<size_t>(reinterpret_cast<unsigned char *>(out) - op);
                if (c.written > c.room || c.room - c.written != oleft) {
                    violate("reset: pointers and counts disagree");
                    break;
                }
                c.beyond = beyond(op, c.written, c.room);
                t.output.insert(t.output.end(), op, op + c.written);
            } else {
                c.result = api.iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            // A reset that fails, for want of room for instance, is recorded and not repeated; the
            // run goes on with the next conversion.
            c.err = c.result == ICV_FAILURE ? errno : 0;
            record_state(cd, sc, c);
            t.calls.push_back(c);
            min_room = 0;
            // The reading order may change with the reset, so the character boundaries from pos on
            // are worked out afresh.
            reading = &reading_at(*api.from, input, pos);
            starts = char_starts(*reading, input, pos);
            continue;
        }
        // Said once, just before the first conversion that can see the last byte. Earlier the
        // module would take a character cut by a chunk for one cut by the end.
        if (sc.end_input && !end_said && avail_end == n) {
            int one = 1;
            if (api.iconvctl(cd, CTL_SET_END, &one) != 0) {
                violate("CTL_SET_END refused");
                break;
            }
            end_said = true;
        }
        // After an E2BIG that moved nothing, min_room overrides a smaller room from the scenario;
        // otherwise the same stop could repeat without end.
        const size_t room = std::max(next_room(), min_room);
        const size_t avail = avail_end - pos;
        // The unread bytes are copied for every call so that they end at the guard page; reading
        // past avail faults even when the input goes on in the next chunk.
        unsigned char *ip = in_area.tail(avail);
        // For empty input data() may be null, which memcpy does not allow even for zero bytes.
        if (avail) std::memcpy(ip, input.data() + pos, avail);
        unsigned char *op = out_area.tail(room);
        std::memset(op, kFill, room);
        if (sc.saved_len) st->saved_bytes_len = *sc.saved_len;

        const char *in = reinterpret_cast<const char *>(ip);
        char *out = reinterpret_cast<char *>(op);
        size_t left = avail, oleft = room;
        errno = EDOM; // a successful call must clear it
        const size_t r = api.iconv(cd, &in, &left, &out, &oleft);
        // Saved at once, before any other library call can change it.
        const int e = errno;
        ++conversions;

        Call c;
        c.in_offset = pos;
        c.in_avail = avail;
        c.room = room;
        c.consumed = static_cast<size_t>(reinterpret_cast<const unsigned char *>(in) - ip);
        c.written = static_cast<size_t>(reinterpret_cast<unsigned char *>(out) - op);
        c.result = r;
        c.err = r == ICV_FAILURE ? e : 0;
        record_state(cd, sc, c);
        // Recorded before the checks, so that a call which breaks a rule is still in the
        // transcript.
        t.calls.push_back(c);

        // The distances come from the pointers, left and oleft from the module, and the two have
        // to agree. A pointer that moved backwards turns into a huge unsigned distance and is
        // caught by the first comparisons.
        if (c.consumed > avail || avail - c.consumed != left || c.written > room ||
            room - c.written != oleft) {
            violate("pointers and counts disagree");
            break;
        }
        c.beyond = beyond(op, c.written, room);
        // Filled in only now, because looking behind the written bytes makes sense only once the
        // counts are known to lie within the room.
        t.calls.back().beyond = c.beyond;
        t.output.insert(t.output.end(), op, op + c.written);
        pos += c.consumed;
        // A call may stop only between characters. pos is at most n here, and starts has an entry
        // for n.
        if (!starts[pos]) {
            // Where the input ends (string mode, CTL_SET_END), a cut
            // character is taken as illegal and consumed.
            if ((sc.strmode || end_said) && pos == avail_end) {
                // From here on the boundaries follow the module. With B0 A1 in chunks of one byte
                // in string mode, B0 is taken alone and A1 has to count as the start of a new
                // character.
                starts = char_starts(*reading, input, pos);
            } else {
                violate("stopped inside a character");
                break;
            }
        }
        if (r != ICV_FAILURE) {
            if (e != 0) {
                violate("success left errno " + std::to_string(e));
                break;
            }
            if (left != 0) {
                // String mode ends a call at NUL; the caller steps over it.
                const size_t nul = reading->char_len(input.data() + pos, n - pos);
                // The test against avail_end comes before any_of, which would otherwise read past
                // the end of the input.
                if (!sc.strmode || pos + nul > avail_end ||
                    std::any_of(input.begin() + static_cast<long>(pos),
                                input.begin() + static_cast<long>(pos + nul),
                                [](unsigned char b) { return b != 0; })) {
                    violate("success with input left");
                    break;
                }
                // The step is the caller's, so it shows in pos and in the transcript's consumed
                // total but not in the consumed count of a call.
                pos += nul;
                continue;
            }
            if (avail_end == n) break;
            avail_end = bounds[++bound_index];
            min_room = 0;
            continue;
        }
        if (e == E2BIG) {
            // Progress means that the same room may do next time. Without it the next call gets at
            // least one byte more: a room of 1 for a character of two bytes leads to one of 2 or
            // more, and so on up to kStuckRoom.
            const bool moved = c.consumed != 0 || c.written != 0;
            if (!moved && room >= kStuckRoom) {
                violate("E2BIG without progress despite " + std::to_string(room) +
                        " bytes of room");
                break;
            }
            // The caller makes room: a stop that moved nothing needs more.
            min_room = moved ? 0 : room + 1;
            continue;
        }
        if (e == EINVAL && avail_end < n) {
            // Cut inside a character: hand it over again with what follows.
            avail_end = bounds[++bound_index];
            min_room = 0;
            continue;
        }
        if (e == EILSEQ && sc.skip_illegal && pos < n) {
            // Step over one byte, as some callers do, and read on from there.
            ++pos;
            // One byte on may be inside what was a character before, so the old boundaries no
            // longer hold.
            starts = char_starts(*reading, input, pos);
            // The length handed over is the unsigned difference of avail_end and pos, so avail_end
            // must not stay behind. The loop ends because the last bound is n and pos is not
            // beyond it.
            while (avail_end < pos)
                avail_end = bounds[++bound_index];
            min_room = 0;
            continue;
        }
        if (e == EINVAL || e == EILSEQ) {
            t.end = e == EINVAL ? End::Einval : End::Eilseq;
            t.end_errno = e;
            break;
        }
        violate("unexpected errno " + std::to_string(e));
        break;
    }
    t.consumed = pos;

    // Also done after an illegal or cut character and after a stop by max_calls, so that an
    // encoding with shifts can write what returns it to its initial state.
    if (sc.finish && t.end != End::Violation) {
        const size_t room = ample_room(n);
        unsigned char *op = out_area.tail(room);
        char *out = reinterpret_cast<char *>(op);
        size_t oleft = room;
        const size_t r = api.iconv(cd, nullptr, nullptr, &out, &oleft);
        Call c;
        c.reset = Reset::WithOutput;
        c.in_offset = pos;
        c.room = room;
        c.written = static_cast<size_t>(reinterpret_cast<unsigned char *>(out) - op);
        c.result = r;
        c.err = r == ICV_FAILURE ? errno : 0;
        record_state(cd, sc, c);
        t.calls.push_back(c);
        // Stricter than the resets inside the loop: with ample room, any result but 0 is a
        // violation.
        if (r != 0 || room - c.written != oleft) {
            violate("final reset failed");
        } else {
            t.output.insert(t.output.end(), op, op + c.written);
        }
    }
    api.close(cd);
    return t;
}

Transcript run_one_shot(const ModuleApi &api, const Bytes &input, int flags) {
    // Chunks and rooms stay empty, so the whole input goes in at once with ample room; a run may
    // still need further calls after E2BIG.
    Scenario sc;
    sc.input = input;
    sc.flags = flags;
    return run_scenario(api, sc);
}

StringCall run_iconvstr(const ModuleApi &api, const Bytes &input, int flags, size_t room) {
    static thread_local GuardedBuffer in_area, out_area;
    unsigned char *in = in_area.tail(input.size());
    if (!input.empty()) std::memcpy(in, input.data(), input.size());
    unsigned char *out = out_area.tail(room);
    std::memset(out, kFill, room);
    StringCall s;
    s.src_left = input.size();
    s.dst_left = room;
    // err below is errno as the call left it, also after success, so EDOM in a report means that
    // the function did not set it.
    errno = EDOM;
    s.result = api.iconvstr(reinterpret_cast<const char *>(in), &s.src_left,
                            reinterpret_cast<char *>(out), &s.dst_left, flags);
    s.err = errno;
    // The whole room is kept, fill bytes included, so that bytes written past the reported end
    // show up in a comparison.
    s.area.assign(out, out + room);
    return s;
}

// --- Reports ------------------------------------------------------------------

const char *end_name(End e) {
    switch (e) {
    case End::Ok: return "ok";
    case End::Eilseq: return "EILSEQ";
    case End::Einval: return "EINVAL";
    case End::Stopped: return "stopped";
    case End::Violation: return "violation";
    }
    return "?";
}

// Shows at most max bytes and then the full count, so a shortened dump can be told from a whole
// one.
std::string hex(const Bytes &b, size_t max) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    if (b.size() > max) s += " ... (" + std::to_string(b.size()) + " bytes)";
    return s;
}

std::string flag_names(int flags) {
    static const struct {
        int bit;
        const char *name;
    } names[] = {{CVF_SKIP_NUL, "SKIP_NUL"},
                 {CVF_ILLEGAL_REPLACE, "ILLEGAL_REPLACE"},
                 {CVF_ILLEGAL_DISCARD, "ILLEGAL_DISCARD"},
                 {CVF_ILLEGAL_HEX, "ILLEGAL_HEX"},
                 {CVF_ILLEGAL_UNHEX, "ILLEGAL_UNHEX"},
                 {CVF_NONID_DISCARD, "NONID_DISCARD"},
                 {CVF_NONID_HEX, "NONID_HEX"},
                 {CVF_NONID_UNHEX, "NONID_UNHEX"},
                 {CVF_NONID_TRANSLIT, "NONID_TRANSLIT"}};
    std::string s;
    // Bits are taken out as they are named. What remains has no name here and is added as a
    // decimal number, so no bit goes unreported.
    int rest = flags;
    for (const auto &n : names) {
        if (flags & n.bit) {
            s += s.empty() ? "" : "|";
            s += n.name;
            rest &= ~n.bit;
        }
    }
    if (rest) {
        s += s.empty() ? "" : "|";
        s += std::to_string(rest);
    }
    return s.empty() ? "0" : s;
}

static std::string list(const std::vector<size_t> &v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 40; ++i) {
        s += i ? "," : "";
        s += std::to_string(v[i]);
    }
    if (v.size() > 40) s += ",...";
    return s;
}

std::string describe(const Scenario &sc) {
    std::string s = "flags " + flag_names(sc.flags) + ", input [" + hex(sc.input, 200) +
                    "], chunks {" + list(sc.chunks) + "}, rooms {" + list(sc.rooms) + "}";
    if (!sc.resets.empty()) {
        s += ", resets {";
        // Each entry shows how many conversions precede the reset, then w for one with output or n
        // for one without: a single reset with output after the first conversion prints as 1w.
        for (size_t i = 0; i < sc.resets.size(); ++i)
            if (sc.resets[i] != Reset::None)
                s += std::to_string(i) + (sc.resets[i] == Reset::WithOutput ? "w " : "n ");
        s += "}";
    }
    if (sc.strmode) s += ", string mode";
    if (sc.skip_illegal) s += ", skipping illegal bytes";
    if (sc.end_input) s += ", end of input said";
    if (sc.to_word) s += ", target word " + std::to_string(*sc.to_word);
    if (sc.saved_len) s += ", saved_bytes_len " + std::to_string(*sc.saved_len);
    return s;
}

std::string describe(const Call &c) {
    // Indexed by the value of Reset, so the order has to follow that enumeration.
    static const char *kinds[] = {"convert", "reset", "reset without output"};
    return std::string(kinds[static_cast<int>(c.reset)]) + " at " + std::to_string(c.in_offset) +
           " avail " + std::to_string(c.in_avail) + " room " + std::to_string(c.room) +
           " -> consumed " + std::to_string(c.consumed) + " written " + std::to_string(c.written) +
           " result " + (c.result == ICV_FAILURE ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.err) + " st.error " + std::to_string(c.st_error) +
           " non_id " + std::to_string(c.non_id_count) + " held " + std::to_string(c.restore_held) +
           "/" + std::to_string(c.compose_held) + " saved " + std::to_string(c.saved_bytes_len) +
           " words " + std::to_string(c.from_word) + "/" + std::to_string(c.to_word);
}

std::string describe(const StringCall &c) {
    return "result " + (c.result == ICV_FAILURE ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.err) + " src_left " + std::to_string(c.src_left) +
           " dst_left " + std::to_string(c.dst_left) + " area [" + hex(c.area, 96) + "]";
}

// Compares where and how the runs ended and what they wrote, but not the calls in between, so runs
// with different chunks or rooms can be compared. A violation in either run is reported first,
// even when both have the same one.
std::string compare_outcome(const Transcript &a, const Transcript &b) {
    if (!a.violation.empty()) return "first run: " + a.violation;
    if (!b.violation.empty()) return "second run: " + b.violation;
    std::string d;
    if (a.end != b.end)
        d += std::string("ended ") + end_name(a.end) + " vs " + end_name(b.end) + "; ";
    if (a.consumed != b.consumed)
        d += "consumed " + std::to_string(a.consumed) + " vs " + std::to_string(b.consumed) + "; ";
    if (a.output != b.output) d += "output [" + hex(a.output) + "] vs [" + hex(b.output) + "]";
    return d;
}

std::string compare_calls(const Transcript &a, const Transcript &b) {
    std::string d = compare_outcome(a, b);
    if (!d.empty()) return d;
    // The calls both runs have are compared first, so the message names the first call that
    // differs; a difference in number is reported only when all of those agree.
    const size_t n = std::min(a.calls.size(), b.calls.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(a.calls[i] == b.calls[i]))
            return "call " + std::to_string(i) + ": " + describe(a.calls[i]) + " vs " +
                   describe(b.calls[i]);
    }
    if (a.calls.size() != b.calls.size())
        return std::to_string(a.calls.size()) + " calls vs " + std::to_string(b.calls.size());
    return {};
}

// --- Generated input ----------------------------------------------------------

std::vector<int> all_policy_combinations() {
    std::vector<int> out;
    constexpr size_t count = sizeof kPolicyBits / sizeof kPolicyBits[0];
    // Bit i of mask stands for entry i of kPolicyBits, so mask 5 joins entries 0 and 2. Mask 0
    // comes first and gives no flags.
    for (unsigned mask = 0; mask < (1u << count); ++mask) {
        int flags = 0;
        for (size_t i = 0; i < count; ++i)
            if (mask & (1u << i)) flags |= kPolicyBits[i];
        out.push_back(flags);
    }
    return out;
}

Bytes random_input(const Encoding &enc, Rng &rng, size_t max_pieces) {
    Bytes b;
    // Zero pieces are possible, so empty input is among the results.
    const size_t pieces = rng.below(max_pieces + 1);
    for (size_t p = 0; p < pieces; ++p)
        enc.random_piece(rng, b);
    // Sometimes the first byte of a longer character last.
    if (rng.chance(15)) {
        for (int tries = 0; tries < 64; ++tries) {
            const auto x = static_cast<unsigned char>(rng.below(256));
            // With a length of 1 given, a result above 1 means that the byte needs more after it.
            // In the 16-bit and 32-bit forms the first try succeeds; in the single-byte encodings
            // none does, hence the limit on tries.
            if (enc.char_len(&x, 1) > 1) {
                b.push_back(x);
                break;
            }
        }
    }
    return b;
}

// The sum reaches n or goes past it, and run_scenario clips the last chunk. For n of 0 the list is
// empty. Chunks start at 1 so that the total grows with every turn.
std::vector<size_t> random_chunks(Rng &rng, size_t n, size_t max_chunk) {
    std::vector<size_t> chunks;
    size_t total = 0;
    while (total < n) {
        const size_t c = rng.range(1, max_chunk);
        chunks.push_back(c);
        total += c;
    }
    return chunks;
}

// Rooms may be too small for a single character; run_scenario then raises them after E2BIG. It
// also repeats the list, so count need not match the number of calls.
std::vector<size_t> random_rooms(Rng &rng, size_t count, size_t max_room) {
    std::vector<size_t> rooms;
    for (size_t i = 0; i < count; ++i)
        rooms.push_back(rng.range(1, max_room));
    return rooms;
}

} // namespace icvtest
