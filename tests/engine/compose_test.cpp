// Composition sequences: composing on reading (mode 0) and expanding on
// writing (mode 1).
#include <iterator>
#include <random>

#include "support.h"

using namespace icvtest;

namespace {

// Composed values are letters that never occur in the inputs.
const compose_entry kTable[] = {
    {{'A', 'B'}, 2, 'V'},
    {{'A', 'B', 'D'}, 3, 'W'}, // never reached: A B decides first
    {{'B', 'C', 'D', 'E'}, 4, 'X'},
    {{'C', 'E'}, 2, 'Y'},
};

void compose_on(iconv_state *st, const compose_entry *table, size_t len, int mode = 0) {
    st->compose_table = table;
    st->compose_table_len = len;
    st->compose_mode = mode;
}

struct ComposeCase {
    const char *name;
    int flags;
    std::vector<std::string> calls;
    Bytes out; // after the calls and, when none failed, a reset with output
    int err;   // of the last call
    size_t last_consumed;
};

std::ostream &operator<<(std::ostream &os, const ComposeCase &c) {
    return os << c.name;
}

const ComposeCase kComposeCases[] = {
    {"Pair", 0, {"AB"}, ucs2("V"), 0, 2},
    {"FirstFittingEntryDecides", 0, {"ABD"}, ucs2("VD"), 0, 3},
    {"Four", 0, {"BCDE"}, ucs2("X"), 0, 4},
    {"NoEntry", 0, {"AE"}, ucs2("AE"), 0, 2},
    {"LongerEntryBroken", 0, {"BCDA"}, ucs2("BCDA"), 0, 4},
    {"HeldThenCompleted", 0, {"A", "B"}, ucs2("V"), 0, 1},
    {"HeldFourThenCompleted", 0, {"BCD", "E"}, ucs2("X"), 0, 1},
    {"HeldAtEnd", 0, {"A"}, ucs2("A"), 0, 1},
    {"HeldThenBroken", 0, {"A", "E"}, ucs2("AE"), 0, 1},
    {"HeldThenBrokenTwice", 0, {"BC", "A"}, ucs2("BCA"), 0, 1},
    {"HeldThenIllegal", 0, {"A", "\x80\x41"}, ucs2("A"), EILSEQ, 0},
    // The byte after the bad one is read again: that 'A' is held in turn.
    {"HeldThenIllegalDiscarded",
     CVF_ILLEGAL_DISCARD,
     {"A", "\x80\x41"
           "E"},
     ucs2("AAE"),
     0,
     3},
    {"HeldThenIncomplete", 0, {"A", "\xB0"}, ucs2("A"), EINVAL, 0},
    {"HeldThenIncompleteCompleted",
     0,
     {"A", "\xB0", "\xB0\xA1"},
     ucs2("A") + units({0xAC00}),
     0,
     2},
    // A byte that cannot lead is illegal even as the last one, not cut.
    {"IllegalAtEndHasItsOwnBytes",
     CVF_ILLEGAL_HEX,
     {"A\x80"},
     ucs2("A") + hexseq("IL--", hex("80")),
     0,
     2},
    {"IllegalAfterTwoHasItsOwnBytes",
     CVF_ILLEGAL_HEX,
     {"BC\xAD\xA1"},
     ucs2("BC") + hexseq("IL--", hex("AD A1")),
     0,
     4},
    {"IllegalStopsBeforeItself", 0, {"A\x80\x41"}, ucs2("A"), EILSEQ, 1},
    // The held 'A' comes out, and so does the 'A' read again after 80.
    {"IllegalNotDroppedWithText", CVF_ILLEGAL_DISCARD, {"A\x80\x41"}, ucs2("AA"), 0, 3},
    // A character handed on is not kept for the next match.
    {"HandedOnIsNotKept",
     CVF_ILLEGAL_DISCARD,
     {"A\x80"
      "B"},
     ucs2("AB"),
     0,
     3},
    {"HandedOnIsNotKeptFour",
     CVF_ILLEGAL_DISCARD,
     {"BC\x80"
      "DE"},
     ucs2("BCDE"),
     0,
     5},
    {"IncompleteAfterText", 0, {"A\xB0"}, ucs2("A"), EINVAL, 1},
    {"TwoByteCharacters",
     0,
     {"\xB0\xA1"
      "AB\xB0\xA1"},
     units({0xAC00, 'V', 0xAC00}),
     0,
     6},
};

class Composing : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Composing, ModeZero) {
    const ComposeCase &c = GetParam();
    Conv conv(&euckr_desc, &ucs2le_desc, c.flags);
    compose_on(conv.st, kTable, std::size(kTable));
    Bytes out;
    Call r;
    for (const auto &piece : c.calls) {
        r = conv.run(raw(piece));
        out = out + r.out;
        EXPECT_LE(conv.st->compose_buf_len, 4u);
    }
    EXPECT_EQ(r.ret == ICV_FAILURE ? r.err : 0, c.err);
    EXPECT_EQ(r.consumed, c.last_consumed);
    if (r.ret != ICV_FAILURE) {
        Call fin = conv.reset();
        EXPECT_EQ(fin.ret, 0u);
        out = out + fin.out;
        EXPECT_EQ(conv.st->compose_buf_len, 0u);
    }
    EXPECT_EQ(show(out), show(c.out));
}

