// The common entry points: a fresh handle, control requests and the one-shot
// string conversion.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "support.h"

using namespace icvtest;

namespace {

// The test copies the record behind the handle, clears in the copy whatever opening may fill in,
// and compares the rest with zeroed memory. A field that opening newly sets has to be checked and
// cleared here too, or the final comparison fails.
TEST(Handle, FreshRecordIsZeroBeyondWhatTheOpenSets) {
    for (int flags : {0, 0x12345678, -1}) {
        // Flags 0 goes through _icv_open and the other two values through _icv_open_attr, so both
        // ways of opening are held to the same record. The address 0x1 is not readable memory, so
        // this also relies on the open not reading through its second argument.
        void *cd = flags ? _icv_open_attr(flags, reinterpret_cast<void *>(0x1)) : _icv_open();
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        ASSERT_NE(cd, nullptr);
        iconv_state copy;
        // Only the copy is blanked below. The handle itself keeps its real pointers, which
        // _icv_close still needs.
        std::memcpy(&copy, cd, sizeof copy);
        EXPECT_EQ(copy.flags, flags) << "stored whole";
        EXPECT_EQ(copy.from_enc, &euckr_desc);
        EXPECT_EQ(copy.to_enc, &ucs2le_desc);
        EXPECT_NE(copy.to_enc_udata, nullptr);
        EXPECT_EQ(copy.from_enc_udata, nullptr);
        // The plugin handle and its function go together: both set or both null. Either outcome is
        // accepted, so the test does not depend on whether a plugin was found.
        EXPECT_EQ(copy.translit_handle == nullptr, copy.translit == nullptr);
        // Blank out what the open may set, the rest must be zero bytes.
        copy.flags = 0;
        copy.from_enc = copy.to_enc = nullptr;
        copy.to_enc_udata = copy.translit_handle = nullptr;
        copy.translit = nullptr;
        // The composition the pair has by default: its reading table.
        EXPECT_EQ(copy.compose_bits, ICV_COMPOSE_DECOMPOSED);
        copy.compose_bits = copy.compose_count_only = copy.compose_kernel = 0;
        copy.compose_table = copy.compose_write_table = nullptr;
        copy.compose_table_len = copy.compose_write_table_len = 0;
        copy.compose_span = nullptr;
        copy.compose_first[0] = copy.compose_first[1] = 0;
        iconv_state zero;
        // memset rather than an initializer, because memcmp also compares the padding between the
        // fields.
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&copy, &zero, sizeof zero), 0) << "flags " << flags;
        _icv_close(cd);
    }
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// --- Control requests ----------------------------------------------------------

int ctl(void *cd, int request, int *arg) {
    // Cleared first, so an errno read after the call was set by this request and not by an earlier
    // one.
    errno = 0;
    return _icv_iconvctl(cd, request, arg);
}

