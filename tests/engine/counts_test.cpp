// What a call reports about itself (CTL_GET_COUNTS) and the non-identical
// stop (CTL_SET_NONID_STOP): each outcome counted once its character is
// consumed, the first non-identical character, what a failed call stopped
// at, and totals that do not depend on how the output room is cut.
#include <cstring>

#include "support.h"

using namespace icvtest;

namespace {

// A UCS-2LE target without U+AC00 and U+AC01, so that EUC-KR B0 A1 and B0 A2
// are non-identical.
int refusing_ucs4_to_inc(unsigned *inc, const unsigned *ucs4, size_t len) {
    if (ucs4[0] == 0xAC00 || ucs4[0] == 0xAC01) return 0;
    return ucs2le_desc.ucs4_to_inc(inc, ucs4, len);
}

encoding_desc make_refusing() {
    encoding_desc d = ucs2le_desc;
    d.ucs4_to_inc = refusing_ucs4_to_inc;
    return d;
}

const encoding_desc refusing_ucs2 = make_refusing();

int translit_to_k(unsigned *result, size_t *result_len, const unsigned *, size_t) {
    result[0] = 'K';
    *result_len = 4;
    return 1;
}

icv_counts counts_of(iconv_state *st) {
    icv_counts c;
    std::memset(&c, 0xA5, sizeof c);
    c.size = sizeof c;
    EXPECT_EQ(_icv_iconvctl(st, CTL_GET_COUNTS, &c), 0);
    return c;
}

// The counts a test expects; the rest of the record must be 0.
struct Want {
    size_t illegal_discarded, illegal_replaced, illegal_hex;
    size_t nonid_discarded, nonid_hex, nonid_translit, nonid_replaced;
    size_t first_nonid_offset;
    uint32_t first_nonid_ucs4;
    int stop_kind;
    size_t stop_length;
};

void expect_counts(const icv_counts &c, const Want &w) {
    EXPECT_EQ(c.illegal_discarded, w.illegal_discarded);
    EXPECT_EQ(c.illegal_replaced, w.illegal_replaced);
    EXPECT_EQ(c.illegal_hex, w.illegal_hex);
    EXPECT_EQ(c.nonid_discarded, w.nonid_discarded);
    EXPECT_EQ(c.nonid_hex, w.nonid_hex);
    EXPECT_EQ(c.nonid_translit, w.nonid_translit);
    EXPECT_EQ(c.nonid_replaced, w.nonid_replaced);
    EXPECT_EQ(c.user_defined, 0u);
    EXPECT_EQ(c.first_nonid_offset, w.first_nonid_offset);
    EXPECT_EQ(c.first_nonid_ucs4, w.first_nonid_ucs4);
    EXPECT_EQ(c.stop_kind, w.stop_kind);
    EXPECT_EQ(c.stop_length, w.stop_length);
}

// 'A', a non-identical 가, an illegal 80, 'B', an illegal AD A1 (a cell
// without a value), a non-identical 갂, 'C'.
const Bytes kMixed = hex("41 B0 A1 80 42 AD A1 B0 A2 43");

struct OutcomeCase {
    const char *name;
    int flags;
    Bytes out;
    Want want;
};

const OutcomeCase kOutcomes[] = {
    // No policy for illegal input: the call stops at 80, 가 already counted.
    {"Default", 0, ucs2("A?"), {0, 0, 0, 0, 0, 0, 1, 1, 0xAC00, ICV_STOP_ILLEGAL, 1}},
    {"Discard",
     CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD,
     ucs2("ABC"),
     {2, 0, 0, 2, 0, 0, 0, 1, 0xAC00, ICV_STOP_NONE, 0}},
    {"ReplaceAndNonIdHex",
     CVF_ILLEGAL_REPLACE | CVF_NONID_HEX,
     ucs2("ANI--B0NI--A1?B?NI--B0NI--A2C"),
     {0, 2, 0, 0, 2, 0, 0, 1, 0xAC00, ICV_STOP_NONE, 0}},
    {"Hex",
     CVF_ILLEGAL_HEX,
     ucs2("A?IL--80BIL--ADIL--A1?C"),
     {0, 0, 2, 0, 0, 0, 2, 1, 0xAC00, ICV_STOP_NONE, 0}},
    {"Translit",
     CVF_ILLEGAL_DISCARD | CVF_NONID_TRANSLIT,
     ucs2("AKBKC"),
     {2, 0, 0, 0, 0, 2, 0, 1, 0xAC00, ICV_STOP_NONE, 0}},
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, CountedByWhatBecameOfThem) {
    const OutcomeCase &c = GetParam();
    Conv conv(&euckr_desc, &refusing_ucs2, c.flags);
    // After the open, which sets the plug-in it finds beside the module.
    conv.st->translit = translit_to_k;
    const Call r = conv.run(kMixed);
    EXPECT_EQ(show(r.out), show(c.out));
    const icv_counts got = counts_of(conv.st);
    expect_counts(got, c.want);
    // The first illegal sequence a policy took is the 80 after 'A' and 가.
    if (c.want.illegal_discarded + c.want.illegal_replaced + c.want.illegal_hex != 0) {
        EXPECT_EQ(got.first_illegal_offset, 3u);
    }
    // The next call starts from nothing.
    conv.run(hex("41"));
    expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_NONE, 0});
}

