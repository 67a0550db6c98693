// Restoring replacement sequences ("IL--41" in the input becomes the byte
// 0x41), also across call boundaries.
#include <random>

#include "support.h"

using namespace icvtest;

namespace {

constexpr int IL = CVF_ILLEGAL_UNHEX;
constexpr int NI = CVF_NONID_UNHEX;

struct RestoreCase {
    const char *name;
    int flags;
    std::vector<std::string> calls; // the input, cut into calls
    Bytes out;                      // after the calls and a reset with output
    int err;                        // of the last call
};

std::ostream &operator<<(std::ostream &os, const RestoreCase &c) {
    return os << c.name;
}

const RestoreCase kRestoreCases[] = {
    {"Restores", IL, {"IL--41"}, hex("41"), 0},
    {"LowerDigit", IL, {"IL--4a"}, hex("4A"), 0},
    {"UpperDigit", IL, {"IL--4A"}, hex("4A"), 0},
    {"Extremes", IL, {"IL--00IL--ffIL--0F"}, hex("00 FF 0F"), 0},
    {"NotADigit", IL, {"IL--4G"}, ucs2("IL--4G"), 0},
    {"ExtraI", IL, {"IIL--41"}, ucs2("I") + hex("41"), 0},
    {"BetweenText", IL, {"aIL--41b"}, ucs2("a") + hex("41") + ucs2("b"), 0},
    {"NonIdPrefixNeedsItsFlag", IL, {"NI--41"}, ucs2("NI--41"), 0},
    {"NonIdPrefix", NI, {"NI--41"}, hex("41"), 0},
    {"IllegalPrefixNeedsItsFlag", NI, {"IL--41"}, ucs2("IL--41"), 0},
    {"BothPrefixes", IL | NI, {"IL--41NI--42"}, hex("41 42"), 0},
    {"SplitBeforeDigits", IL, {"xIL", "--41"}, ucs2("x") + hex("41"), 0},
    {"SplitInsideDigits", IL, {"IL--4", "1z"}, hex("41") + ucs2("z"), 0},
    {"SplitAndBroken", IL, {"IL", "-x"}, ucs2("IL-x"), 0},
    {"HeldThenFreshStart", IL, {"I", "IL--41"}, ucs2("I") + hex("41"), 0},
    {"HeldPrefixThenFreshStart", IL, {"IL--", "IL--41"}, ucs2("IL--") + hex("41"), 0},
    {"HeldFiveThenFreshStart", IL, {"IL--4", "IL--42"}, ucs2("IL--4") + hex("42"), 0},
    {"HeldNThenI", IL | NI, {"N", "IL--41"}, ucs2("N") + hex("41"), 0},
    // The I of a held "NI" may begin a sequence of its own.
    {"HeldNIThenL", IL | NI, {"NI", "L--41"}, ucs2("N") + hex("41"), 0},
    {"HeldAtEnd", IL, {"IL--4"}, ucs2("IL--4"), 0},
    {"FullwidthIsNoSequence",
     IL,
     {"\xA3\xC9\xA3\xCC\xA3\xAD\xA3\xAD\xA3\xB4\xA3\xB1"},
     units({0xFF29, 0xFF2C, 0xFF0D, 0xFF0D, 0xFF14, 0xFF11}),
     0},
    {"TwoByteInside",
     IL,
     {"IL--\xB0\xA1"
      "41"},
     ucs2("IL--") + units({0xAC00}) + ucs2("41"),
     0},
    {"TwoByteAfterHeld", IL, {"IL-", "\xB0\xA1"}, ucs2("IL-") + units({0xAC00}), 0},
    // The bad byte breaks the match; the byte after it is read again as text.
    {"IllegalInside",
     IL | CVF_ILLEGAL_HEX,
     {"IL-\x80\x41-41"},
     ucs2("IL-") + hexseq("IL--", hex("80")) + ucs2("A-41"),
     0},
    {"HeldThenIllegal", IL, {"IL-", "\x80\x41"}, ucs2("IL-"), EILSEQ},
    // The input ends inside a character: that ends the call's input, the
    // held characters stay held and the cut character waits for more.
    {"HeldThenIncomplete", IL, {"IL-", "\xB0"}, {}, EINVAL},
};

class Restoring : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restoring, AsCutAndUncut) {
    const RestoreCase &c = GetParam();
    Bytes all;
    {
        Conv conv(c.flags);
        Bytes out;
        int err = 0;
        for (const auto &piece : c.calls) {
            Call r = conv.run(raw(piece));
            out = out + r.out;
            err = r.ret == ICV_FAILURE ? r.err : 0;
            if (!err) {
                EXPECT_EQ(r.ret, 0u) << "restored bytes are not counted";
            }
            all = all + raw(piece);
        }
        if (!err) out = out + conv.reset().out;
        EXPECT_EQ(show(out), show(c.out)) << "as cut";
        EXPECT_EQ(err, c.err);
    }
    for (size_t step : {0, 1, 3, 7}) {
        Conv conv(c.flags);
        Fed f = feed(conv, all, step, kRoom, true);
        EXPECT_EQ(show(f.out), show(c.out)) << "step " << step;
        EXPECT_EQ(f.err, c.err) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, Restoring, ::testing::ValuesIn(kRestoreCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A UCS-2 source meets a cut between the two bytes of a digit: the match goes
// on when the rest of the character comes.
TEST(RestoreUcs2Source, CutsBetweenTheBytesOfACharacter) {
    struct {
        const char *text;
        Bytes out; // EUC-KR
    } cases[] = {
        {"xIL--41y", raw("xAy")},
        {"IL--4G", raw("IL--4G")},
        {"IL--4", raw("IL--4")},
        {"NI--41", raw("NI--41")},
    };
    for (const auto &c : cases) {
        for (size_t step : {0, 1, 3, 7}) {
            Conv conv(&ucs2le_desc, &euckr_desc, IL);
            Fed f = feed(conv, ucs2(c.text), step, kRoom, true);
            EXPECT_EQ(show(f.out), show(c.out)) << c.text << " step " << step;
            EXPECT_EQ(f.err, 0) << c.text << " step " << step;
        }
    }
    Conv conv(&ucs2le_desc, &euckr_desc, IL);
    Bytes first = ucs2("IL--4") + hex("31");
    Call r = conv.run(first);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 10u) << "the five characters are held, the cut one is not consumed";
    EXPECT_EQ(show(r.out), "(none)");
    r = conv.run(hex("31 00"));
    EXPECT_EQ(show(r.out), "41");
    EXPECT_EQ(r.consumed, 2u);
}

TEST(RestoreCalls, HoldsAcrossCalls) {
    Conv conv(IL);
    Call r = conv.run(raw("xIL"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, 3u) << "all input consumed, two characters held";
    EXPECT_EQ(show(r.out), show(ucs2("x")));
    EXPECT_EQ(conv.st->restore_buf_len, 2u);
    EXPECT_EQ(conv.st->hex_restored, 0);
    r = conv.run(raw("--41"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(show(r.out), "41");
    EXPECT_EQ(conv.st->hex_restored, 1);
    EXPECT_EQ(conv.st->restore_buf_len, 0u);
}

TEST(RestoreCalls, RestoredByteTakesOneByteOfRoom) {
    Conv conv(IL);
    Call r = conv.run(raw("IL--41B"), 1);
    EXPECT_EQ(show(r.out), "41");
    EXPECT_EQ(r.consumed, 6u);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG) << "room used up with input left";
    r = conv.run(raw("B"), 2);
    EXPECT_EQ(show(r.out), "42 00");
}

// Held characters written on a broken match that fill the room exactly: the
// call ends with E2BIG and the next call goes on from the same place.
TEST(RestoreCalls, HeldCharactersFillTheRoom) {
    Conv conv(IL);
    ASSERT_EQ(conv.run(raw("I")).ret, 0u);
    Call r = conv.run(raw("IL--41"), 2);
    EXPECT_EQ(show(r.out), show(ucs2("I")));
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(conv.st->restore_buf_len, 0u);
    r = conv.run(raw("IL--41"), 10);
    EXPECT_EQ(show(r.out), "41");
    EXPECT_EQ(r.consumed, 6u);
    EXPECT_EQ(r.ret, 0u);
}

TEST(RestoreCalls, HeldCharactersDoNotFitThenRetry) {
    for (size_t room : {1, 4, 9}) {
        Conv conv(IL);
        ASSERT_EQ(conv.run(raw("IL--4")).ret, 0u);
        Call r = conv.run(raw("x"), room);
        EXPECT_EQ(r.ret, ICV_FAILURE) << room;
        EXPECT_EQ(r.err, E2BIG) << room;
        EXPECT_EQ(r.consumed, 0u) << room;
        EXPECT_EQ(r.out.size() % 2, 0u) << "whole characters only, room " << room;
        Call again = conv.run(raw("x"), 12);
        EXPECT_EQ(again.ret, 0u) << room;
        EXPECT_EQ(show(r.out + again.out), show(ucs2("IL--4x")))
            << "held characters written exactly once, room " << room;
        EXPECT_EQ(conv.st->restore_buf_len, 0u);
    }
}

// --- Any input, cut anywhere, gives what one call and a reset give ----------

struct Token {
    Bytes in;
    Bytes out; // as ordinary text under the run's illegal policy
    char ch;   // the ASCII character, or 0
};

struct Alphabet {
    std::vector<Token> tokens;
    explicit Alphabet(int illegal_flag) {
        for (char ch : std::string("ILN-0123456789abcdefABCDEFxG?"))
            tokens.push_back({raw(std::string(1, ch)), ucs2(std::string(1, ch)), ch});
        tokens.push_back({hex("B0 A1"), units({0xAC00}), 0});
        tokens.push_back({hex("A3 C9"), units({0xFF29}), 0});
        tokens.push_back({hex("A3 AD"), units({0xFF0D}), 0});
        // Illegal sequences, and the letter read again after a bad byte: it
        // follows an illegal byte, so it can never be part of a sequence and
        // needs no token of its own.
        const struct {
            const char *in;
            std::vector<const char *> bad;
            const char *after;
        } illegal[] = {{"80 41", {"80"}, "A"},
                       {"B0 41", {"B0"}, "A"},
                       {"AD A1", {"AD A1"}, ""},
                       {"FF FF", {"FF", "FF"}, ""}};
        for (const auto &t : illegal) {
            Bytes out;
            for (const char *b : t.bad) {
                if (illegal_flag == CVF_ILLEGAL_REPLACE) out = out + ucs2("?");
                if (illegal_flag == CVF_ILLEGAL_HEX) out = out + hexseq("IL--", hex(b));
            }
            tokens.push_back({hex(t.in), out + ucs2(t.after), 0});
        }
    }
};

int hexval(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// What the input should become, worked out from the tokens alone.
Bytes model(const std::vector<const Token *> &t, int flags) {
    Bytes out;
    size_t p = 0;
    while (p < t.size()) {
        const char *prefix = nullptr;
        if (t[p]->ch == 'I' && (flags & IL)) prefix = "IL--";
        if (t[p]->ch == 'N' && (flags & NI)) prefix = "NI--";
        if (prefix && p + 6 <= t.size()) {
            bool match = true;
            for (int i = 0; i < 4; i++)
                match = match && t[p + i]->ch == prefix[i];
            int hi = hexval(t[p + 4]->ch), lo = hexval(t[p + 5]->ch);
            if (match && t[p + 4]->ch && t[p + 5]->ch && hi >= 0 && lo >= 0) {
                out.push_back(static_cast<unsigned char>(hi * 16 + lo));
                p += 6;
                continue;
            }
        }
        out = out + t[p]->out;
        p++;
    }
    return out;
}

TEST(RestoreProperty, OutputDoesNotDependOnTheCuts) {
    std::mt19937 rng(20240611);
    const int unhex[] = {IL, NI, IL | NI};
    const int illegal[] = {CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX};
    for (int round = 0; round < 400; round++) {
        int flags = unhex[rng() % 3] | illegal[rng() % 3];
        Alphabet alpha(flags & (CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX));
        std::vector<const Token *> toks;
        auto letter = [&](char ch) -> const Token * {
            for (const auto &t : alpha.tokens)
                if (t.ch == ch) return &t;
            return &alpha.tokens[0];
        };
        size_t n = rng() % 40;
        while (toks.size() < n) {
            if (rng() % 4 == 0) { // a sequence, sometimes spoilt later by chance
                for (char ch : std::string(rng() % 2 ? "IL--" : "NI--"))
                    toks.push_back(letter(ch));
                toks.push_back(letter("0123456789abcdefABCDEFG"[rng() % 23]));
                toks.push_back(letter("0123456789abcdefABCDEFG"[rng() % 23]));
            } else {
                toks.push_back(&alpha.tokens[rng() % alpha.tokens.size()]);
            }
        }
        Bytes in;
        for (const Token *t : toks)
            in = in + t->in;
        Bytes want = model(toks, flags);

        Conv whole(flags);
        Fed one = feed(whole, in, 0, kRoom, true);
        ASSERT_EQ(one.err, 0);
        ASSERT_EQ(show(one.out), show(want))
            << "one call, flags " << flags << ", input " << show(in);

        // Cut at random byte positions (also inside two-byte characters),
        // with a random output room for every call.
        Conv cut(flags);
        Bytes out, pending;
        size_t pos = 0, guard = 0;
        bool need_more = true;
        for (;;) {
            ASSERT_LT(++guard, 20 * in.size() + 50) << "no progress, input " << show(in);
            if ((need_more || rng() % 2) && pos < in.size()) {
                size_t k = std::min<size_t>(1 + rng() % 8, in.size() - pos);
                pending.insert(pending.end(), in.begin() + static_cast<long>(pos),
                               in.begin() + static_cast<long>(pos + k));
                pos += k;
            }
            need_more = false;
            if (pending.empty()) {
                if (pos == in.size()) break;
                need_more = true;
                continue;
            }
            Call r = cut.run(pending, 1 + rng() % 64);
            out = out + r.out;
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(r.consumed));
            if (r.ret != ICV_FAILURE) continue;
            if (r.err == EINVAL && pos < in.size()) {
                need_more = true;
                continue;
            }
            ASSERT_EQ(r.err, E2BIG) << "input " << show(in);
        }
        Call fin = cut.reset(kRoom);
        ASSERT_EQ(fin.ret, 0u);
        out = out + fin.out;
        ASSERT_EQ(show(out), show(want)) << "cut calls, flags " << flags << ", input " << show(in);
    }
}

} // namespace
