// JOHAB through its modules: the reader's sequence lengths under each policy
// and cut every way, a lead at the end, the writer's cells (the backslash,
// the letters, the user-defined area and its count), and every cell there
// and back. The peers are compared in the proof (tests/proof).
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

#include "encodings/JOHAB_table.inc"

using namespace icvtest;

namespace {

const Bytes q = ucs2("?");

const std::vector<ByteCase> kCases = {
    // ASCII, the backslash among it; the first and last syllables; letters
    // as an initial, a cluster as a final, a vowel as a medial; symbols and
    // Hanja on both halves of a lead; the filler by the row rule; the
    // user-defined area's first cell, its last before the gap, its last.
    {"41 5C 7E", ucs2("A\\~"), ucs2("A\\~"), ucs2("A\\~"), 3, 0},
    {"88 61", units({0xAC00}), units({0xAC00}), units({0xAC00}), 2, 0},
    {"D3 BD", units({0xD7A3}), units({0xD7A3}), units({0xD7A3}), 2, 0},
    {"88 41 84 44 84 61", units({0x3131, 0x3133, 0x314F}), units({0x3131, 0x3133, 0x314F}),
     units({0x3131, 0x3133, 0x314F}), 6, 0},
    {"D9 31 D9 A1 DA 6C", units({0x3000, 0x21D2, 0xFFE6}), units({0x3000, 0x21D2, 0xFFE6}),
     units({0x3000, 0x21D2, 0xFFE6}), 6, 0},
    {"E0 31 E0 A1 F9 FE", units({0x4F3D, 0x5323, 0x8A70}), units({0x4F3D, 0x5323, 0x8A70}),
     units({0x4F3D, 0x5323, 0x8A70}), 6, 0},
    {"DA D4", units({0x3164}), units({0x3164}), units({0x3164}), 2, 0},
    {"D8 31 D8 7E D8 91 D8 FE", units({0xF700, 0xF74D, 0xF74E, 0xF7BB}),
     units({0xF700, 0xF74D, 0xF74E, 0xF7BB}), units({0xF700, 0xF74D, 0xF74E, 0xF7BB}), 8, 0},
    // Bytes that cannot lead: one illegal byte each, the next read anew.
    {"80", q, il("80"), {}, 0, EILSEQ},
    {"83 41", q + ucs2("A"), il("83") + ucs2("A"), {}, 0, EILSEQ},
    {"D4 88 61", q + units({0xAC00}), il("D4") + units({0xAC00}), {}, 0, EILSEQ},
    {"D7", q, il("D7"), {}, 0, EILSEQ},
    {"DF 31", q + ucs2("1"), il("DF") + ucs2("1"), {}, 0, EILSEQ},
    {"FA", q, il("FA"), {}, 0, EILSEQ},
    {"FF FF", q + q, il("FF") + il("FF"), {}, 0, EILSEQ},
    // A lead and a byte outside its trails: the lead alone, the byte again.
    {"88 31", q + ucs2("1"), il("88") + ucs2("1"), {}, 0, EILSEQ},
    {"88 7F", q + ucs2("\x7F"), il("88") + ucs2("\x7F"), {}, 0, EILSEQ},
    {"88 80", q + q, il("88") + il("80"), {}, 0, EILSEQ},
    {"D9 30", q + ucs2("0"), il("D9") + ucs2("0"), {}, 0, EILSEQ},
    {"D9 88 61", q + units({0xAC00}), il("D9") + units({0xAC00}), {}, 0, EILSEQ},
    {"E0 80", q + q, il("E0") + il("80"), {}, 0, EILSEQ},
    {"E0 90 41", q + units({0x3134}), il("E0") + units({0x3134}), {}, 0, EILSEQ},
    {"D8 7F", q + ucs2("\x7F"), il("D8") + ucs2("\x7F"), {}, 0, EILSEQ},
    {"F9 FF", q + q, il("F9") + il("FF"), {}, 0, EILSEQ},
    // A lead and a trail in range without a value: both bytes. All fill;
    // a consonant's final form (it is a letter as an initial); an initial
    // and a final without a medial; the unused final field 18; row 4's
    // letter cells under the row rule (the letters have 5-bit cells); cells
    // past the end of a row of symbols.
    {"84 41", q, il("84 41"), {}, 0, EILSEQ},
    {"84 42", q, il("84 42"), {}, 0, EILSEQ},
    {"88 42", q, il("88 42"), {}, 0, EILSEQ},
    {"88 72", q, il("88 72"), {}, 0, EILSEQ},
    {"DA A1", q, il("DA A1"), {}, 0, EILSEQ},
    {"D9 E8", q, il("D9 E8"), {}, 0, EILSEQ},
    {"DE F2", q, il("DE F2"), {}, 0, EILSEQ},
    // Among other text: the output before the stop, and where it stops.
    {"41 88 61 DA A1 42", ucs2("A") + units({0xAC00}) + q + ucs2("B"),
     ucs2("A") + units({0xAC00}) + il("DA A1") + ucs2("B"), ucs2("A") + units({0xAC00}), 3, EILSEQ},
};

// A lead byte as the last byte is incomplete under every policy.
const std::vector<EndCase> kEndCases = {
    {"84", {}, {}, 0},
    {"D8", {}, {}, 0},
    {"F9", {}, {}, 0},
    {"41 D3", ucs2("A"), ucs2("A"), 1},
    {"88 61 E0", units({0xAC00}), units({0xAC00}), 2},
    {"DA A1 88", q, il("DA A1"), 2},
};

TEST(JohabRead, IllegalSequenceLengthsUnderEachPolicyAndEveryStep) {
    expect_byte_cases(kCases);
}

TEST(JohabRead, LeadByteAtTheEndIsIncompleteUnderEachPolicy) {
    expect_end_cases(kEndCases);
}

// UCS-2LE%JOHAB.so, loaded as a host loads it: the module's own handle,
// with its user-defined cells counted.
struct Writer : LoadedModule {
    Writer() : LoadedModule(ICVKIT_JOHAB_WRITER) {}
};

TEST(JohabWrite, CellsOfTheBackslashLettersAndUserDefinedArea) {
    Writer w;
    ASSERT_TRUE(w.ok()) << w.why();
    struct Case {
        std::vector<unsigned> in;
        const char *out;
        size_t user;
    };
    const Case cases[] = {
        {{0x5C}, "5C", 0},
        // A consonant that begins syllables is written as an initial, a
        // cluster as a final: the cells the reader reads back.
        {{0x3131, 0x3133, 0x3138, 0x3163}, "88 41 84 44 98 41 87 A1", 0},
        {{0xAC00, 0xD7A3, 0xFFE6, 0x4F3D}, "88 61 D3 BD DA 6C E0 31", 0},
        {{0xF700, 0xF74E, 0xF759, 0xF7BB}, "D8 31 D8 91 D8 9C D8 FE", 4},
        {{0x41, 0xF75D, 0xAC00}, "41 D8 A0 88 61", 1},
    };
    for (const Case &c : cases) {
        Bytes in;
        for (unsigned u : c.in)
            in = in + units({u});
        size_t user = 0;
        const Call r = w.convert(in, 0, &user);
        SCOPED_TRACE(show(in));
        EXPECT_EQ(r.ret, 0u) << "errno " << r.err;
        EXPECT_EQ(show(r.out), show(hex(c.out)));
        EXPECT_EQ(user, c.user);
    }
}

TEST(JohabWrite, CharactersWithoutACellAreNonIdentical) {
    Writer w;
    ASSERT_TRUE(w.ok()) << w.why();
    // The won sign (JOHAB's 0x5C in some peers), past the user-defined
    // area, a conjoining jamo, a C1 control.
    for (unsigned u : {0x20A9u, 0xF7BCu, 0xF6FFu, 0x1100u, 0x0080u}) {
        SCOPED_TRACE(u);
        const Call r = w.convert(units({u, 'x'}), CVF_NONID_HEX);
        EXPECT_EQ(r.ret, 2u) << "one non-identical character, its 2 input bytes counted";
        char shown[32];
        std::snprintf(shown, sizeof shown, "NI--%02XNI--%02Xx", u & 0xFF, u >> 8);
        EXPECT_EQ(show(r.out), show(raw(shown))) << "its UCS-2LE bytes shown";
    }
}

// Every cell of the table and of the user-defined area, and ASCII, read as
// the table says and written back to the same bytes.
TEST(JohabRoundTrip, EveryCellThereAndBack) {
    Writer w;
    ASSERT_TRUE(w.ok()) << w.why();
    Bytes text, want;
    for (unsigned b = 0; b < 0x80; b++) {
        text.push_back(static_cast<unsigned char>(b));
        want = want + units({b});
    }
    for (const auto &cell : johab2uni_tbl) {
        text.push_back(static_cast<unsigned char>(cell[0] >> 8));
        text.push_back(static_cast<unsigned char>(cell[0]));
        want = want + units({cell[1]});
    }
    for (unsigned n = 0; n < 188; n++) {
        text.push_back(0xD8);
        text.push_back(static_cast<unsigned char>(n < 78 ? 0x31 + n : 0x91 + (n - 78)));
        want = want + units({0xF700 + n});
    }
    Conv there(0);
    const Call unicode = there.run(text, 2 * text.size());
    ASSERT_EQ(unicode.ret, 0u) << "errno " << unicode.err << " at " << unicode.consumed;
    ASSERT_TRUE(unicode.out == want) << "some cell read as another value than the table's";
    size_t user = 0;
    const Call back = w.convert(unicode.out, 0, &user);
    ASSERT_EQ(back.ret, 0u) << "errno " << back.err << " at " << back.consumed;
    EXPECT_EQ(user, 188u);
    expect_came_back(text, back.out);
}

} // namespace