// Each case opens a handle with its starting flags, makes one request and reads the flags back
// with CTL_GET_FLAGS. That request is therefore proved by its own cases first, and the later ones
// lean on it.
TEST(Control, EveryRequestCode) {
    struct {
        int start; // flags before
        // CTL_SET_DISCARD treats its argument as a truth value: from 0x3, an argument of 5 gives
        // 0x903, and 0 takes 0x903 back to 0x3. CTL_GET_DISCARD answers 1 when either discard bit
        // is set on its own.
        int request;
        int in;    // the int at arg before the call
        int flags; // flags after
        // The get requests overwrite the 7 with their answer. The set requests leave the argument
        // as passed, so 5 and -1 come back as 5 and -1 and are not normalized to 1.
        int out;   // the int at arg after the call
    } cases[] = {
        {0x12345678, CTL_GET_FLAGS, 7, 0x12345678, 0x12345678},
        {-1, CTL_GET_FLAGS, 7, -1, -1},
        {0, CTL_GET_DISCARD, 7, 0, 0},
        {CVF_ILLEGAL_DISCARD, CTL_GET_DISCARD, 7, CVF_ILLEGAL_DISCARD, 1},
        {CVF_NONID_DISCARD, CTL_GET_DISCARD, 7, CVF_NONID_DISCARD, 1},
        {0x7FFF00FF, CTL_GET_DISCARD, 7, 0x7FFF00FF, 0},
        {0, CTL_GET_TRANSLIT, 7, 0, 0},
        {CVF_NONID_TRANSLIT | 1, CTL_GET_TRANSLIT, 7, CVF_NONID_TRANSLIT | 1, 1},
        {0x3, CTL_SET_FLAGS, 0x40070001, 0x40070001, 0x40070001},
        {0x3, CTL_SET_DISCARD, 5, 0x3 | 0x0900, 5},
        {0x3 | 0x0900, CTL_SET_DISCARD, 0, 0x3, 0},
        {CVF_ILLEGAL_DISCARD, CTL_SET_DISCARD, -1, 0x0900, -1},
        {0x3, CTL_SET_TRANSLIT, 2, 0x3 | CVF_NONID_TRANSLIT, 2},
        {-1, CTL_SET_TRANSLIT, 0, ~CVF_NONID_TRANSLIT, 0},
        {0x3, CTL_GET_INFO, 7, 0x3, 0},
    };
    for (const auto &c : cases) {
        void *cd = _icv_open_attr(c.start, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        int arg = c.in;
        EXPECT_EQ(ctl(cd, c.request, &arg), 0) << "request " << c.request;
        EXPECT_EQ(arg, c.out) << "request " << c.request << " from " << c.start;
        int flags = 0;
        ASSERT_EQ(ctl(cd, CTL_GET_FLAGS, &flags), 0);
        EXPECT_EQ(flags, c.flags) << "request " << c.request << " from " << c.start;
        _icv_close(cd);
    }
}

TEST(Control, UnsupportedRequestsChangeNothing) {
    void *cd = _icv_open_attr(0x0903, nullptr);
    // 0 and 8 lie just outside the codes 1 to 7 that RequestsTouchOnlyTheFlags runs through; the
    // rest are far values and the two ends of int.
    for (int request : {0, 8, 9, 100, -1, -7, INT_MIN, INT_MAX}) {
        // A recognizable pattern, so that a write through arg by a refused request shows up.
        int arg = 0x5A5A;
        EXPECT_EQ(ctl(cd, request, &arg), -1) << request;
        EXPECT_EQ(errno, ENOTSUP) << request;
        EXPECT_EQ(arg, 0x5A5A) << request;
        EXPECT_EQ(static_cast<iconv_state *>(cd)->flags, 0x0903) << request;
    }
    _icv_close(cd);
}

// CTL_SET_END: an incomplete last character is illegal while it is set, and
// each policy applies to all the bytes left.
TEST(Control, EndOfInputMakesAnIncompleteCharacterIllegal) {
    struct {
        int flags;
        Bytes out;
        size_t consumed;
        // Without a policy the stop is still reported as EINVAL, not EILSEQ: 'A' is consumed, B0
        // is not, which makes 1 of 2 bytes.
        int err;
    } cases[] = {
        {0, ucs2("A"), 1, EINVAL},
        {CVF_ILLEGAL_DISCARD, ucs2("A"), 2, 0},
        {CVF_ILLEGAL_REPLACE, ucs2("A?"), 2, 0},
        {CVF_ILLEGAL_HEX, ucs2("A") + hexseq("IL--", hex("B0")), 2, 0},
        // The held "IL-" no longer waits: it is text, and B0 is illegal.
        {CVF_ILLEGAL_UNHEX | CVF_ILLEGAL_HEX, ucs2("AIL-") + hexseq("IL--", hex("B0")), 5, 0},
    };
    for (const auto &c : cases) {
        Conv conv(c.flags);
        int one = 1;
        ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_END, &one), 0);
        // The unhex case needs "IL-" in front of B0, so that the reader is holding a possible hex
        // form when the input ends. Its 5 consumed bytes are the four of "AIL-" and B0.
        Bytes in = c.flags & CVF_ILLEGAL_UNHEX ? raw("AIL-\xB0") : raw("A\xB0");
        Call r = conv.run(in);
        EXPECT_EQ(show(r.out), show(c.out)) << c.flags;
        EXPECT_EQ(r.consumed, c.consumed) << c.flags;
        // errno is compared only after a failure; a successful call counts as 0 here.
        EXPECT_EQ(r.ret == ICV_FAILURE ? r.err : 0, c.err) << c.flags;
    }
    // A UCS-2 source with an odd last byte, into EUC-KR.
    Conv conv(&ucs2le_desc, &euckr_desc, CVF_ILLEGAL_HEX);
    int one = 1, zero = 0;
    ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_END, &one), 0);
    // 41 00 is a whole character and 42 is half of one, so the result is 'A' followed by the
    // single leftover byte shown in hex, and all 3 bytes are consumed.
    Call r = conv.run(hex("41 00 42"));
    EXPECT_EQ(show(r.out), show(raw("AIL--42")));
    EXPECT_EQ(r.consumed, 3u);
    // A reset keeps it; setting 0 turns it off again.
    conv.reset();
    EXPECT_EQ(conv.run(hex("42")).consumed, 1u);
    ASSERT_EQ(_icv_iconvctl(conv.st, CTL_SET_END, &zero), 0);
    // With the setting off, the same lone byte waits for its other half: nothing is consumed, and
    // the hex policy does not apply to it.
    r = conv.run(hex("42"));
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);
    // A new handle starts with it off.
    Conv fresh(CVF_ILLEGAL_HEX);
    EXPECT_EQ(fresh.run(raw("A\xB0")).err, EINVAL);
}

