// Illegal and non-identical characters: the policies, transliteration and the
// bounds of a hexadecimal replacement.
#include <algorithm>
#include <cstring>

#include "support.h"

using namespace icvtest;

namespace {

// A UCS-2LE target that has no form for U+AC00 and U+AC01, so EUC-KR B0 A1
// and B0 A2 become non-identical. It records the length of every call.
std::vector<size_t> g_lens;

int refusing_ucs4_to_inc(unsigned *inc, const unsigned *ucs4, size_t len) {
    g_lens.push_back(len);
    if (ucs4[0] == 0xAC00 || ucs4[0] == 0xAC01) return 0;
    return ucs2le_desc.ucs4_to_inc(inc, ucs4, 4);
}

encoding_desc make_refusing() {
    encoding_desc d = ucs2le_desc;
    d.ucs4_to_inc = refusing_ucs4_to_inc;
    return d;
}

const encoding_desc refusing_ucs2 = make_refusing();

// What the test plug-in does for one call.
struct Translit {
    int ret;
    unsigned values[8];
    size_t n;
    long reported; // result length; -1: 4 per value
};

Translit g_plan;
int g_translit_calls;
std::vector<unsigned> g_translit_arg;

int test_transliterate(unsigned *result, size_t *result_len, const unsigned *ucs4, size_t len) {
    g_translit_calls++;
    g_translit_arg.assign(ucs4, ucs4 + len / 4);
    // The area holds eight values; never write more than that.
    std::copy(g_plan.values, g_plan.values + g_plan.n, result);
    *result_len = g_plan.reported < 0 ? 4 * g_plan.n : static_cast<size_t>(g_plan.reported);
    return g_plan.ret;
}

struct NonIdCase {
    const char *name;
    int flags;
    bool plugin; // translit set
    Translit plan;
    Bytes out; // for input 41 B0 A1 42
    int translit_calls;
};

std::ostream &operator<<(std::ostream &os, const NonIdCase &c) {
    return os << c.name;
}

const Translit kK{1, {'K'}, 1, -1};

const NonIdCase kNonIdCases[] = {
    {"Default", 0, true, kK, ucs2("A?B"), 0},
    {"IllegalBitsDoNotApply", CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_HEX, true, kK, ucs2("A?B"), 0},
    {"Discard", CVF_NONID_DISCARD, true, kK, ucs2("AB"), 0},
    {"Hex", CVF_NONID_HEX, true, kK, ucs2("ANI--B0NI--A1B"), 0},
    {"DiscardBeatsHex", CVF_NONID_DISCARD | CVF_NONID_HEX, true, kK, ucs2("AB"), 0},
    {"HexBeatsTranslit", CVF_NONID_HEX | CVF_NONID_TRANSLIT, true, kK, ucs2("ANI--B0NI--A1B"), 0},
    {"TranslitOneValue", CVF_NONID_TRANSLIT, true, kK, ucs2("AKB"), 1},
    {"TranslitSeveralValues", CVF_NONID_TRANSLIT, true, {1, {'G', 'A'}, 2, -1}, ucs2("AGAB"), 1},
    {"TranslitEightValues",
     CVF_NONID_TRANSLIT,
     true,
     {1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 8, -1},
     ucs2("A12345678B"),
     1},
    {"TranslitToNothing", CVF_NONID_TRANSLIT, true, {1, {}, 0, 0}, ucs2("AB"), 1},
    {"TranslitDeclines", CVF_NONID_TRANSLIT, true, {0, {'K'}, 1, -1}, ucs2("A?B"), 1},
    {"TranslitLengthAbove32",
     CVF_NONID_TRANSLIT,
     true,
     {1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 8, 36},
     ucs2("A?B"),
     1},
    {"TranslitLengthNotWholeValues",
     CVF_NONID_TRANSLIT,
     true,
     {1, {'G', 'A'}, 2, 6},
     ucs2("A?B"),
     1},
    {"TranslitIntoRefusedValue",
     CVF_NONID_TRANSLIT,
     true,
     {1, {'G', 0xAC01}, 2, -1},
     ucs2("A?B"),
     1},
    {"TranslitWithoutPlugin", CVF_NONID_TRANSLIT, false, kK, ucs2("A?B"), 0},
};

class NonIdentical : public ::testing::TestWithParam<NonIdCase> {};

TEST_P(NonIdentical, PolicyAndCount) {
    const NonIdCase &c = GetParam();
    g_plan = c.plan;
    g_translit_calls = 0;
    g_translit_arg.clear();
    g_lens.clear();
    Conv conv(&euckr_desc, &refusing_ucs2, c.flags);
    conv.st->translit = c.plugin ? test_transliterate : nullptr;
    Call r = conv.run(hex("41 B0 A1 42"));
    EXPECT_EQ(show(r.out), show(c.out));
    EXPECT_EQ(r.ret, 2u) << "both bytes of the character are counted";
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(g_translit_calls, c.translit_calls);
    if (g_translit_calls) {
        EXPECT_EQ(g_translit_arg, std::vector<unsigned>{0xAC00});
    }
    for (size_t len : g_lens)
        EXPECT_EQ(len, 4u) << "the target is handed one UCS-4 value per call";
}

INSTANTIATE_TEST_SUITE_P(Policies, NonIdentical, ::testing::ValuesIn(kNonIdCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NonIdenticalCount, CountsBytesPerCallAndRestartsAfterFailure) {
    Conv conv(&euckr_desc, &refusing_ucs2);
    Call r = conv.run(hex("B0 A1 41 B0 A2"));
    EXPECT_EQ(r.ret, 4u);
    EXPECT_EQ(show(r.out), show(ucs2("?A?")));
    // The replacement does not fit: the call fails, the next counts afresh.
    r = conv.run(hex("41 B0 A1"), 3);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    r = conv.run(hex("B0 A1"), 2);
    EXPECT_EQ(r.ret, 2u);
    EXPECT_EQ(show(r.out), show(ucs2("?")));
}

// --- Which descriptor's constants the engine uses ---------------------------

const unsigned kHash[] = {'#'};
const unsigned kXY[] = {'X', 'Y', '-', '-'};

encoding_desc with_constants(encoding_desc d) {
    d.non_id_chars = kHash;
    d.illegal_prefix = kXY;
    d.non_id_prefix = kXY;
    return d;
}

TEST(DescriptorConstants, ReplacementFromTargetPrefixesFromSource) {
    encoding_desc target = with_constants(refusing_ucs2);
    encoding_desc source = with_constants(euckr_desc);
    {
        // Replacement characters come from the target; escapes written use the
        // engine's own prefixes, never the target's.
        Conv conv(&euckr_desc, &target, CVF_ILLEGAL_REPLACE);
        EXPECT_EQ(show(conv.run(hex("AD A1 B0 A1")).out), show(ucs2("##")));
        conv.st->flags = CVF_ILLEGAL_HEX | CVF_NONID_HEX;
        EXPECT_EQ(show(conv.run(hex("AD A1 B0 A1")).out),
                  show(hexseq("IL--", hex("AD A1")) + hexseq("NI--", hex("B0 A1"))));
    }
    {
        // Sequences in the input are recognised by the source's prefixes.
        Conv conv(&source, &ucs2le_desc, CVF_ILLEGAL_UNHEX);
        EXPECT_EQ(show(conv.run(raw("XY--41IL--42")).out), show(hex("41") + ucs2("IL--42")));
    }
}

// --- Illegal characters in string mode (the incomplete last character) ------

TEST(StringModeIncomplete, TreatedAsIllegal) {
    struct {
        int flags;
        Bytes out;
        size_t consumed;
        int err;
    } cases[] = {{0, ucs2("A"), 1, EINVAL},
                 {CVF_ILLEGAL_DISCARD, ucs2("A"), 2, 0},
                 {CVF_ILLEGAL_REPLACE, ucs2("A?"), 2, 0}};
    for (const auto &c : cases) {
        Conv conv(&euckr_desc, &ucs2le_desc, c.flags);
        conv.st->via_iconvstr = 1;
        Call r = conv.run(hex("41 B0"));
        EXPECT_EQ(show(r.out), show(c.out)) << c.flags;
        EXPECT_EQ(r.consumed, c.consumed) << c.flags;
        EXPECT_EQ(r.ret == ICV_FAILURE ? r.err : 0, c.err) << c.flags;
    }
}

// --- What a hexadecimal replacement shows ------------------------------------

using HexBounds = TestEncodings;

Bytes saved24() {
    Bytes b;
    for (int i = 0; i < 24; i++)
        b.push_back(static_cast<unsigned char>(0x90 + i));
    return b;
}

TEST_F(HexBounds, ShowsSavedBytesAndAtMost24) {
    enc_a.read = [](iconv_state *st, const unsigned char *in, size_t left, unsigned *inc) {
        if (in[0] == 0xF5) { // leaves its raw bytes aside
            Bytes s = saved24();
            std::memcpy(st->saved_bytes, s.data(), s.size());
            st->saved_bytes_len = s.size();
            st->error = EILSEQ;
            return 1;
        }
        if (in[0] == 0xF6 && left >= 30) { // one illegal sequence of 30 bytes
            st->error = EILSEQ;
            return 30;
        }
        *inc = in[0];
        return 1;
    };
    {
        Conv conv(&desc_a, &ucs2le_desc, CVF_ILLEGAL_HEX);
        Call r = conv.run(raw("a\xF5"
                              "b"));
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(r.consumed, 3u);
        EXPECT_EQ(show(r.out), show(ucs2("a") + hexseq("IL--", saved24()) + ucs2("b")));
        EXPECT_EQ(conv.st->saved_bytes_len, 0u) << "cleared after the character";
    }
    {
        Bytes in = raw("a\xF6");
        for (int i = 0; i < 29; i++)
            in.push_back(static_cast<unsigned char>(0x10 + i));
        in = in + raw("z");
        Bytes shown(in.begin() + 1, in.begin() + 25);
        Conv conv(&desc_a, &ucs2le_desc, CVF_ILLEGAL_HEX);
        Call r = conv.run(in);
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(r.consumed, in.size()) << "all 30 bytes consumed";
        EXPECT_EQ(show(r.out), show(ucs2("a") + hexseq("IL--", shown) + ucs2("z")));
        // The same under the other policies.
        conv.st->flags = CVF_ILLEGAL_REPLACE;
        r = conv.run(in);
        EXPECT_EQ(show(r.out), show(ucs2("a?z")));
    }
}

class PolicyContracts : public TestEncodings {
  protected:
    void SetUp() override {
        TestEncodings::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(PolicyContracts, ReplacementCharactersMustBeOneIncEach) {
    enc_a.read = [](iconv_state *st, const unsigned char *in, size_t, unsigned *inc) {
        if (in[0] == 0xFF) st->error = EILSEQ;
        *inc = in[0];
        return 1;
    };
    enc_b.from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
        inc[0] = inc[1] = ucs4[0];
        return ucs4[0] == 'I' ? 8 : 4;
    };
    EXPECT_DEATH(
        {
            Conv conv(&desc_a, &desc_b, CVF_ILLEGAL_HEX);
            conv.run(raw("a\xFF"));
        },
        "generic_iconv/policies\\.cpp:[0-9]+: replace_with_hex_string: Assertion `len == "
        "sizeof\\(unsigned\\)' failed\\.");
}

} // namespace
