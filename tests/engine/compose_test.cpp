// Composition sequences: composing on reading (mode 0) and expanding on
// writing (mode 1).
#include <algorithm>
#include <iterator>
#include <random>

#include "support.h"

using namespace icvtest;

namespace {

// Composed values are letters that never occur in the inputs. Sorted by
// sequence, as the engine searches it.
const compose_entry kTable[] = {
    {{'A', 'B'}, 2, 'V'},
    {{'A', 'B', 'D'}, 3, 'W'}, // the longer entry wins when the input has it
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
    {"LongestEntryWins", 0, {"ABD"}, ucs2("W"), 0, 3},
    // On a mismatch the longest entry read so far goes on, the rest is read again.
    {"LongestCompleteBeforeMismatch", 0, {"ABE"}, ucs2("VE"), 0, 3},
    {"LongestCompleteHeldThenBroken", 0, {"AB", "E"}, ucs2("VE"), 0, 1},
    {"LongestCompleteHeldThenLonger", 0, {"AB", "D"}, ucs2("W"), 0, 1},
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
    // A cut character may yet continue the sequence: the held one stays held.
    {"HeldThenIncomplete", 0, {"A", "\xB0"}, Bytes{}, EINVAL, 0},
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
    {"IncompleteAfterText", 0, {"A\xB0"}, Bytes{}, EINVAL, 1},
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

// The table search is an index, and gives what the rule gives: at each
// place the longest entry the input has there, else the character alone;
// over random sorted tables and inputs, cut anywhere.
TEST(ComposeProperty, LongestEntryAtEachPlaceAsALinearSearchFindsIt) {
    std::mt19937 rng(20261221);
    for (int round = 0; round < 200; round++) {
        std::vector<compose_entry> table;
        std::vector<std::string> seqs;
        const size_t entries = 1 + rng() % 40;
        for (size_t i = 0; i < entries; i++) {
            std::string seq;
            for (size_t k = 1 + rng() % 4; k > 0; k--)
                seq += static_cast<char>('a' + rng() % 4);
            if (std::find(seqs.begin(), seqs.end(), seq) == seqs.end()) seqs.push_back(seq);
        }
        std::sort(seqs.begin(), seqs.end()); // a prefix sorts before what it begins
        for (size_t i = 0; i < seqs.size(); i++) {
            compose_entry e{};
            for (size_t k = 0; k < seqs[i].size(); k++)
                e.seq[k] = static_cast<unsigned char>(seqs[i][k]);
            e.seq_len = seqs[i].size();
            e.composed = 0x30 + static_cast<unsigned>(i); // '0' up: never in the inputs
            table.push_back(e);
        }
        std::string in;
        for (size_t n = rng() % 30; n > 0; n--)
            in += static_cast<char>('a' + rng() % 5);
        // The rule, by a linear search of every entry at every place.
        std::vector<unsigned> want;
        for (size_t at = 0; at < in.size();) {
            size_t best = 0, best_i = 0;
            for (size_t i = 0; i < seqs.size(); i++)
                if (seqs[i].size() > best && in.compare(at, seqs[i].size(), seqs[i]) == 0) {
                    best = seqs[i].size();
                    best_i = i;
                }
            if (best == 0) {
                want.push_back(static_cast<unsigned char>(in[at++]));
            } else {
                want.push_back(0x30 + static_cast<unsigned>(best_i));
                at += best;
            }
        }
        Conv conv(&euckr_desc, &ucs2le_desc);
        compose_on(conv.st, table.data(), table.size());
        Bytes out;
        for (size_t at = 0; at < in.size();) {
            const size_t k = std::min<size_t>(1 + rng() % 6, in.size() - at);
            Call r = conv.run(raw(in.substr(at, k)));
            ASSERT_EQ(r.ret, 0u);
            ASSERT_EQ(r.consumed, k);
            out = out + r.out;
            at += k;
        }
        out = out + conv.reset().out;
        std::vector<unsigned> got;
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            got.push_back(out[i] | out[i + 1] << 8);
        ASSERT_EQ(got, want) << "input " << in;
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
        {"\xF1", {'?'}},        // no entry: non-identical
        {"\xF2", {0xFFFEFFFF}}, // just below the range
        {"\xF3", {'r'}},
        {"\xF4", {}},       // seq_len 0
        {"\xF5", {'?'}},    // only an entry too long to use
        {"pq", {'p', 'q'}}, // no composing on reading in this mode
    };
    for (const auto &c : cases) {
        Conv conv(&desc_a, &desc_b);
        compose_on(conv.st, kExpand, std::size(kExpand), 1);
        Call r = conv.run(raw(c.in));
        const bool nonid = c.out == std::vector<unsigned>{'?'};
        EXPECT_EQ(r.ret, nonid ? 1u : 0u) << show(raw(c.in));
        EXPECT_EQ(incs(r.out), c.out) << show(raw(c.in));
    }
}

// Without a writing table a composed value has no form in the target.
TEST_F(Expanding, WithoutAWritingTableComposedValuesAreNonIdentical) {
    for (int mode : {0, 2}) {
        Conv conv(&desc_a, &desc_b);
        compose_on(conv.st, kExpand, std::size(kExpand), mode);
        Call r = conv.run(raw("\xF0"));
        EXPECT_EQ(incs(r.out), std::vector<unsigned>{'?'}) << mode;
        EXPECT_EQ(r.ret, 1u) << mode;
    }
    Conv conv(&desc_a, &desc_b);
    compose_on(conv.st, nullptr, 0, 1);
    EXPECT_EQ(incs(conv.run(raw("\xF0")).out), std::vector<unsigned>{'?'});
    // The writing table of its own field serves beside a reading table.
    Conv both(&desc_a, &desc_b);
    compose_on(both.st, kTable, std::size(kTable), 0);
    both.st->compose_write_table = kExpand;
    both.st->compose_write_table_len = std::size(kExpand);
    EXPECT_EQ(incs(both.run(raw("\xF0")).out), (std::vector<unsigned>{'p', 'q'}));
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
