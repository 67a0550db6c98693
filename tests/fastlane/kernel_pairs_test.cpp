// The kernels of the pairs within one side (a form of Unicode into another,
// a Korean encoding into another or itself) against their loop alone, where
// a random input seldom looks: every unit that ends a block or a fast loop
// (each boundary of the UTF-8 lengths, the surrogates, the mark, U+FFFE,
// U+FFFF, beyond the BMP and beyond U+10FFFF, 32-bit units with high bits
// set, the stops of string mode and the restoring flags, bad UTF-8) at every
// position of the blocks, and every cell of a Korean source through the
// translating and copying kernels, under tight rooms too. The kernels here
// have one code for both variants, so the module as the CPU picks it is
// compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_modules.h"

namespace {

using namespace icvtest;

struct PairSpec {
    const char *from, *to, *file;
    const char *nofast; // its loop alone, when the module has a kernel
};

constexpr PairSpec kPairs[] = {
#include "all_modules.inc"
};

void PrintTo(const PairSpec &p, std::ostream *os) {
    *os << p.from << "%" << p.to;
}

std::string pair_name(const ::testing::TestParamInfo<PairSpec> &i) {
    std::string s = std::string(i.param.from) + "_to_" + i.param.to;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

std::vector<PairSpec> kernel_pairs(bool unicode) {
    std::vector<PairSpec> out;
    for (const PairSpec &p : kPairs) {
        const Encoding *f = find_encoding(p.from), *t = find_encoding(p.to);
        if (*p.nofast && f && t && f->unicode == unicode && t->unicode == unicode) out.push_back(p);
    }
    return out;
}

class PairKernel : public ::testing::TestWithParam<PairSpec> {
  protected:
    void SetUp() override {
        ASSERT_EQ(kernel_.load(GetParam().file, GetParam().from, GetParam().to), "");
        ASSERT_EQ(loop_.load(GetParam().nofast, GetParam().from, GetParam().to), "");
    }
    void expect_same(const Scenario &sc) {
        const std::string d = compare_calls(run_scenario(kernel_, sc), run_scenario(loop_, sc));
        if (!d.empty()) ADD_FAILURE() << describe(sc) << "\n  kernel vs loop: " << d;
    }
    ModuleApi kernel_, loop_;
};

using UnicodePairKernel = PairKernel;
using KoreanPairKernel = PairKernel;

// How the source is written: its own form, or, for one that takes its order
// from a mark, after a mark in either order.
struct form {
    Bytes lead;            // the mark, if any
    const Encoding *units; // the form the text after it is read as
};

std::vector<form> forms_of(const Encoding &enc) {
    if (enc.little_twin == nullptr) return {{{}, &enc}};
    const Encoding &twin = *find_encoding(enc.little_twin);
    return {{enc.of(0xFEFF), &enc}, {twin.of(0xFEFF), &twin}, {{}, &enc}};
}

// The odd pieces of a form: characters and bad units every fast path must
// hand over exactly as the loop reads them.
std::vector<Bytes> odd_pieces(const Encoding &enc) {
    static const uint32_t values[] = {0x00,   'I',    'N',    0x7F,    0x80,    0x7FF,  0x800,
                                      0xD7FF, 0xD800, 0xDBFF, 0xDC00,  0xDFFF,  0xE000, 0xFEFF,
                                      0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x10FFFF};
    std::vector<Bytes> out;
    for (uint32_t v : values)
        out.push_back(enc.of(v));
    const std::string name = enc.name;
    if (name == "UTF-8") {
        for (const Bytes &b :
             {Bytes{0xC0, 0x80}, Bytes{0xE0, 0x80, 0x80}, Bytes{0xF4, 0x90, 0x80, 0x80},
              Bytes{0x80}, Bytes{0xFF}, Bytes{0xE0, 0xA0}, Bytes{0xC2}})
            out.push_back(b);
    } else if (name.find("32") != std::string::npos) {
        // of() writes any 32-bit unit as it is.
        for (uint32_t v : {0x110000u, 0x01000041u, 0x8000AC00u, 0xFFFFFFFFu, 0x0000FEFFu})
            out.push_back(enc.of(v));
    } else {
        out.push_back(enc.of(0xD800)); // a high surrogate before a plain unit
    }
    return out;
}

// Runs of plain text for the blocks: ASCII, Hangul, and both mixed.
uint32_t plain(int kind, size_t i) {
    if (kind == 0) return 'a' + i % 26;
    if (kind == 1) return 0xAC00 + i * 37 % 11172;
    return i % 3 == 0 ? ' ' : 0xB000 + i;
}

// Each odd piece after 0 to 24 plain characters (three blocks of eight units) and before forty
// more, in one call with ample room, in a tight one, and under the policies, string mode among
// them.
TEST_P(UnicodePairKernel, OddPieceAtEveryPositionOfABlock) {
    const Encoding &enc = *kernel_.from;
    for (const form &f : forms_of(enc)) {
        for (const Bytes &odd : odd_pieces(*f.units)) {
            for (int kind = 0; kind < 3; kind++) {
                for (size_t at = 0; at <= 24; at++) {
                    Scenario sc;
                    sc.input = f.lead;
                    for (size_t i = 0; i < at; i++)
                        sc.input = cat(sc.input, f.units->of(plain(kind, i)));
                    sc.input = cat(sc.input, odd);
                    for (size_t i = 0; i < 40; i++)
                        sc.input = cat(sc.input, f.units->of(plain(kind, at + i)));
                    sc.skip_illegal = true;
                    expect_same(sc);
                    sc.flags = CVF_ILLEGAL_HEX | CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX;
                    sc.rooms = {3 * at + 1, 5, 64};
                    expect_same(sc);
                    sc.flags = CVF_ILLEGAL_REPLACE | CVF_NONID_DISCARD;
                    sc.strmode = true;
                    sc.rooms = {};
                    sc.chunks = {at + 1, 7, 16};
                    expect_same(sc);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, UnicodePairKernel, ::testing::ValuesIn(kernel_pairs(true)),
                         pair_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnicodePairKernel);

// Every lead byte with every trail byte, each cell between ASCII letters
// (for the runs of ASCII words), under the hexadecimal policies so that the
// whole input goes through: with ample room, and with rooms that end inside
// the two bytes a cell writes.
TEST_P(KoreanPairKernel, EveryCellAsTheLoopConvertsIt) {
    for (unsigned lead = 0x80; lead <= 0xFF; lead++) {
        Scenario sc;
        for (unsigned trail = 0; trail <= 0xFF; trail++) {
            sc.input.push_back(static_cast<unsigned char>(lead));
            sc.input.push_back(static_cast<unsigned char>(trail));
            for (unsigned i = 0; i < trail % 11; i++)
                sc.input.push_back(static_cast<unsigned char>('a' + i));
        }
        sc.flags = CVF_ILLEGAL_HEX | CVF_NONID_HEX;
        expect_same(sc);
        sc.rooms = {1, 3, 2, 9, 17};
        expect_same(sc);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, KoreanPairKernel, ::testing::ValuesIn(kernel_pairs(false)),
                         pair_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KoreanPairKernel);

} // namespace
