// The two encodings through their descriptor members, and the EUC-KR
// wide-character codec.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support.h"

using namespace icvtest;

namespace {

// One call of the EUC-KR reader. `ret` is the character's length, the illegal sequence's length
// with EILSEQ, or 0 with EINVAL.
struct ReadCase {
    const char *bytes;
    unsigned inc; // stored inc when err is 0
    int ret;
    int err;
};

class EucKrRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EucKrRead, ReportsLengthIncAndError) {
    const ReadCase &c = GetParam();
    Bytes in = hex(c.bytes);
    iconv_state st{};
    // An unlikely starting value, so that a reader which reports success without storing anything
    // is caught. The zeroed state does the same for st.error.
    unsigned inc = 0x12345678;
    int ret = euckr_desc.read_char(&st, in.data(), in.size(), &inc);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(st.error, c.err);
    // On an error the stored value is not part of the contract tested here.
    if (c.err == 0) {
        EXPECT_EQ(inc, c.inc);
    }
}

// Inputs longer than one character check that the reader takes just the first: B0 A1 41 returns 2.
// An illegal sequence is one byte long in each of these rows, also for B0 FF, where the CP949
// reader takes both bytes.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EucKrRead,
    ::testing::Values(ReadCase{"41", 0x41, 1, 0}, ReadCase{"00 41", 0, 1, 0},
                      ReadCase{"41 B0 A1", 0x41, 1, 0}, ReadCase{"B0 A1", 0xB0A1, 2, 0},
                      ReadCase{"B0 A1 41", 0xB0A1, 2, 0}, ReadCase{"C9 A1", 0xC9A1, 2, 0},
                      ReadCase{"FE FE", 0xFEFE, 2, 0}, ReadCase{"A1 A1", 0xA1A1, 2, 0},
                      // read as a character; only the mapping refuses it
                      ReadCase{"AD A1", 0xADA1, 2, 0},
                      // only a lead 0xA1-0xFE is incomplete at the end
                      ReadCase{"B0", 0, 0, EINVAL}, ReadCase{"A1", 0, 0, EINVAL},
                      ReadCase{"FE", 0, 0, EINVAL},
                      // a byte that cannot lead is illegal alone, at the end too,
                      // and leaves the next byte to be read again
                      ReadCase{"80", 0, 1, EILSEQ}, ReadCase{"A0", 0, 1, EILSEQ},
                      ReadCase{"FF", 0, 1, EILSEQ}, ReadCase{"80 41", 0, 1, EILSEQ},
                      ReadCase{"A0 A1", 0, 1, EILSEQ}, ReadCase{"FF A1", 0, 1, EILSEQ},
                      // so is a lead whose next byte cannot be its trail
                      ReadCase{"B0 41", 0, 1, EILSEQ}, ReadCase{"B0 A0", 0, 1, EILSEQ},
                      ReadCase{"B0 FF", 0, 1, EILSEQ}, ReadCase{"B0 80", 0, 1, EILSEQ},
                      ReadCase{"B0 00 41", 0, 1, EILSEQ}));

TEST(EucKrHexDigit, AcceptsExactlyTheHexDigits) {
    // Going up to 0x1FF visits each byte value a second time with bit 8 set, so 0x141 must be
    // refused although its low byte is 'A'.
    for (unsigned v = 0; v < 0x200; v++) {
        int want = -1;
        if (v >= '0' && v <= '9') want = static_cast<int>(v - '0');
        if (v >= 'A' && v <= 'F') want = static_cast<int>(v - 'A' + 10);
        if (v >= 'a' && v <= 'f') want = static_cast<int>(v - 'a' + 10);
        EXPECT_EQ(euckr_desc.hex_to_int(v), want) << "value " << v;
        EXPECT_EQ(ucs2le_desc.hex_to_int(v), want) << "value " << v;
    }
    // The whole 32-bit value counts, not its low byte.
    for (unsigned v : {0x141u, 0x10030u, 0xFFFFFF41u, 0xB0A1u}) {
        EXPECT_EQ(euckr_desc.hex_to_int(v), -1) << v;
        EXPECT_EQ(ucs2le_desc.hex_to_int(v), -1) << v;
    }
}