// The all-ones handle is what a failed open returns; calls on it fail cleanly.
TEST(Handle, AllOnesHandleIsBad) {
    // All the other arguments are valid, so EBADF can only come from the handle.
    const char *in = "A";
    size_t inleft = 1, outleft = 4;
    char buf[4];
    char *out = buf;
    errno = 0;
    EXPECT_EQ(_icv_iconv(ICV_INVALID_HANDLE, &in, &inleft, &out, &outleft), ICV_FAILURE);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(inleft, 1u);
    int arg = 0;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(ICV_INVALID_HANDLE, CTL_GET_FLAGS, &arg), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    _icv_close(ICV_INVALID_HANDLE);
    EXPECT_EQ(errno, EBADF);
}

TEST(Control, RequestsTouchOnlyTheFlags) {
    Conv conv(CVF_ILLEGAL_UNHEX);
    // "IL-" may be the start of a hex form, so the three characters are held in the record. That
    // gives the requests below some state they could disturb.
    ASSERT_EQ(conv.run(raw("IL-")).ret, 0u);
    // The held characters do not fit: they stay held, error stays E2BIG.
    ASSERT_EQ(conv.run(raw("x"), 1).err, E2BIG);
    // 'x' cannot continue the hex form, so the held characters have to come out as text, 6 bytes
    // of UCS-2. With 1 byte of room they stay where they are.
    ASSERT_EQ(conv.st->restore_buf_len, 3u);
    iconv_state before;
    std::memcpy(&before, conv.st, sizeof before);
    for (int request = 1; request <= 7; request++) {
        // CTL_SET_FLAGS replaces the whole word, so it is given the value the handle was opened
        // with. The others get 1, which switches discard and transliteration on.
        int arg = request == CTL_SET_FLAGS ? CVF_ILLEGAL_UNHEX : 1;
        EXPECT_EQ(ctl(conv.st, request, &arg), 0) << request;
    }
    iconv_state after;
    std::memcpy(&after, conv.st, sizeof after);
    // The sum holds the discard and transliteration bits, which works only if the loop reaches
    // CTL_SET_FLAGS before the requests that set them. Renumbering the codes can change this
    // value.
    EXPECT_EQ(after.flags, CVF_ILLEGAL_UNHEX | 0x0900 | CVF_NONID_TRANSLIT);
    // With the flags made equal again, the comparison covers the whole remaining record, including
    // the held characters and the stored error.
    after.flags = before.flags;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(Control, TranslitWithoutPluginStillReplaces) {
    Conv conv;
    int on = 1;
    ASSERT_EQ(ctl(conv.st, CTL_SET_TRANSLIT, &on), 0);
    int got = 0;
    ASSERT_EQ(ctl(conv.st, CTL_GET_TRANSLIT, &got), 0);
    EXPECT_EQ(got, 1);
    // A flags change governs the next call.
    EXPECT_EQ(conv.run(hex("80 41")).err, EILSEQ);
    int discard = 1;
    ASSERT_EQ(ctl(conv.st, CTL_SET_DISCARD, &discard), 0);
    // 80 cannot lead a character, so it is dropped alone and both 41 bytes are converted. The
    // result stays 0: a discarded illegal byte is not counted as a non-identical conversion.
    Call r = conv.run(hex("80 41 41"));
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(show(r.out), "41 00 41 00");
}

class ControlContracts : public ::testing::Test {
  protected:
    // The threadsafe style starts the test program anew for each death statement instead of going
    // on from a bare fork, so threads in the parent cannot upset the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A NULL handle is a bad handle, as for the other entry points; a NULL
// argument with a real handle is the caller's fault. Both are checked before
// the request code.
TEST_F(ControlContracts, NullHandleOrArgument) {
    // 99 is not a supported code. Getting EBADF for it, and not ENOTSUP, shows that the handle is
    // checked before the request.
    for (int request : {CTL_GET_FLAGS, CTL_SET_FLAGS, 99}) {
        int arg = 0x5A5A;
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(nullptr, request, &arg), -1) << request;
        EXPECT_EQ(errno, EBADF) << request;
        EXPECT_EQ(arg, 0x5A5A) << request;
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(nullptr, request, nullptr), -1) << request;
        EXPECT_EQ(errno, EBADF) << request;
    }
    // The source line is matched by a number pattern, so edits above the assertion do no harm, but
    // changing its condition, the function name or the file path breaks the match. The build must
    // have assertions enabled.
    const char *msg = "generic_iconv/iconv_common_impl\\.cpp:[0-9]+: _icv_iconvctl: Assertion `cd "
                      "!= NULL && arg != NULL' failed\\.";
    for (int request : {CTL_GET_FLAGS, 99})
        EXPECT_DEATH(
            {
                void *cd = _icv_open();
                _icv_iconvctl(cd, request, nullptr);
            },
            msg)
            << request;
}