INSTANTIATE_TEST_SUITE_P(Counts, Outcomes, ::testing::ValuesIn(kOutcomes),
                         [](const auto &info) { return std::string(info.param.name); });

// A run that does not fit is not counted: the call that writes it does.
// Whatever the room of each call, the totals are those of one call with
// room enough, and so is the first non-identical character's place.
TEST(Counts, TotalsDoNotDependOnTheRoom) {
    const Bytes in = kMixed + kMixed;
    for (int flags : {CVF_ILLEGAL_HEX | CVF_NONID_HEX, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_DISCARD}) {
        for (size_t room : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{24}, size_t{25}}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " room " << room);
            Conv conv(&euckr_desc, &refusing_ucs2, flags);
            size_t at = 0, illegal = 0, nonid = 0, calls = 0, first = SIZE_MAX;
            size_t first_illegal = SIZE_MAX;
            Bytes out;
            while (at < in.size() && calls++ < 1000) {
                const Call r = conv.run(Bytes(in.begin() + static_cast<long>(at), in.end()), room);
                const icv_counts c = counts_of(conv.st);
                if (r.ret == ICV_FAILURE) {
                    // Only room stops the call; a single run too big for
                    // the room never fits.
                    ASSERT_EQ(r.err, E2BIG);
                    EXPECT_EQ(c.stop_kind, ICV_STOP_NO_ROOM);
                    if (r.consumed == 0 && room < 24) break;
                } else {
                    EXPECT_EQ(c.stop_kind, ICV_STOP_NONE);
                }
                const size_t n = c.nonid_discarded + c.nonid_hex + c.nonid_replaced;
                if (n != 0 && first == SIZE_MAX) first = at + c.first_nonid_offset;
                const size_t bad = c.illegal_discarded + c.illegal_replaced + c.illegal_hex;
                if (bad != 0 && first_illegal == SIZE_MAX)
                    first_illegal = at + c.first_illegal_offset;
                illegal += bad;
                nonid += n;
                out = out + r.out;
                at += r.consumed;
            }
            if (at < in.size()) continue; // a hex run of 24 bytes needs room 24
            EXPECT_EQ(illegal, 4u);
            EXPECT_EQ(nonid, 4u);
            EXPECT_EQ(first, 1u);
            EXPECT_EQ(first_illegal, 3u); // the 80 after 'A' and 가
            Conv whole(&euckr_desc, &refusing_ucs2, flags);
            EXPECT_EQ(show(out), show(whole.run(in).out));
        }
    }
}