// Leading zero bytes are dropped and inner ones kept: 0x100 gives 01 00 and 0xA100B0 gives A1 00
// B0. The value 0 is still written as one byte 00.
TEST(EucKrWrite, UnpacksIncsBigEndian) {
    struct {
        unsigned inc;
        const char *bytes;
    } cases[] = {{0, "00"},
                 {0x41, "41"},
                 {0xB0A1, "B0 A1"},
                 {0x100, "01 00"},
                 {0x10000, "01 00 00"},
                 {0xA100B0, "A1 00 B0"},
                 {0x01020304, "01 02 03 04"}};
    for (const auto &c : cases) {
        Bytes want = hex(c.bytes);
        // Tries each size from no room up to the exact length, so a writer that stores part of a
        // character before noticing the lack of room is caught by the 0xEE fill.
        for (size_t room = 0; room <= want.size(); room++) {
            iconv_state st{};
            unsigned char out[8];
            std::memset(out, 0xEE, sizeof out);
            int ret = euckr_desc.output_char(&st, c.inc, out, room);
            if (room < want.size()) {
                EXPECT_EQ(ret, 0) << c.inc << " room " << room;
                EXPECT_EQ(st.error, E2BIG);
                EXPECT_EQ(out[0], 0xEE) << "wrote although it did not fit";
            } else {
                // ASSERT instead of EXPECT, because ret is used below as the length to compare.
                ASSERT_EQ(ret, static_cast<int>(want.size())) << c.inc;
                EXPECT_EQ(st.error, 0);
                EXPECT_EQ(Bytes(out, out + ret), want) << c.inc;
            }
        }
    }
}

// As a target: the user-defined code points whose cells read back as the
// five extra syllables have no EUC-KR form; the syllables themselves do.
// The five syllables are composed incs, which only a writing table (the
// module's, tests/module) puts into their cells; without one they have no
// form either.
TEST(EucKrWrite, UserDefinedCellsOfTheFiveSyllablesHaveNoForm) {
    Conv conv(&ucs2le_desc, &euckr_desc);
    Call r =
        conv.run(units({0xF700, 0xF758, 0xF759, 0xF75D, 0xF75E, 0xF7BB, 0xF7BC, 0xB894, 0xCB2C}));
    // U+F700 is C9 A1, so U+F758, 0x58 further on, is C9 F9. U+F759 to U+F75D would fall on C9 FA
    // to C9 FE, the cells of the five syllables, and their two ends give '?'. U+F75E starts row FE
    // and U+F7BB is its last cell, FE FE, which leaves U+F7BC without a form.
    EXPECT_EQ(show(r.out), show(hex("C9 A1 C9 F9 3F 3F FE A1 FE FE 3F 3F 3F")));
    EXPECT_EQ(r.ret, 10u) << "five non-identical characters of two bytes each";
}

