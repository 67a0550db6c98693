// Resets: with and without an output buffer, with held characters and too
// little room, and what a reset leaves alone.
#include "support.h"

using namespace icvtest;

namespace {

TEST(Reset, NothingHeldWritesNothing) {
    Conv conv;
    Call failed = conv.run(hex("80 41"));
    ASSERT_EQ(failed.err, EILSEQ);
    ASSERT_EQ(conv.st->error, EILSEQ);

    char out[8];
    char *op = out;
    size_t outleft = sizeof out;
    errno = EINTR;
    EXPECT_EQ(_icv_iconv(conv.st, nullptr, nullptr, &op, &outleft), 0u);
    EXPECT_EQ(errno, EINTR) << "a successful reset leaves errno alone";
    EXPECT_EQ(op, out);
    EXPECT_EQ(outleft, sizeof out);
    EXPECT_EQ(conv.st->error, 0);

    // An input pointer that points to NULL asks for a reset too.
    const char *none = nullptr;
    size_t inleft = 3;
    EXPECT_EQ(_icv_iconv(conv.st, &none, &inleft, &op, &outleft), 0u);
    EXPECT_EQ(inleft, 3u);
    EXPECT_EQ(outleft, sizeof out);
    // No room at all is fine when nothing is held.
    Call r = conv.reset(0);
    EXPECT_EQ(r.ret, 0u);
}

TEST(Reset, WritesHeldCharactersOnce) {
    Conv conv(CVF_ILLEGAL_UNHEX);
    Call r = conv.run(raw("IL--4"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(conv.st->restore_buf_len, 5u);

    for (size_t room : {0, 1, 8, 9}) {
        r = conv.reset(room);
        EXPECT_EQ(r.ret, ICV_FAILURE) << room;
        EXPECT_EQ(r.err, E2BIG) << room;
        EXPECT_TRUE(r.out.empty()) << room;
        EXPECT_EQ(r.outleft, room);
        EXPECT_EQ(conv.st->restore_buf_len, 5u) << "still held";
    }
    r = conv.reset(11);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(show(r.out), show(ucs2("IL--4")));
    EXPECT_EQ(r.outleft, 1u);
    EXPECT_EQ(conv.st->restore_buf_len, 0u);
    EXPECT_EQ(conv.st->error, 0);
    r = conv.reset(16);
    EXPECT_TRUE(r.out.empty()) << "written once";
    // The next call starts with nothing held: "1" alone is no sequence.
    r = conv.run(raw("1"));
    EXPECT_EQ(show(r.out), show(ucs2("1")));
}

// The POSIX reset (no output buffer) returns the handle to its initial
// state: the next text must not start with the tail of the last one.
TEST(Reset, WithoutOutputDropsHeldCharacters) {
    Conv conv(CVF_ILLEGAL_UNHEX);
    Call r = conv.run(raw("abIL-"));
    EXPECT_EQ(show(r.out), show(ucs2("ab")));
    EXPECT_EQ(conv.st->restore_buf_len, 3u);
    EXPECT_EQ(conv.reset_bare().ret, 0u);
    EXPECT_EQ(conv.st->restore_buf_len, 0u);
    r = conv.run(raw("xyz"));
    EXPECT_EQ(show(r.out), show(ucs2("xyz")));
    EXPECT_EQ(show(conv.reset().out), "(none)");
}

TEST(Reset, AfterACallThatRanOutOfRoom) {
    Conv conv(CVF_ILLEGAL_UNHEX);
    ASSERT_EQ(conv.run(raw("IL")).ret, 0u);
    // "-x" breaks the match; the two held characters do not fit in 1 byte.
    Call r = conv.run(raw("-x"), 1);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_TRUE(r.out.empty());
    r = conv.reset(4);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(show(r.out), show(ucs2("IL")));
    EXPECT_EQ(conv.st->restore_buf_len, 0u);
}

TEST(Reset, TargetStartsAfreshWithoutMark) {
    Conv conv;
    EXPECT_EQ(show(conv.run(hex("41")).out), "41 00");
    ASSERT_EQ(conv.reset().ret, 0u);
    EXPECT_EQ(show(conv.run(hex("B0 A1 42")).out), "00 AC 42 00");
    ASSERT_EQ(conv.reset_bare().ret, 0u);
    EXPECT_EQ(show(conv.run(hex("42")).out), "42 00");
}

using ResetHooks = TestEncodings;

TEST_F(ResetHooks, LeavesFlagsAndCountsAlone) {
    enc_b.from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
        if (ucs4[0] == 'n') return 0;
        inc[0] = ucs4[0];
        return 4;
    };
    const int flags = CVF_NONID_DISCARD | CVF_ILLEGAL_UNHEX | 0x40000;
    Conv conv(&desc_a, &desc_b, flags);
    Call r = conv.run(raw("anbIL--41"));
    ASSERT_EQ(r.ret, 1u);
    ASSERT_EQ(conv.st->hex_restored, 1);
    int inits_a = enc_a.init_calls, inits_b = enc_b.init_calls;
    int restores_a = enc_a.restore_calls;

    r = conv.reset(64);
    EXPECT_EQ(r.ret, 0u) << "no count from a reset";
    EXPECT_EQ(conv.st->non_id_count, 1u);
    EXPECT_EQ(conv.st->flags, flags);
    EXPECT_EQ(conv.st->hex_restored, 1);
    EXPECT_EQ(enc_a.init_calls, inits_a + 1) << "both encodings start afresh";
    EXPECT_EQ(enc_b.init_calls, inits_b + 1);
    EXPECT_EQ(enc_a.restore_calls, restores_a + 1) << "source rolled back first";

    r = conv.reset_bare();
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(conv.st->non_id_count, 1u);
    EXPECT_EQ(conv.st->flags, flags);
    EXPECT_EQ(enc_a.init_calls, inits_a + 2);

    // A reset that fails re-initialises nothing.
    ASSERT_EQ(conv.run(raw("IL-")).ret, 0u);
    r = conv.reset(8);
    EXPECT_EQ(r.ret, ICV_FAILURE);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(enc_a.init_calls, inits_a + 2);
    r = conv.reset(12);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(incs(r.out), (std::vector<unsigned>{'I', 'L', '-'}));
    EXPECT_EQ(conv.st->non_id_count, 0u) << "cleared by the conversion call, not by resets";
}

} // namespace