INSTANTIATE_TEST_SUITE_P(Compose, Composing, ::testing::ValuesIn(kComposeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ComposeCalls, HeldUntilTheNextCall) {
    Conv conv(&euckr_desc, &ucs2le_desc);
    compose_on(conv.st, kTable, std::size(kTable));
    Call r = conv.run(raw("A"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(conv.st->compose_buf_len, 1u);
    // Not enough room for the held character: the reset fails and keeps it.
    r = conv.reset(1);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(conv.st->compose_buf_len, 1u);
    r = conv.reset(2);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(show(r.out), show(ucs2("A")));
}

TEST(ComposeCalls, ComposedValueIsMappedLikeAnyInc) {
    const compose_entry table[] = {{{'X', 'Y'}, 2, 0xB0A1}};
    Conv conv(&euckr_desc, &ucs2le_desc);
    compose_on(conv.st, table, 1);
    EXPECT_EQ(show(conv.run(raw("XYX")).out), show(units({0xAC00})));
    EXPECT_EQ(show(conv.reset().out), show(ucs2("X")));
}

TEST(ComposeCalls, EntriesLongerThanFourNeverMatch) {
    const compose_entry table[] = {{{'A', 'B', 'C', 'D'}, 5, 'Z'}};
    for (const char *in : {"ABCD", "ABCDE", "ABCDABCDA"}) {
        Conv conv(&euckr_desc, &ucs2le_desc);
        compose_on(conv.st, table, 1);
        Call r = conv.run(raw(in));
        EXPECT_EQ(r.ret, 0u) << in;
        EXPECT_LE(conv.st->compose_buf_len, 4u) << in;
        Bytes out = r.out + conv.reset().out;
        EXPECT_EQ(show(out), show(ucs2(in))) << in;
    }
}

TEST(ComposeCalls, OtherModesDoNotCompose) {
    for (int mode : {1, 2, -1}) {
        Conv conv(&euckr_desc, &ucs2le_desc);
        compose_on(conv.st, kTable, std::size(kTable), mode);
        Call r = conv.run(raw("AB"));
        EXPECT_EQ(show(r.out), show(ucs2("AB"))) << mode;
        EXPECT_EQ(conv.st->compose_buf_len, 0u);
    }
}

// Every character read comes out exactly once and in input order (composed
// values standing for their sequences), however the input is cut.
TEST(ComposeProperty, EveryCharacterOnceInOrder) {
    std::mt19937 rng(77031);
    struct Tok {
        const char *bytes;
        unsigned unit;
    };
    // Illegal: a byte the reader refuses alone, and a cell without a value.
    const Tok toks[] = {{"41", 'A'}, {"42", 'B'},       {"43", 'C'}, {"44", 'D'},
                        {"45", 'E'}, {"B0 A1", 0xAC00}, {"80", '?'}, {"AD A1", '?'}};
    for (int round = 0; round < 300; round++) {
        Bytes in;
        std::vector<unsigned> want;
        size_t n = rng() % 24;
        for (size_t i = 0; i < n; i++) {
            const Tok &t = toks[rng() % (i % 3 ? 5 : std::size(toks))];
            in = in + hex(t.bytes);
            want.push_back(t.unit);
        }
        Conv conv(&euckr_desc, &ucs2le_desc, CVF_ILLEGAL_REPLACE);
        compose_on(conv.st, kTable, std::size(kTable));
        Bytes out, pending;
        size_t pos = 0, guard = 0;
        while (pos < in.size() || !pending.empty()) {
            ASSERT_LT(++guard, 4 * in.size() + 10) << show(in);
            size_t k = std::min<size_t>(1 + rng() % 5, in.size() - pos);
            pending.insert(pending.end(), in.begin() + static_cast<long>(pos),
                           in.begin() + static_cast<long>(pos + k));
            pos += k;
            Call r = conv.run(pending);
            out = out + r.out;
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(r.consumed));
            if (r.ret == ICV_FAILURE) {
                ASSERT_EQ(r.err, EINVAL) << show(in);
                ASSERT_LT(pos, in.size()) << show(in);
            }
            ASSERT_LE(conv.st->compose_buf_len, 4u);
        }
        Call fin = conv.reset();
        ASSERT_EQ(fin.ret, 0u);
        out = out + fin.out;
        std::vector<unsigned> got;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            unsigned u = out[i] | out[i + 1] << 8;
            const char *expand = u == 'V'   ? "AB"
                                 : u == 'W' ? "ABD"
                                 : u == 'X' ? "BCDE"
                                 : u == 'Y' ? "CE"
                                            : nullptr;
            if (!expand) got.push_back(u);
            for (; expand && *expand; expand++)
                got.push_back(static_cast<unsigned char>(*expand));
        }
        ASSERT_EQ(got, want) << "input " << show(in) << ", output " << show(out);
    }
}

// --- Mode 1: expansion on writing ------------------------------------------

class Expanding : public TestEncodings {
  protected:
    void SetUp() override {
        TestEncodings::SetUp();
        enc_b.from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
            switch (ucs4[0]) {
            case 0xF0: *inc = 0xFFFF0001; break;
            case 0xF1: *inc = 0xFFFF0002; break;
            case 0xF2: *inc = 0xFFFEFFFF; break;
            case 0xF3: *inc = 0xFFFF0003; break;
            case 0xF4: *inc = 0xFFFF0004; break;
            case 0xF5: *inc = 0xFFFF0005; break;
            default: *inc = ucs4[0];
            }
            return 4;
        };
    }
};