// A two-byte character is 0x30000000 plus the lead's low seven bits shifted left by 7 plus the
// trail's low seven bits. For B0 A1 that is 0x30 << 7 = 0x1800, plus 0x21, giving 0x30001821. A
// refused wide character still returns 4, its full size, while too few bytes return 0 with EINVAL.
TEST(EucKrWideRead, ReadsCodecWideCharacters) {
    struct {
        Bytes in;
        size_t left;
        int ret;
        int err;
        unsigned inc;
    } cases[] = {
        {wide({0x30001821}), 4, 4, 0, 0xB0A1},
        {wide({0x41}), 4, 4, 0, 0x41},
        {wide({0}), 4, 4, 0, 0},
        {wide({0x30003F7E}), 4, 4, 0, 0xFEFE},
        {wide({0x80}), 4, 4, EILSEQ, 0},
        {wide({0x10001821}), 4, 4, EILSEQ, 0},
        {wide({0x30001821}), 3, 0, EINVAL, 0},
    };
    for (const auto &c : cases) {
        iconv_state st{};
        unsigned inc = 0x12345678;
        // Odd start address: the reader must not need alignment.
        Bytes shifted = hex("00") + c.in;
        // c.left is passed instead of the buffer size, so the last row has four bytes in memory
        // but announces three.
        int ret = euckr_desc.read_wchar(&st, shifted.data() + 1, c.left, &inc);
        EXPECT_EQ(ret, c.ret) << show(c.in);
        EXPECT_EQ(st.error, c.err) << show(c.in);
        if (c.err == 0) {
            EXPECT_EQ(inc, c.inc) << show(c.in);
        }
    }
}

// The reverse of the read test, with the same layout: A1 A1 gives 0x21 << 7 = 0x1080, plus 0x21,
// so 0x300010A1.
TEST(EucKrWideWrite, WritesCodecWideCharacters) {
    struct {
        unsigned inc;
        uint32_t wc;
    } cases[] = {{0xB0A1, 0x30001821}, {0x41, 0x41}, {0xA1A1, 0x300010A1}, {0, 0}};
    for (const auto &c : cases) {
        iconv_state st{};
        unsigned char out[4];
        ASSERT_EQ(euckr_desc.output_wchar(&st, c.inc, out, 4), 4) << c.inc;
        uint32_t got;
        // Copied out because a byte array need not be aligned for uint32_t; the value is in the
        // host's byte order.
        std::memcpy(&got, out, 4);
        EXPECT_EQ(got, c.wc) << c.inc;
        EXPECT_EQ(st.error, 0);
    }
    iconv_state st{};
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Three bytes of room are too few even for an ASCII character, as each wide character takes
    // four.
    EXPECT_EQ(euckr_desc.output_wchar(&st, 0x41, out, 3), 0);
    EXPECT_EQ(st.error, E2BIG);
    EXPECT_EQ(out[0], 0xEE);
}

// Bytes the codec refuses are not written as some unset value.
TEST(EucKrWideWrite, RefusedBytesWriteNothingAndReportEilseq) {
    // 80: not a lead byte; B0 41: bad trail byte; A1: a lead byte alone.
    for (unsigned inc : {0x80u, 0xB041u, 0xA1u, 0xFFFFu}) {
        iconv_state st{};
        // The fill makes any write visible, and all four bytes are compared afterwards. A refusal
        // returns 0 like a lack of room does, so st.error is what tells the two apart.
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(euckr_desc.output_wchar(&st, inc, out, 4), 0) << inc;
        EXPECT_EQ(st.error, EILSEQ) << inc;
        EXPECT_EQ(Bytes(out, out + 4), hex("EE EE EE EE")) << inc;
    }
}

// --- The wide-character codec ------------------------------------------------

