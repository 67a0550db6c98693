// The conversion loop: where calls stop, what they leave behind, and how the
// loop treats the members of the descriptors it pairs.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "support.h"

using namespace icvtest;

namespace {

// --- EUC-KR to UCS-2LE: outcomes replayed whole and in pieces ---------------

struct ByteCase {
    // Also used as the name of the generated test, so it has to be unique and made of letters,
    // digits and underscores.
    const char *name;
    const char *in;
    int flags;
    Bytes out;
    // Bytes before the point where conversion stopped. For 41 80 41 42 without a policy this is 1,
    // the offset of the illegal 80.
    size_t consumed;
    int err; // 0: success
};

// Lets the test framework print a case by its name instead of dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const ByteCase &c) {
    return os << c.name;
}

// How much counts as illegal decides the output: B0 41 loses only B0, while AD A1 is well formed
// but has no Unicode value, so both bytes go together. When several policies are set, discard wins
// over replace and replace over hex. In UserDefinedRows, FE FE gives 0xF7BB, 187 cells after
// 0xF700 and so the last of two rows of 94.
const ByteCase kByteCases[] = {
    {"AsciiAndHangul", "41 B0 A1", 0, hex("41 00 00 AC"), 3, 0},
    {"NulIsACharacter", "41 00 42", 0, hex("41 00 00 00 42 00"), 3, 0},
    {"UserDefinedRows", "C9 A1 FE FE 0A", 0, hex("00 F7 BB F7 0A 00"), 5, 0},
    {"LoneLeadByte", "B0", 0, {}, 0, EINVAL},
    {"IncompleteAfterText", "41 B0 A1 B0", 0, hex("41 00 00 AC"), 3, EINVAL},
    {"IncompleteIgnoresPolicy", "41 B0", CVF_ILLEGAL_REPLACE, hex("41 00"), 1, EINVAL},
    {"BadLeadByte", "80 41", 0, {}, 0, EILSEQ},
    {"BadLeadAfterText", "41 80 41 42", 0, hex("41 00"), 1, EILSEQ},
    {"BadTrailByte", "B0 41", 0, {}, 0, EILSEQ},
    {"NoUnicodeValue", "41 AD A1 42", 0, hex("41 00"), 1, EILSEQ},
    {"Discard", "41 80 41 42", CVF_ILLEGAL_DISCARD, hex("41 00 41 00 42 00"), 4, 0},
    {"DiscardUnmapped", "AD A1 42", CVF_ILLEGAL_DISCARD, hex("42 00"), 3, 0},
    {"Replace", "41 80 41 42", CVF_ILLEGAL_REPLACE, hex("41 00 3F 00 41 00 42 00"), 4, 0},
    // A lead without its trail is illegal alone: the byte after it is read again.
    {"ReplaceBadTrail", "B0 41", CVF_ILLEGAL_REPLACE, hex("3F 00 41 00"), 2, 0},
    {"ReplaceUnmapped", "AD A1", CVF_ILLEGAL_REPLACE, hex("3F 00"), 2, 0},
    {"Hex", "80 41", CVF_ILLEGAL_HEX, hexseq("IL--", hex("80")) + ucs2("A"), 2, 0},
    {"HexBadTrail", "B0 41", CVF_ILLEGAL_HEX, hexseq("IL--", hex("B0")) + ucs2("A"), 2, 0},
    {"HexUnmapped", "AD A1", CVF_ILLEGAL_HEX, hexseq("IL--", hex("AD A1")), 2, 0},
    {"HexBetweenText", "41 FF B0 A1", CVF_ILLEGAL_HEX,
     hex("41 00") + hexseq("IL--", hex("FF")) + hex("00 AC"), 4, 0},
    {"DiscardBeatsReplace", "41 80 41 42", CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE,
     hex("41 00 41 00 42 00"), 4, 0},
    {"DiscardBeatsHex", "80 41", CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_HEX, ucs2("A"), 2, 0},
    {"ReplaceBeatsHex", "80 41", CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX, hex("3F 00 41 00"), 2, 0},
    {"AllThreeDiscard", "80 41", CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX,
     ucs2("A"), 2, 0},
    // Non-identical policies and bits nobody tests change nothing here.
    {"NonIdBitsInert", "41 B0 A1 80 41", CVF_NONID_DISCARD | CVF_NONID_HEX | 0x10000 | 0x80,
     hex("41 00 00 AC"), 3, EILSEQ},
    {"SkipNulOutsideStringMode", "00 41", CVF_SKIP_NUL, hex("00 00 41 00"), 2, 0},
};