// --- One-shot string conversion -----------------------------------------------

struct Str {
    size_t ret;
    int err;
    size_t src_left;
    size_t dst_left;
    Bytes out;
};

// Runs one conversion between guards and returns what it left behind. With null_src the source
// pointer is null while the count still says in.size().
Str iconvstr(const Bytes &in, size_t room, int flags, bool null_src = false) {
    // The block is exactly as long as the input and has no terminator, so a memory checker can
    // catch a read of even one byte too many.
    std::unique_ptr<char[]> src(new char[in.size()]);
    if (!in.empty()) std::memcpy(src.get(), in.data(), in.size());
    // The 8 bytes after the allowed room keep their pattern unless the conversion writes past its
    // limit.
    std::vector<char> dst(room + 8, '\x5A');
    Str s;
    s.src_left = in.size();
    s.dst_left = room;
    // A leftover error value, so that an errno of 0 afterwards proves that the call cleared it.
    errno = EINTR;
    s.ret =
        _icv_iconvstr(null_src ? nullptr : src.get(), &s.src_left, dst.data(), &s.dst_left, flags);
    s.err = errno;
    for (size_t i = room; i < dst.size(); i++)
        EXPECT_EQ(dst[i], '\x5A') << "write past the output area";
    EXPECT_LE(s.dst_left, room);
    // EXPECT_LE reports a dst_left above room but does not stop the function; the min keeps the
    // subtraction from wrapping around in that case.
    s.out.assign(dst.begin(), dst.begin() + static_cast<long>(room - std::min(s.dst_left, room)));
    return s;
}