TEST(Codec, MultibyteToWide) {
    // `n` is passed separately from the bytes, so B0 A1 with n = 1 offers the lead alone. That
    // incomplete case returns -1 and leaves errno as it was, whereas an illegal sequence returns
    // -1 and sets EILSEQ.
    struct {
        const char *bytes;
        size_t n;
        int ret;
        wchar_t wc; // when ret > 0 or the NUL case
        int err;    // errno afterwards; EINTR = left alone
    } cases[] = {
        {"41", 1, 1, 0x41, EINTR},          {"00", 1, 0, 0, EINTR},
        {"B0 A1", 2, 2, 0x30001821, EINTR}, {"A1 A1", 2, 2, 0x300010A1, EINTR},
        {"FE FE", 2, 2, 0x30003F7E, EINTR}, {"B0 A1", 1, -1, 0, EINTR},
        {"80 41", 2, -1, 0, EILSEQ},        {"FF A1", 2, -1, 0, EILSEQ},
        {"B0 41", 2, -1, 0, EILSEQ},        {"B0 FF", 2, -1, 0, EILSEQ},
        {"A0 A1", 2, -1, 0, EILSEQ},        {"80", 1, -1, 0, EILSEQ},
    };
    for (const auto &c : cases) {
        Bytes in = hex(c.bytes);
        wchar_t wc = 0x5555;
        // Preset to a value that no row expects the codec to set, which makes "left alone"
        // something the test can see.
        errno = EINTR;
        int ret = __mbtowc_euc_euckr(nullptr, &wc, reinterpret_cast<const char *>(in.data()), c.n);
        EXPECT_EQ(ret, c.ret) << c.bytes << " n=" << c.n;
        EXPECT_EQ(errno, c.err) << c.bytes << " n=" << c.n;
        // Zero is included because the NUL character returns 0 yet must still store a wide 0 over
        // the 0x5555.
        if (ret >= 0) {
            EXPECT_EQ(wc, c.wc) << c.bytes;
        }
        // Without a result place: the same answers.
        errno = EINTR;
        EXPECT_EQ(
            __mbtowc_euc_euckr(nullptr, nullptr, reinterpret_cast<const char *>(in.data()), c.n),
            c.ret)
            << c.bytes;
        EXPECT_EQ(errno, c.err) << c.bytes;
    }
    errno = EINTR;
    // A null string asks whether the encoding has shift states, as with mbtowc; the answer 0 means
    // it has none.
    EXPECT_EQ(__mbtowc_euc_euckr(nullptr, nullptr, nullptr, 5), 0);
    // A count of 0 reads no byte: a sanitizer build would see the read.
    std::unique_ptr<char[]> none(new char[0]);
    wchar_t wc = 0x5555;
    // No bytes at all counts as incomplete: -1, with the result place and errno untouched.
    EXPECT_EQ(__mbtowc_euc_euckr(nullptr, &wc, none.get(), 0), -1);
    EXPECT_EQ(wc, 0x5555);
    EXPECT_EQ(errno, EINTR);
}

// Bits 28 and 29 must both be set for a two-byte character, and the bits between them and the low
// 14 are ignored. 0x3FFFD821 keeps 0x1821 in its low 14 bits and gives B0 A1, as does 0xF0001821.
// 0x30001800 is refused because its trail would be 80, and 0x30003FFF because both bytes would be
// FF.
TEST(Codec, WideToMultibyte) {
    struct {
        // Unsigned so that rows such as 0xF0001821 can be written without narrowing; the cast
        // happens at the call.
        uint32_t wc;
        int ret;
        const char *bytes;
    } cases[] = {
        {0x30001821, 2, "B0 A1"},  {0xF0001821, 2, "B0 A1"},  {0x3FFFD821, 2, "B0 A1"},
        {0x30003F7E, 2, "FE FE"},  {0x41, 1, "41"},           {0, 1, "00"},
        {0x7F, 1, "7F"},           {0x80, -1, nullptr},       {0x10001821, -1, nullptr},
        {0x20001821, -1, nullptr}, {0x30000000, -1, nullptr}, {0x30001800, -1, nullptr},
        {0x30003FFF, -1, nullptr},
    };
    for (const auto &c : cases) {
        char out[4] = {'\x55', '\x55', '\x55', '\x55'};
        errno = EINTR;
        int ret = __wctomb_euc_euckr(nullptr, out, static_cast<wchar_t>(c.wc));
        EXPECT_EQ(ret, c.ret) << std::hex << c.wc;
        // In contrast to the other direction, a refused character returns -1 without touching
        // errno.
        EXPECT_EQ(errno, EINTR) << "errno changed for " << std::hex << c.wc;
        if (c.bytes) {
            Bytes want = hex(c.bytes);
            EXPECT_EQ(Bytes(out, out + want.size()), want) << std::hex << c.wc;
        }
    }
    char out[2] = {'\x55', '\x55'};
    // All bits set passes the test of bits 28 and 29 but yields FF FF, which is refused before
    // anything is stored.
    EXPECT_EQ(__wctomb_euc_euckr(nullptr, out, static_cast<wchar_t>(-1)), -1);
    EXPECT_EQ(Bytes(out, out + 2), hex("55 55"));
    EXPECT_EQ(__wctomb_euc_euckr(nullptr, nullptr, 0x41), 0);
}

