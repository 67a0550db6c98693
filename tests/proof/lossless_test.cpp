// The two round trips that give back the input exactly, end to end through
// two modules: damaged Korean text through each Unicode form with the hex
// policy for illegal input and back with the restoring one; Unicode text
// with characters Korean cannot hold through Korean with the hex policy for
// non-identical characters and back with its restoring one. And where they
// stop being lossless: literal replacement text, the byte-order mark.
#include <algorithm>

#include "test_modules.h"

using namespace icvtest;

namespace {

const char *const kKorean[] = {"EUC-KR", "CP949", "JOHAB"};
const char *const kUnicode[] = {"UTF-8",    "UCS-2LE",  "UCS-2BE", "UTF-16LE",
                                "UTF-16BE", "UTF-32LE", "UTF-32BE"};

const ModuleApi &module_of(const std::string &from, const std::string &to) {
    const ModuleSpec *m = find_module(from, to);
    if (m == nullptr) {
        ADD_FAILURE() << "no module " << from << "%" << to;
        abort();
    }
    return load(*m);
}

// The input in chunks of 3 bytes with 5 bytes of room per call, the end of
// input said on the last call.
Transcript through(const ModuleApi &api, const Bytes &in, int flags) {
    Scenario sc;
    sc.input = in;
    sc.flags = flags;
    sc.chunks = {3};
    sc.rooms = {5};
    sc.end_input = true;
    return run_scenario(api, sc);
}

bool contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(Lossless, DamagedKoreanThroughEachUnicodeFormAndBack) {
    // "한글 A", a stray 80, "가", a stray FF, a lead before ASCII, a bad trail
    // byte, a cell without a value, and a lead cut off at the end.
    const Bytes damaged = {0xC7, 0xD1, 0xB1, 0xDB, ' ',  'A',  0x80, 0xB0, 0xA1,
                           0xFF, 0xB0, '1',  0xB0, 0xFF, 0xAD, 0xA1, '.',  0xB0};
    for (const char *k : kKorean) {
        for (const char *u : kUnicode) {
            SCOPED_TRACE(std::string(k) + " -> " + u + " -> " + k);
            const ModuleApi &there = module_of(k, u), &back = module_of(u, k);
            const Transcript mid = through(there, damaged, CVF_ILLEGAL_HEX);
            ASSERT_EQ(mid.end, End::Ok) << mid.violation;
            for (const char *shown : {"IL--80", "IL--FF", "IL--B0"})
                EXPECT_TRUE(contains(mid.output, there.to->ascii(shown))) << shown;
            const Transcript again = through(back, mid.output, CVF_ILLEGAL_UNHEX);
            ASSERT_EQ(again.end, End::Ok) << again.violation;
            EXPECT_EQ(hex(again.output), hex(damaged));
        }
    }
}

TEST(Lossless, UnicodeWithCharactersKoreanLacksThroughKoreanAndBack) {
    for (const char *k : kKorean) {
        for (const char *u : kUnicode) {
            SCOPED_TRACE(std::string(u) + " -> " + k + " -> " + u);
            const ModuleApi &there = module_of(u, k), &back = module_of(k, u);
            const Encoding &form = *there.from;
            // UCS-2 has no emoji; U+AC02 has a CP949 and a JOHAB form, none in EUC-KR.
            const bool ucs2 = std::string(u).rfind("UCS-2", 0) == 0;
            Bytes text = text_of(form, {'c', 'a', 'f', 0xE9, ' ', 0xD55C, 0xAE00, ' ', 0xAC02});
            if (!ucs2) text = cat(text, text_of(form, {' ', 0x1F600, '!'}));
            const Transcript mid = through(there, text, CVF_NONID_HEX);
            ASSERT_EQ(mid.end, End::Ok) << mid.violation;
            const Bytes e9 = form.of(0xE9);
            Bytes shown;
            for (unsigned char b : e9) {
                static const char digits[] = "0123456789ABCDEF";
                shown = cat(shown,
                            there.to->ascii(std::string("NI--") + digits[b >> 4] + digits[b & 15]));
            }
            EXPECT_TRUE(contains(mid.output, shown)) << "é kept as its bytes [" << hex(e9) << "]";
            if (std::string(k) == "JOHAB")
                EXPECT_TRUE(contains(mid.output, Bytes{0x88, 0x63})) << "U+AC02 in JOHAB";
            else
                EXPECT_EQ(contains(mid.output, Bytes{0x81, 0x41}), std::string(k) == "CP949")
                    << "U+AC02 written only where the target has it";
            const Transcript again = through(back, mid.output, CVF_NONID_UNHEX);
            ASSERT_EQ(again.end, End::Ok) << again.violation;
            EXPECT_EQ(hex(again.output, 256), hex(text, 256));
        }
    }
}

// Replacement text in the original is restored too: it comes back as the
// byte it names. A byte-order mark in Unicode input is no character: it is
// dropped on the way and does not come back.
TEST(Lossless, LiteralReplacementTextAndTheMarkAreWhereItStops) {
    for (const char *u : kUnicode) {
        SCOPED_TRACE(u);
        const ModuleApi &there = module_of("EUC-KR", u), &back = module_of(u, "EUC-KR");
        const Bytes literal = {'x', 'I', 'L', '-', '-', '4', '1', 'y'};
        const Transcript mid = through(there, literal, CVF_ILLEGAL_HEX);
        ASSERT_EQ(mid.end, End::Ok);
        EXPECT_EQ(mid.output, there.to->ascii("xIL--41y"));
        const Transcript again = through(back, mid.output, CVF_ILLEGAL_UNHEX);
        EXPECT_EQ(again.output, (Bytes{'x', 'A', 'y'}));

        const Encoding &form = *back.from;
        const Bytes marked = text_of(form, {0xFEFF, 'a', 0xFEFF, 0xE9, 'b'});
        const Transcript k = through(back, marked, CVF_NONID_HEX);
        ASSERT_EQ(k.end, End::Ok);
        const Transcript u2 = through(there, k.output, CVF_NONID_UNHEX);
        EXPECT_EQ(hex(u2.output), hex(text_of(form, {'a', 0xE9, 'b'})));
    }
}

} // namespace