class EucKrCases : public ::testing::TestWithParam<ByteCase> {};

TEST_P(EucKrCases, WholeAndInPieces) {
    const ByteCase &c = GetParam();
    Bytes in = hex(c.in);
    // Where the input is cut must not show in the result: step 1 parts B0 from A1, and the output,
    // consumed count and error still have to equal those of the whole input. Each step gets a new
    // handle, so no state carries over.
    for (size_t step : {0, 1, 3, 7}) {
        Conv conv(c.flags);
        Fed f = feed(conv, in, step);
        EXPECT_EQ(show(f.out), show(c.out)) << "step " << step;
        EXPECT_EQ(f.consumed, c.consumed) << "step " << step;
        EXPECT_EQ(f.err, c.err) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, EucKrCases, ::testing::ValuesIn(kByteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EucKrCall, SuccessResultAndErrno) {
    Conv conv;
    // Two characters of 2 bytes each fill the 4 bytes exactly. Using up the room is no error when
    // no input is left.
    Call r = conv.run(hex("41 B0 A1"), 4);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0) << "a successful call clears errno";
    EXPECT_EQ(r.consumed, 3u);
    EXPECT_EQ(r.outleft, 0u);
    EXPECT_EQ(show(r.out), "41 00 00 AC");
    EXPECT_EQ(conv.st->error, 0);
}

// Each character needs 2 bytes. With room for 3, 'A' fits and the syllable does not, so 1 input
// byte is consumed and 1 output byte stays free instead of receiving half a character.
TEST(EucKrCall, OutputRoomStops) {
    struct {
        size_t room;
        size_t ret_consumed;
        const char *out;
        size_t outleft;
    } cases[] = {{4, 3, "41 00 00 AC", 0},
                 {3, 1, "41 00", 1},
                 {2, 1, "41 00", 0},
                 {1, 0, "", 1},
                 {0, 0, "", 0}};
    for (const auto &c : cases) {
        Conv conv;
        Call r = conv.run(hex("41 B0 A1"), c.room);
        EXPECT_EQ(r.consumed, c.ret_consumed) << "room " << c.room;
        EXPECT_EQ(show(r.out), show(hex(c.out))) << "room " << c.room;
        EXPECT_EQ(r.outleft, c.outleft) << "room " << c.room;
        if (c.room == 4) {
            EXPECT_EQ(r.ret, 0u);
        } else {
            EXPECT_EQ(r.ret, ICV_FAILURE) << "room " << c.room;
            EXPECT_EQ(r.err, E2BIG) << "room " << c.room;
        }
    }
}

TEST(EucKrCall, HexReplacementIsWrittenWholeOrNotAtAll) {
    Bytes in = hex("AD A1"); // one illegal sequence of two bytes, shown as 24
    // Each illegal byte is shown as six characters, which makes 2 x 6 x 2 = 24 bytes. Rooms of 22
    // and 23 would hold eleven of the twelve characters, so a replacement written one character at
    // a time would leave output here.
    for (size_t room : {1, 2, 22, 23}) {
        Conv conv(CVF_ILLEGAL_HEX);
        Call r = conv.run(in, room);
        EXPECT_EQ(r.ret, ICV_FAILURE) << room;
        EXPECT_EQ(r.err, E2BIG) << room;
        EXPECT_EQ(r.consumed, 0u) << "input still at AD, room " << room;
        EXPECT_EQ(r.outleft, room);
        EXPECT_TRUE(r.out.empty());
    }
    Conv conv(CVF_ILLEGAL_HEX);
    Call r = conv.run(in, 24);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(show(r.out),
              "49 00 4C 00 2D 00 2D 00 41 00 44 00 49 00 4C 00 2D 00 2D 00 41 00 31 00");
}

TEST(EucKrCall, EmptyInputAndNullHandle) {
    Conv conv;
    Call r = conv.run({}, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.outleft, 8u);
    // Empty input with no room is still a success: nothing is to be done.
    r = conv.run({}, 0);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);

    const char *in = "A";
    size_t inleft = 1;
    char out[4];
    char *op = out;
    size_t outleft = 4;
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &in, &inleft, &op, &outleft), ICV_FAILURE);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // The inner function is called directly as well, because it has to refuse a null handle on its
    // own.
    EXPECT_EQ(_generic_iconv(nullptr, &in, &inleft, &op, &outleft), ICV_FAILURE);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(inleft, 1u);
    EXPECT_EQ(outleft, 4u);
    errno = 0;
    // With every pointer null, the handle has to be refused before the other arguments are read.
    EXPECT_EQ(_icv_iconv(nullptr, nullptr, nullptr, nullptr, nullptr), ICV_FAILURE);
    EXPECT_EQ(errno, EBADF);
}