// --- UCS-2 ---------------------------------------------------------------------

uint32_t endian_word(void *udata) {
    // The endian word is the first four bytes of the block, in host order. The low hex digit says
    // an order is assigned, the second that it is little-endian and the third that the mark is
    // done.
    uint32_t w;
    std::memcpy(&w, udata, 4);
    return w;
}

void set_endian_word(void *udata, uint32_t w) {
    std::memcpy(udata, &w, 4);
}

// Owns one UCS-2 data block and a state that uses it for both directions, so reader and writer see
// the same endian word. The block comes from init_udata and goes back through std::free.
struct Ucs2Side {
    Ucs2Side() {
        // udata is still null here, since member initialisers run before this body, and a null
        // pointer makes init_udata provide a block.
        EXPECT_GT(ucs2le_desc.init_udata(&udata), 0);
        EXPECT_NE(udata, nullptr);
        st.to_enc_udata = udata;
        st.from_enc_udata = udata;
    }
    ~Ucs2Side() { std::free(udata); }
    void *udata = nullptr;
    iconv_state st{};
};

TEST(Ucs2, InitClearsOnlyTheLowTwelveBits) {
    Ucs2Side s;
    EXPECT_EQ(endian_word(s.udata) & 0xFFF, 0u);
    // Bits above the low twelve are set as well, to show that they survive: 0xABCDE111 must become
    // 0xABCDE000.
    set_endian_word(s.udata, 0xABCDE111);
    void *same = s.udata;
    EXPECT_EQ(ucs2le_desc.init_udata(&same), 1);
    EXPECT_EQ(same, s.udata) << "a present block is reset, not replaced";
    EXPECT_EQ(endian_word(s.udata), 0xABCDE000u);
}

TEST(Ucs2, WritesLittleEndianWithoutMark) {
    Ucs2Side s;
    unsigned char out[4];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ucs2le_desc.output_char(&s.st, 0x41, out, 1), 0) << "one byte of room";
    EXPECT_EQ(s.st.error, E2BIG);
    EXPECT_EQ(out[0], 0xEE);
    // Clears the E2BIG left by the call above before trying again with enough room.
    s.st.error = 0;
    ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0x41, out, 2), 2);
    EXPECT_EQ(Bytes(out, out + 2), hex("41 00"));
    // The first character written settles the order. The call that lacked room above must not have
    // spoiled this.
    EXPECT_EQ(endian_word(s.udata) & 0xFFF, 0x111u) << "assigned, little-endian, mark done";
    // Four bytes of room but two written: with the mark counted as done, no FF FE goes in front.
    ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0xAC00, out, 4), 2);
    EXPECT_EQ(Bytes(out, out + 2), hex("00 AC"));
    ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0, out, 2), 2);
    EXPECT_EQ(Bytes(out, out + 2), hex("00 00"));
    // Only the low 16 bits are written.
    ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0x1FEDC, out, 2), 2);
    EXPECT_EQ(Bytes(out, out + 2), hex("DC FE"));
}