// Under CTL_SET_NONID_STOP a non-identical character stops the call before
// it, uncounted and told apart from illegal input; a reset keeps the request
// and 0 turns it off.
TEST(Counts, NonIdenticalStop) {
    Conv conv(&euckr_desc, &refusing_ucs2, CVF_NONID_DISCARD);
    int one = 1, zero = 0;
    ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_NONID_STOP, &one), 0);
    for (int round = 0; round < 2; round++) {
        const Call r = conv.run(hex("41 B0 A1 42"));
        EXPECT_EQ(r.ret, ICV_FAILURE);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.consumed, 1u);
        EXPECT_EQ(show(r.out), show(ucs2("A")));
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_NONID, 2});
        EXPECT_EQ(conv.reset().ret, 0u);
    }
    // Illegal input still stops as illegal.
    EXPECT_EQ(conv.run(hex("41 80")).err, EILSEQ);
    EXPECT_EQ(counts_of(conv.st).stop_kind, ICV_STOP_ILLEGAL);
    ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_NONID_STOP, &zero), 0);
    const Call r = conv.run(hex("41 B0 A1 42"));
    EXPECT_EQ(r.ret, 2u); // its two bytes, as before
    EXPECT_EQ(show(r.out), show(ucs2("AB")));
    expect_counts(counts_of(conv.st), {0, 0, 0, 1, 0, 0, 0, 1, 0xAC00, ICV_STOP_NONE, 0});
}

// Stops at the end of the input: incomplete (all the bytes left), also when
// the caller says the input ends and no policy takes it; room with nothing
// written; a reset that has no room for what it holds.
TEST(Counts, StopKinds) {
    {
        Conv conv(&euckr_desc, &ucs2le_desc);
        EXPECT_EQ(conv.run(hex("41 B0")).err, EINVAL);
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_INCOMPLETE, 1});
        int one = 1;
        ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_END, &one), 0);
        EXPECT_EQ(conv.run(hex("41 B0")).err, EINVAL);
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_INCOMPLETE, 1});
        EXPECT_EQ(conv.run(hex("41 B0 A1"), 3).err, E2BIG);
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_NO_ROOM, 0});
        EXPECT_EQ(conv.run(hex("41 AD A1 42")).err, EILSEQ);
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_ILLEGAL, 2});
        EXPECT_EQ(conv.reset().ret, 0u);
        expect_counts(counts_of(conv.st), {0, 0, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_NONE, 0});
    }
    {
        // Under CTL_SET_END with a policy, the cut character is one illegal
        // sequence of the bytes left.
        Conv conv(&euckr_desc, &ucs2le_desc, CVF_ILLEGAL_REPLACE);
        int one = 1;
        ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_END, &one), 0);
        const Call r = conv.run(hex("41 B0"));
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(show(r.out), show(ucs2("A?")));
        expect_counts(counts_of(conv.st), {0, 1, 0, 0, 0, 0, 0, 0, 0, ICV_STOP_NONE, 0});
    }
}

// The record's size: a shorter, older record gets only what it has room
// for; one too short for the first count, and a handle that is no handle,
// are refused.
TEST(Counts, RecordSize) {
    Conv conv(&euckr_desc, &ucs2le_desc, CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE);
    conv.run(hex("80 41 FF"));
    const icv_counts whole = counts_of(conv.st);
    EXPECT_EQ(whole.illegal_discarded, 2u);

    unsigned char buf[sizeof(icv_counts) + 8];
    std::memset(buf, 0xA5, sizeof buf);
    const size_t shorter = offsetof(icv_counts, illegal_replaced);
    std::memcpy(buf, &shorter, sizeof shorter);
    ASSERT_EQ(_icv_iconvctl(conv.st, CTL_GET_COUNTS, buf), 0);
    size_t size = 0, discarded = 0;
    std::memcpy(&size, buf, sizeof size);
    std::memcpy(&discarded, buf + offsetof(icv_counts, illegal_discarded), sizeof discarded);
    EXPECT_EQ(size, shorter);
    EXPECT_EQ(discarded, 2u);
    for (size_t i = shorter; i < sizeof buf; i++)
        ASSERT_EQ(buf[i], 0xA5) << "written past the caller's record at " << i;

    size_t untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    for (size_t tiny : {size_t{0}, sizeof(size_t), shorter - 1}) {
        icv_counts c;
        std::memset(&c, 0xA5, sizeof c);
        c.size = tiny;
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(conv.st, CTL_GET_COUNTS, &c), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(c.illegal_discarded, untouched) << tiny;
    }
    icv_counts c{};
    c.size = sizeof c;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(nullptr, CTL_GET_COUNTS, &c), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