TEST(StringConversion, Cases) {
    struct {
        const char *name;
        const char *in;
        // The four input bytes of OneByteShort need 6 bytes of output. With 5, two characters are
        // written, and one source byte and one byte of room are left.
        size_t room;
        // The discard, hex and unhex policies have no effect in this call: 80 with
        // CVF_ILLEGAL_DISCARD still stops with EILSEQ. Replacement does work, even for a lead byte
        // at the end, because no more input can follow a one-shot conversion.
        int flags;
        Bytes out;
        // A NUL that ends the string is not consumed: in NulEnds the 00 and the 43 after it make
        // 2. With CVF_SKIP_NUL the 00 is consumed without output and conversion goes on.
        size_t src_left;
        int err; // 0: success with result 0
    } cases[] = {
        {"Plain", "41 B0 A1", 16, 0, hex("41 00 00 AC"), 0, 0},
        {"NulEnds", "41 42 00 43", 16, 0, hex("41 00 42 00"), 2, 0},
        {"NulSkipped", "41 42 00 43", 16, CVF_SKIP_NUL, hex("41 00 42 00 43 00"), 0, 0},
        {"LoneLeadByte", "B0", 16, 0, {}, 1, EINVAL},
        {"LoneLeadAfterText", "41 B0", 16, 0, hex("41 00"), 1, EINVAL},
        {"LoneLeadReplaced", "B0", 16, CVF_ILLEGAL_REPLACE, hex("3F 00"), 0, 0},
        {"LoneLeadReplacedAfterText", "41 B0", 16, CVF_ILLEGAL_REPLACE, hex("41 00 3F 00"), 0, 0},
        {"Illegal", "41 80 41 42", 16, 0, hex("41 00"), 3, EILSEQ},
        {"IllegalReplaced", "41 80 41 42", 16, CVF_ILLEGAL_REPLACE, hex("41 00 3F 00 41 00 42 00"),
         0, 0},
        {"DiscardMaskedOff", "80 41", 16, CVF_ILLEGAL_DISCARD, {}, 2, EILSEQ},
        {"HexMaskedOff", "80 41", 64, CVF_ILLEGAL_HEX, {}, 2, EILSEQ},
        {"ReplaceSurvivesMask", "80 41", 16, CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE,
         hex("3F 00 41 00"), 0, 0},
        {"UnhexMaskedOff", "49 4C 2D 2D 34 31", 16, CVF_ILLEGAL_UNHEX, ucs2("IL--41"), 0, 0},
        {"OneByteShort", "41 B0 A1 42", 5, 0, hex("41 00 00 AC"), 1, E2BIG},
        {"ExactRoom", "41 B0 A1 42", 6, 0, hex("41 00 00 AC 42 00"), 0, 0},
    };
    for (const auto &c : cases) {
        Bytes in = hex(c.in);
        Str s = iconvstr(in, c.room, c.flags);
        EXPECT_EQ(show(s.out), show(c.out)) << c.name;
        EXPECT_EQ(s.src_left, c.src_left) << c.name;
        EXPECT_EQ(s.dst_left, c.room - c.out.size()) << c.name;
        if (c.err) {
            EXPECT_EQ(s.ret, ICV_FAILURE) << c.name;
            EXPECT_EQ(s.err, c.err) << c.name;
        } else {
            EXPECT_EQ(s.ret, 0u) << c.name;
            EXPECT_EQ(s.err, 0) << c.name;
        }
    }
}

// A null source with a count of 2 and a real source with a count of 0 both succeed, and neither
// count is changed.
TEST(StringConversion, NothingToConvert) {
    Bytes in = hex("41 42");
    Str s = iconvstr(in, 8, 0, true);
    EXPECT_EQ(s.ret, 0u) << "NULL source";
    EXPECT_EQ(s.src_left, 2u);
    EXPECT_EQ(s.dst_left, 8u);
    s = iconvstr({}, 8, 0);
    EXPECT_EQ(s.ret, 0u) << "count 0";
    EXPECT_EQ(s.src_left, 0u);
    EXPECT_EQ(s.dst_left, 8u);
    EXPECT_TRUE(s.out.empty());
}

} // namespace