// Both words have the order assigned and the third digit 0, so a mark is still due. 0x011 is
// little-endian and gives FF FE 41 00; 0x001 is big-endian and gives FE FF 00 41.
TEST(Ucs2, WritesAPendingMarkInTheAssignedOrder) {
    struct {
        uint32_t word;
        const char *bytes;
    } cases[] = {{0x011, "FF FE 41 00"}, {0x001, "FE FF 00 41"}};
    for (const auto &c : cases) {
        Ucs2Side s;
        set_endian_word(s.udata, c.word);
        unsigned char out[4];
        std::memset(out, 0xEE, sizeof out);
        // The mark and the character need four bytes together. With three, not even the mark may
        // be written, or a retry would put it out twice.
        EXPECT_EQ(ucs2le_desc.output_char(&s.st, 0x41, out, 3), 0);
        EXPECT_EQ(s.st.error, E2BIG);
        EXPECT_EQ(out[0], 0xEE);
        s.st.error = 0;
        ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0x41, out, 4), 4);
        EXPECT_EQ(Bytes(out, out + 4), hex(c.bytes));
        EXPECT_NE(endian_word(s.udata) & 0xF00, 0u) << "mark now done";
        // The second character takes two bytes, so the mark is not repeated.
        ASSERT_EQ(ucs2le_desc.output_char(&s.st, 0x42, out, 4), 2);
    }
}

// The cases sit on both sides of each boundary: the surrogates D800 to DFFF, the noncharacters
// FFFE and FFFF, and the end of the plane. U+FEFF does map, although the reader treats it as a
// mark.
TEST(Ucs2, MapsOnlyBmpCharacters) {
    struct {
        unsigned cp;
        bool ok;
    } cases[] = {{0, true},        {0x41, true},      {0xD7FF, true},     {0xD800, false},
                 {0xDBFF, false},  {0xDC00, false},   {0xDFFF, false},    {0xE000, true},
                 {0xFEFF, true},   {0xFFFD, true},    {0xFFFE, false},    {0xFFFF, false},
                 {0x10000, false}, {0x10FFFF, false}, {0xFFFFFFFF, false}};
    for (const auto &c : cases) {
        unsigned inc = 0x5555;
        int ret = ucs2le_desc.ucs4_to_inc(&inc, &c.cp, 4);
        EXPECT_EQ(ret, c.ok ? 4 : 0) << std::hex << c.cp;
        // A refused code point must leave the caller's value alone, hence the 0x5555.
        EXPECT_EQ(inc, c.ok ? c.cp : 0x5555u) << std::hex << c.cp;
    }
    unsigned ucs4[8];
    size_t len = 0;
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(ucs4, &len, 0xAC00), 4);
    EXPECT_EQ(ucs4[0], 0xAC00u);
    // The length is in bytes, so one code point counts as 4.
    EXPECT_EQ(len, 4u);
    // The reader stores ICV_INC_NONE for a mark, which stands for no character and so has no code
    // point.
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(ucs4, &len, ICV_INC_NONE), -1);
}

// Pairs are read little-endian, so FE FF is U+FFFE and illegal, not a big-endian mark. FF FE is
// the mark: it takes 2 bytes and stores ICV_INC_NONE. Illegal units report 2 bytes, and a single
// byte returns 0 with EINVAL.
TEST(Ucs2, Reads) {
    struct {
        const char *bytes;
        int ret;
        int err;
        unsigned inc;
    } cases[] = {
        {"41 00", 2, 0, 0x41},   {"00 AC 41", 2, 0, 0xAC00}, {"FF FE", 2, 0, ICV_INC_NONE},
        {"FE FF", 2, EILSEQ, 0}, {"FF FF", 2, EILSEQ, 0},    {"00 D8", 2, EILSEQ, 0},
        {"FF DF", 2, EILSEQ, 0}, {"FD FF", 2, 0, 0xFFFD},    {"41", 0, EINVAL, 0},
    };
    for (const auto &c : cases) {
        // A new block for each row, because a read may change the endian word and the next row
        // must not inherit that.
        Ucs2Side s;
        Bytes in = hex(c.bytes);
        unsigned inc = 0x12345678;
        int ret = ucs2le_desc.read_char(&s.st, in.data(), in.size(), &inc);
        EXPECT_EQ(ret, c.ret) << c.bytes;
        EXPECT_EQ(s.st.error, c.err) << c.bytes;
        if (c.err == 0) {
            EXPECT_EQ(inc, c.inc) << c.bytes;
        }
        if (c.err == EINVAL) {
            EXPECT_EQ(endian_word(s.udata) & 0xFFF, 0u) << "word untouched";
        }
    }
    // A mark anywhere is skipped, and the order stays.
    Ucs2Side s;
    Bytes in = hex("41 00 FF FE 42 00");
    unsigned inc = 0;
    // The three calls share one block, so the last one shows that the mark in the middle did not
    // disturb the order: 42 00 is still 0x42.
    ASSERT_EQ(ucs2le_desc.read_char(&s.st, in.data(), 6, &inc), 2);
    ASSERT_EQ(ucs2le_desc.read_char(&s.st, in.data() + 2, 4, &inc), 2);
    EXPECT_EQ(inc, ICV_INC_NONE);
    ASSERT_EQ(ucs2le_desc.read_char(&s.st, in.data() + 4, 2, &inc), 2);
    EXPECT_EQ(inc, 0x42u);
}