// After every stop both sides stand between characters, and a second call
// picks up exactly where the first stopped.
TEST(EucKrCall, StopsOnlyBetweenCharacters) {
    struct Piece {
        const char *in;
        Bytes out;
    };
    // The order matters, since the pieces are joined into one input. The lone B0 must be followed
    // by a byte that is no trail; in front of FE FE it would pair up with the first FE, and the
    // expected pieces would no longer match.
    const Piece pieces[] = {
        {"41", ucs2("A")},
        {"B0 A1", units({0xAC00})},
        {"80", hexseq("IL--", hex("80"))},
        {"B0", hexseq("IL--", hex("B0"))}, // a lead without its trail: the 'B' is read again
        {"42", ucs2("B")},
        {"00", units({0})},
        {"FE FE", units({0xF7BB})},
        {"AD A1", hexseq("IL--", hex("AD A1"))},
        {"C8 FE", units({0xD79D})},
    };
    Bytes in, full;
    for (const auto &p : pieces) {
        in = in + hex(p.in);
        full = full + p.out;
    }
    // The full output is 60 bytes, so the rooms run from 0 to 61. Every possible cut is tried, and
    // only the last two rooms let the first call finish.
    for (size_t room = 0; room <= full.size() + 1; room++) {
        Conv conv(CVF_ILLEGAL_HEX);
        Call first = conv.run(in, room);
        // What fits whole in `room`, piece by piece.
        size_t out_fit = 0, in_fit = 0, k = 0;
        // Counting ends at the first piece that does not fit, even if a shorter one follows. With
        // room 10, 'A' and the syllable take 4 bytes and the 12 for the shown 80 do not fit, so
        // the first call must write 4 bytes and consume 3.
        for (; k < std::size(pieces) && out_fit + pieces[k].out.size() <= room; k++) {
            out_fit += pieces[k].out.size();
            in_fit += hex(pieces[k].in).size();
        }
        ASSERT_EQ(first.out.size(), out_fit) << "room " << room;
        ASSERT_EQ(first.consumed, in_fit) << "room " << room;
        // Pieces left over mean the call ran out of room; with none left it must have succeeded.
        EXPECT_EQ(first.ret == ICV_FAILURE ? first.err : 0, k < std::size(pieces) ? E2BIG : 0)
            << "room " << room;
        Bytes rest(in.begin() + static_cast<long>(first.consumed), in.end());
        // The same handle goes on, so anything wrongly left in it by the first stop would spoil
        // the joined output.
        Call second = conv.run(rest);
        EXPECT_EQ(second.ret, 0u);
        EXPECT_EQ(show(first.out + second.out), show(full)) << "room " << room;
    }
}

// --- The loop with descriptors of the tests' own ---------------------------

using Loop = TestEncodings;