const compose_entry kExpand[] = {
    {{'p', 'q'}, 2, 0xFFFF0001}, {{'s', 's', 's', 's'}, 5, 0xFFFF0003}, // too long: never matches
    {{'r'}, 1, 0xFFFF0003},      {{'z'}, 0, 0xFFFF0004},
    {{'y'}, 5, 0xFFFF0005}, // too long, and no other entry
};

TEST_F(Expanding, WritesTheSequenceOfAComposedValue) {
    struct {
        const char *in;
        std::vector<unsigned> out;
    } cases[] = {
        {"\xF0", {'p', 'q'}},
        {"a\xF0"
         "b",
         {'a', 'p', 'q', 'b'}},
        {"\xF1", {}},           // no entry
        {"\xF2", {0xFFFEFFFF}}, // just below the range
        {"\xF3", {'r'}},
        {"\xF4", {}}, // seq_len 0
        {"\xF5", {}},
        {"pq", {'p', 'q'}}, // no composing on reading in this mode
    };
    for (const auto &c : cases) {
        Conv conv(&desc_a, &desc_b);
        compose_on(conv.st, kExpand, std::size(kExpand), 1);
        Call r = conv.run(raw(c.in));
        EXPECT_EQ(r.ret, 0u) << show(raw(c.in));
        EXPECT_EQ(incs(r.out), c.out) << show(raw(c.in));
    }
}

TEST_F(Expanding, OtherwiseValuesAreWrittenUnchanged) {
    for (int mode : {0, 2}) {
        Conv conv(&desc_a, &desc_b);
        compose_on(conv.st, kExpand, std::size(kExpand), mode);
        EXPECT_EQ(incs(conv.run(raw("\xF0")).out), std::vector<unsigned>{0xFFFF0001}) << mode;
    }
    Conv conv(&desc_a, &desc_b);
    compose_on(conv.st, nullptr, 0, 1);
    EXPECT_EQ(incs(conv.run(raw("\xF0")).out), std::vector<unsigned>{0xFFFF0001});
}

TEST_F(Expanding, ExpansionIsAllOrNothing) {
    Conv conv(&desc_a, &desc_b);
    compose_on(conv.st, kExpand, std::size(kExpand), 1);
    Call r = conv.run(raw("a\xF0"), 8);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(incs(r.out), std::vector<unsigned>{'a'});
    EXPECT_EQ(r.outleft, 4u);
    EXPECT_EQ(enc_b.restore_calls, 1);
}

class ComposeContracts : public TestEncodings {
  protected:
    void SetUp() override {
        TestEncodings::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(ComposeContracts, EmptyTable) {
    EXPECT_DEATH(
        {
            Conv conv(&euckr_desc, &ucs2le_desc);
            compose_on(conv.st, kTable, 0);
            conv.run(raw("A"));
        },
        "generic_iconv/compose\\.h:[0-9]+: compose_match: Assertion `buf_len && comp_len "
        "&& inc' failed\\.");
}

TEST_F(ComposeContracts, HeldWithTheSameDescriptorOnBothSides) {
    EXPECT_DEATH(
        {
            Conv conv(&desc_a, &desc_a);
            compose_on(conv.st, kTable, std::size(kTable));
            conv.run(raw("A"));
            conv.reset();
        },
        "generic_iconv/reset\\.cpp:[0-9]+: .*Assertion `st->from_enc != st->to_enc' "
        "failed\\.");
}

} // namespace