// --- Broken calling contracts ------------------------------------------------

class Contracts : public ::testing::Test {
  protected:
    // In this style a death test runs the test program anew for the dying statement instead of
    // continuing in a plain fork, which is the sturdier choice when threads may exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Contracts, EucKrReaderWithoutInput) {
    iconv_state st{};
    unsigned char in[2] = {0x41, 0x41};
    unsigned inc;
    // The pattern leaves the line number open but fixes the source path, the function name and the
    // asserted expression, so renaming the function or rewording the assertion means changing it
    // here.
    const char *msg = "encodings/EUC-KR\\.cpp:[0-9]+: read_euckr_char: Assertion `st != NULL && "
                      "inbuf != NULL && inbytesleft != 0' failed\\.";
    // Each of the three calls breaks one part of the condition: length, buffer, state. Testing
    // them singly shows that no part has been lost.
    EXPECT_DEATH(euckr_desc.read_char(&st, in, 0, &inc), msg);
    EXPECT_DEATH(euckr_desc.read_char(&st, nullptr, 1, &inc), msg);
    EXPECT_DEATH(euckr_desc.read_char(nullptr, in, 1, &inc), msg);
    EXPECT_DEATH(euckr_desc.read_wchar(&st, in, 0, &inc),
                 "encodings/EUC-KR\\.cpp:[0-9]+: read_euckr_wchar: Assertion `st != NULL && "
                 "inbuf != NULL && inbytesleft != 0' failed\\.");
}

TEST_F(Contracts, Ucs2ReaderWithoutInput) {
    // The reader gets a complete state with its data block, so that the zero length is the one
    // thing wrong with the call.
    Ucs2Side s;
    unsigned char in[2] = {0x41, 0};
    unsigned inc;
    EXPECT_DEATH(ucs2le_desc.read_char(&s.st, in, 0, &inc),
                 "encodings/UCS-2\\.cpp:[0-9]+: read_ucs2_char: Assertion `st != NULL && "
                 "inbuf != NULL && inbytesleft != 0' failed\\.");
}

// The length is in bytes and must be exactly one value: 8 is two values, 0 is none and 3 is a
// value cut short.
TEST_F(Contracts, Ucs2MappingTakesExactlyOneValue) {
    unsigned ucs4[2] = {0x41, 0x42};
    unsigned inc[2];
    const char *msg = "encodings/UCS-2\\.cpp:[0-9]+: ucs4_to_ucs2_inc: Assertion `ucs4_len == "
                      "sizeof\\(unsigned\\)' failed\\.";
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(inc, ucs4, 8), msg);
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(inc, ucs4, 0), msg);
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(inc, ucs4, 3), msg);
}

} // namespace