TEST_F(Loop, SameDescriptorPassesIncsThrough) {
    int mapped = 0;
    // The comma expression counts the call and returns 0. A mapping called by mistake would show
    // in the counter and also fail to produce the character.
    enc_a.to_ucs4 = [&](unsigned *, size_t *, unsigned) { return ++mapped, 0; };
    enc_a.from_ucs4 = [&](unsigned *, const unsigned *, size_t) { return ++mapped, 0; };
    Conv conv(&desc_a, &desc_a);
    Call r = conv.run(hex("61 00 80 FF 7A"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_EQ(incs(r.out), (std::vector<unsigned>{0x61, 0, 0x80, 0xFF, 0x7A}));
    EXPECT_EQ(mapped, 0) << "no mapping is called for a same-descriptor pair";
    EXPECT_EQ(conv.st->non_id_count, 0u);
}

TEST_F(Loop, NulAndNoCharacterAreNotMapped) {
    int mapped = 0;
    // FE stands for input that is consumed without giving a character, such as a shift code would
    // be.
    enc_a.read = [](iconv_state *, const unsigned char *in, size_t, unsigned *inc) {
        *inc = in[0] == 0xFE ? ICV_INC_NONE : in[0];
        return 1;
    };
    enc_a.to_ucs4 = [&](unsigned *ucs4, size_t *len, unsigned inc) {
        ++mapped;
        // Should the loop pass one of these two values on after all, the mapping reports no
        // character, so the output changes as well as the count.
        if (inc == 0 || inc == ICV_INC_NONE) return 0;
        ucs4[0] = inc;
        *len = 4;
        return 4;
    };
    Conv conv(&desc_a, &desc_b);
    Call r = conv.run(hex("61 00 FE FE 62"));
    EXPECT_EQ(r.ret, 0u);
    // All five bytes are consumed but only three incs come out: both FE bytes leave nothing
    // behind, and the 0 is written without being mapped.
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_EQ(incs(r.out), (std::vector<unsigned>{0x61, 0, 0x62}));
    EXPECT_EQ(mapped, 2) << "only the two letters are mapped";
}

// A run of several incs is written completely or not at all.
TEST_F(Loop, RunOfTwoIncsIsAllOrNothing) {
    // The return value is a length in bytes, not a number of incs: 4 for a single inc and 8 for
    // the run of two that 'M' becomes.
    enc_b.from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
        inc[0] = ucs4[0];
        if (ucs4[0] != 'M') return 4;
        inc[1] = 'm';
        return 8;
    };
    Bytes in = raw("aMz");
    {
        Conv conv(&desc_a, &desc_b);
        Call r = conv.run(in, 8); // room for 'a' and half of M's run
        EXPECT_EQ(r.ret, ICV_FAILURE);
        EXPECT_EQ(r.err, E2BIG);
        EXPECT_EQ(r.consumed, 1u) << "input at the start of M";
        EXPECT_EQ(incs(r.out), std::vector<unsigned>{'a'});
        EXPECT_EQ(r.outleft, 4u) << "the half-written run is taken back";
        EXPECT_EQ(enc_b.restore_calls, 1) << "target rolled back once";
        EXPECT_EQ(enc_a.restore_calls, 1) << "source rolled back on the failing call";
        // The second call starts at the 'M' that was not consumed. Its 12 bytes are just enough
        // for the run of two and for 'z', so it succeeds.
        Call again = conv.run(Bytes(in.begin() + 1, in.end()), 12);
        EXPECT_EQ(again.ret, 0u);
        EXPECT_EQ(incs(again.out), (std::vector<unsigned>{'M', 'm', 'z'}));
    }
    // Exactly used-up room: E2BIG from the end-of-call test, no hook.
    enc_a.defaults();
    Conv conv(&desc_a, &desc_b);
    Call r = conv.run(in, 12);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    // 12 bytes hold three incs: 'a' takes one and the run of 'M' two. Nothing is left for 'z',
    // which stays unread, so there is no source state to roll back.
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(incs(r.out), (std::vector<unsigned>{'a', 'M', 'm'}));
    EXPECT_EQ(enc_a.restore_calls, 0);
}

// Opening the pair calls init once on each side. After that every character costs one snapshot per
// side, and restore is called only when something has to be undone.
TEST_F(Loop, HooksRunPerCharacter) {
    Conv conv(&desc_a, &desc_b);
    EXPECT_EQ(enc_a.init_calls, 1);
    EXPECT_EQ(enc_b.init_calls, 1);
    Call r = conv.run(raw("abc"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(enc_a.save_calls, 3) << "source snapshot before each read";
    EXPECT_EQ(enc_b.save_calls, 3) << "target snapshot before each run";
    EXPECT_EQ(enc_a.restore_calls, 0);
    EXPECT_EQ(enc_b.restore_calls, 0);
}

// A writer failing with something other than E2BIG ends the call with that
// value; the character stays unconsumed and its run is taken back.
TEST_F(Loop, WriterFailureOtherThanE2big) {
    // 'Y' becomes a run whose second inc is the 'X' that the writer refuses. The failure then
    // comes after part of the run has been written, unlike a plain 'X', which fails at once.
    enc_b.from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
        inc[0] = ucs4[0];
        if (ucs4[0] != 'Y') return 4;
        inc[1] = 'X';
        return 8;
    };
    // A writer returns the number of bytes written, or 0 with the reason in st->error. This one
    // replaces the default writer, so it also has to check the room itself.
    enc_b.write = [](iconv_state *st, unsigned inc, unsigned char *out, size_t left) {
        if (inc == 'X') {
            st->error = EIO;
            return 0;
        }
        if (left < 4) {
            st->error = E2BIG;
            return 0;
        }
        std::memcpy(out, &inc, 4);
        return 4;
    };
    struct {
        const char *in;
        size_t consumed;
        // What remains after the rollback. For "aYc" the 'Y' had already been written and is given
        // back, so only 'a' is left and 60 of the 64 bytes are free.
        std::vector<unsigned> out;
    } cases[] = {{"abXcd", 2, {'a', 'b'}}, {"aYc", 1, {'a'}}, {"X", 0, {}}};
    for (const auto &c : cases) {
        // The encodings are shared by all the cases, so the counts have to start again for each
        // one.
        enc_a.restore_calls = enc_b.restore_calls = 0;
        Conv conv(&desc_a, &desc_b);
        Call r = conv.run(raw(c.in), 64);
        EXPECT_EQ(r.ret, ICV_FAILURE) << c.in;
        EXPECT_EQ(r.err, EIO) << c.in;
        EXPECT_EQ(r.consumed, c.consumed) << c.in;
        EXPECT_EQ(incs(r.out), c.out) << c.in;
        EXPECT_EQ(enc_b.restore_calls, 1) << c.in;
        EXPECT_EQ(enc_a.restore_calls, 1) << c.in;
        // Nothing else came out after the failure.
        EXPECT_EQ(r.outleft, 64 - 4 * c.out.size()) << c.in;
    }
}

TEST_F(Loop, ReaderFailureOtherThanIllegal) {
    // Returning 0 with an error set in the record is how a reader reports failure. The discard and
    // replace policies cover illegal input only, so EIO must come through unchanged and leave 'E'
    // unconsumed.
    enc_a.read = [](iconv_state *st, const unsigned char *in, size_t, unsigned *inc) {
        if (in[0] == 'E') {
            st->error = EIO;
            return 0;
        }
        *inc = in[0];
        return 1;
    };
    // Policies do not apply to it.
    Conv conv(&desc_a, &desc_b, CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE);
    Call r = conv.run(raw("abEc"));
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, EIO);
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(incs(r.out), (std::vector<unsigned>{'a', 'b'}));
    EXPECT_EQ(enc_a.restore_calls, 1);
}

// With inc_to_inc set, incs go straight from source to target. Its result selects the path: 1
// writes the mapped inc, -1 makes the input illegal and subject to the illegal policies, and 0
// makes the character non-identical.
TEST_F(Loop, DirectIncMapping) {
    int via_ucs4 = 0;
    enc_a.to_ucs4 = [&](unsigned *ucs4, size_t *len, unsigned inc) {
        ++via_ucs4;
        ucs4[0] = inc;
        *len = 4;
        return 4;
    };
    struct {
        const char *in;
        int flags;
        std::vector<unsigned> out;
        size_t consumed;
        int err;
        // The number of non-identical characters on success. It is 1 for "anb" even when
        // CVF_NONID_DISCARD drops the character from the output.
        size_t ret;
    } cases[] = {
        {"ab", 0, {'A', 'B'}, 2, 0, 0},
        {"aib", 0, {'A'}, 1, EILSEQ, ICV_FAILURE}, // -1: illegal
        {"aib", CVF_ILLEGAL_REPLACE, {'A', '?', 'B'}, 3, 0, 0},
        {"anb", 0, {'A', '?', 'B'}, 3, 0, 1}, // 0: non-identical, counted
        {"anb", CVF_NONID_DISCARD, {'A', 'B'}, 3, 0, 1},
    };
    for (const auto &c : cases) {
        Conv conv(&desc_a, &desc_b, c.flags);
        // Letters become capitals: 'a' is 0x61 and 0x61 - 0x20 is 0x41. The '?' put in for 'i' is
        // not sent through this function, which would turn it into 0x1F.
        conv.st->inc_to_inc = [](unsigned *out, unsigned inc) {
            if (inc == 'i') return -1;
            if (inc == 'n') return 0;
            *out = inc - 0x20;
            return 1;
        };
        // Reset after the handle is opened, so that only calls made during the conversion are
        // counted.
        via_ucs4 = 0;
        Call r = conv.run(raw(c.in));
        EXPECT_EQ(incs(r.out), c.out) << c.in << " flags " << c.flags;
        EXPECT_EQ(r.consumed, c.consumed) << c.in;
        EXPECT_EQ(r.ret, c.ret) << c.in;
        // The errno is looked at only in the failing case; the successful ones are covered by
        // their result.
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << c.in;
        }
        // The second input byte tells the cases apart. A non-identical character has its UCS-4
        // form fetched once, while mapped and illegal ones never need it.
        EXPECT_EQ(via_ucs4, c.in[1] == 'n' ? 1 : 0) << "UCS-4 form only for a non-identical one";
    }
}

TEST_F(Loop, WideCharacterModes) {
    {
        // EUC-KR wide characters in, UCS-2LE out.
        Conv conv(&euckr_desc, &ucs2le_desc, 0, [](iconv_state &st) { st.from_wchar = 1; });
        // The first wide character gives AC00, the same syllable as the bytes B0 A1 in the tests
        // above, so only the form of the input differs.
        Call r = conv.run(wide({0x30001821u, 0x41u}));
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(show(r.out), "00 AC 41 00");
    }
    {
        // Test bytes in, EUC-KR wide characters out.
        Conv conv(&desc_a, &euckr_desc, 0, [](iconv_state &st) { st.to_wchar = 1; });
        Call r = conv.run(raw("az"));
        EXPECT_EQ(r.ret, 0u);
        // The output is read back in units of 4 bytes, one per wide character; the ASCII letters
        // keep their values.
        EXPECT_EQ(incs(r.out), (std::vector<unsigned>{'a', 'z'}));
    }
}

// --- Broken reader contracts -------------------------------------------------

class LoopContracts : public TestEncodings {
  protected:
    void SetUp() override {
        // This override takes the place of the base class's SetUp, so that one has to be called
        // explicitly for the test encodings to be prepared.
        TestEncodings::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(LoopContracts, ReaderMustConsumeWithinTheInput) {
    struct {
        const char *name;
        // INT32_MIN is only a marker, as the remaining length is known first inside the reader. At
        // 'x' in "abxcd" 3 bytes are left, so the reader claims 4. The 0 differs from a normal
        // failure in that no error is set with it.
        int ret; // reported for 'x'; `left + 1` when INT_MIN
    } cases[] = {{"nothing", 0}, {"negative", -1}, {"past the end", INT32_MIN}};
    for (const auto &c : cases) {
        int ret = c.ret;
        int calls = 0;
        enc_a.read = [ret, calls](iconv_state *, const unsigned char *in, size_t left,
                                  unsigned *inc) mutable {
            // An engine that loops on the broken read would never end the test.
            if (++calls > 1000) {
                // This text does not match the pattern expected below, so a loop that keeps
                // calling the reader fails the test instead of passing as the expected death.
                std::fprintf(stderr, "reader called over and over\n");
                std::abort();
            }
            *inc = in[0];
            if (in[0] != 'x') return 1;
            return ret == INT32_MIN ? static_cast<int>(left) + 1 : ret;
        };
        // The handle is made inside the statement, so it belongs to the child process that dies.
        // The pattern accepts any failed assertion in engine.h, whatever its condition, so the
        // checks may be reworded but have to stay in that header.
        EXPECT_DEATH(
            {
                Conv conv(&desc_a, &desc_b);
                conv.run(raw("abxcd"));
            },
            "generic_iconv/engine\\.h:[0-9]+: .*Assertion `.+' failed\\.")
            << c.name;
    }
}

} // namespace
