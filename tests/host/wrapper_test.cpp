// The C++ wrapper: a converter that closes itself, and whole-string
// conversion with the failure position.

#include "host_support.h"

#include "icvkit/host.hpp"

#include <fstream>
#include <iterator>
#include <string>

using namespace host_test;

namespace {

const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

using Wrapper = host_env;

TEST_F(Wrapper, ConverterClosesItsHandleWhenItGoesAway) {
    scratch_dir dir;
    std::string path = dir.copy(ICVKIT_TEST_FAKE_MODULE, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    {
        icvkit::converter a("UCS-2LE", "EUC-KR");
        EXPECT_TRUE(loaded(path));
        icvkit::converter b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        icvkit::converter c("UCS-2LE", "EUC-KR");
        c = std::move(b); // c's own handle is closed, b's moves in
        EXPECT_TRUE(loaded(path));
        EXPECT_EQ(icvkit::convert(c, "xy").output, "ZZ");
    }
    EXPECT_FALSE(loaded(path));
}

TEST_F(Wrapper, ConvertsTheBundledSample) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    std::string in = slurp(ICVKIT_TEST_EXAMPLES "/sample.euc-kr.txt");
    std::string expect = slurp(ICVKIT_TEST_EXAMPLES "/sample.ucs-2le");
    ASSERT_FALSE(in.empty());
    icvkit::conversion r = icvkit::convert("UCS-2LE", "EUC-KR", in);
    EXPECT_TRUE(r);
    EXPECT_EQ(r.position, in.size());
    EXPECT_EQ(r.output, expect);
}

TEST_F(Wrapper, ConvertReportsWhereAndWhyItStopped) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    struct {
        std::string in;
        int error;
        size_t position;
        std::string output;
    } cases[] = {
        {"AB\x80\x41"
         "CD",
         EILSEQ, 2, std::string("A\0B\0", 4)},
        {"\xB0\xA1\xAD\xA1", EILSEQ, 2, std::string("\x00\xAC", 2)}, // no Unicode value
        {"AB\xB0", EINVAL, 2, std::string("A\0B\0", 4)},             // incomplete at the end
        {"", 0, 0, ""},
    };
    icvkit::converter conv("UCS-2LE", "EUC-KR");
    for (auto &c : cases) {
        icvkit::conversion r = icvkit::convert(conv, c.in);
        EXPECT_EQ(r.error, c.error) << c.in;
        EXPECT_EQ(r.position, c.position) << c.in;
        EXPECT_EQ(r.output, c.output) << c.in;
    }
}

TEST_F(Wrapper, ConvertGrowsTheOutputAndWritesWhatTheHandleHolds) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // Each illegal byte becomes IL--80, 12 bytes: far more than twice the input.
    std::string in(4000, '\x80');
    icvkit::conversion r = icvkit::convert("UCS-2LE", "EUC-KR", in, CVF_ILLEGAL_HEX);
    EXPECT_TRUE(r);
    EXPECT_EQ(r.output.size(), in.size() * 12);
    // An unfinished IL-- sequence at the end comes out as text at the reset.
    r = icvkit::convert("UCS-2LE", "EUC-KR", "xIL--4", CVF_ILLEGAL_UNHEX);
    EXPECT_TRUE(r);
    EXPECT_EQ(r.output, std::string("x\0I\0L\0-\0-\0"
                                    "4\0",
                                    12));
}

// The counts of every call add up, whatever the calls the output room makes,
// and the first character without a form is placed in the whole input.
TEST_F(Wrapper, ConvertAddsUpTheCountsOfItsCalls) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // 1000 bad bytes, each IL--FF: the first calls stop for room long before
    // the characters without a form, at offsets 1002 and 1005.
    std::string in = std::string(1000, '\xFF') + "ab\xC3\xA9"
                                                 "c\xF0\x9F\x98\x80\xE2\x82";
    icvkit::conversion r =
        icvkit::convert("EUC-KR", "UTF-8", in, CVF_ILLEGAL_HEX | CVF_NONID_DISCARD);
    ASSERT_TRUE(r) << r.error;
    // The cut last character too, by the end call: one sequence of two bytes.
    EXPECT_EQ(r.output.size(), 1000 * 6 + 3 + 2 * 6);
    EXPECT_EQ(r.counts.illegal_hex, 1001u);
    EXPECT_EQ(r.counts.nonid_discarded, 2u);
    EXPECT_EQ(r.counts.first_nonid_offset, 1002u);
    EXPECT_EQ(r.counts.first_nonid_ucs4, 0xE9u);
    EXPECT_EQ(r.counts.illegal_discarded + r.counts.illegal_replaced + r.counts.nonid_replaced, 0u);

    // One call with room for everything counts the same.
    icvkit::converter conv("EUC-KR", "UTF-8", CVF_ILLEGAL_HEX | CVF_NONID_DISCARD);
    std::string out(in.size() * 8, '\0');
    const char *ip = in.data();
    size_t left = in.size(), room = out.size();
    char *op = out.data();
    ASSERT_NE(icvkit_iconv_end(conv.native_handle(), &ip, &left, &op, &room), ICV_FAILURE);
    icv_counts once;
    ASSERT_TRUE(icvkit::read_counts(conv.native_handle(), once));
    EXPECT_EQ(once.illegal_hex, r.counts.illegal_hex);
    EXPECT_EQ(once.nonid_discarded, r.counts.nonid_discarded);
    EXPECT_EQ(once.first_nonid_offset, r.counts.first_nonid_offset);
    EXPECT_EQ(std::string(out.data(), out.size() - room), r.output);

    // A failure keeps the counts up to it and says what it stopped at.
    r = icvkit::convert("EUC-KR", "UTF-8", "x\xC3\xA9\xFFy");
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.position, 3u);
    EXPECT_EQ(r.counts.nonid_replaced, 1u);
    EXPECT_EQ(r.counts.stop_kind, ICV_STOP_ILLEGAL);
    EXPECT_EQ(r.counts.stop_length, 1u);
}

// Every input ends with the end request: an incomplete last character meets
// the policy for illegal input; without one it is still the stop.
TEST_F(Wrapper, ConvertEndsTheInputWithThePolicy) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    icvkit::conversion r = icvkit::convert("UCS-2LE", "EUC-KR", "A\xB0", CVF_ILLEGAL_REPLACE);
    EXPECT_TRUE(r) << r.error;
    EXPECT_EQ(r.output, std::string("A\0?\0", 4));
    EXPECT_EQ(r.counts.illegal_replaced, 1u);
    r = icvkit::convert("UCS-2LE", "EUC-KR", "A\xB0");
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(r.position, 1u);
    EXPECT_EQ(r.counts.stop_kind, ICV_STOP_INCOMPLETE);
}

// A name with //IGNORE converts the same through each way in: the one-shot
// call, convert and a handle of one's own.
TEST_F(Wrapper, IgnoreSuffixIsTheSameThroughEveryCall) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    for (const std::string &in : {std::string("x\xC3\xA9y\xFF\xF0\x9F\x98\x80z"),
                                  std::string("\xE2\x82"), std::string("abc\xC3")}) {
        SCOPED_TRACE(in);
        icvkit::conversion r = icvkit::convert("EUC-KR//IGNORE", "UTF-8", in);
        EXPECT_TRUE(r) << r.error;
        std::string out(in.size() + 8, '\0');
        size_t left = in.size(), room = out.size();
        EXPECT_NE(
            icvkit_iconvstr("EUC-KR//IGNORE", "UTF-8", in.data(), &left, out.data(), &room, 0),
            ICV_FAILURE);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(std::string(out.data(), out.size() - room), r.output);
        std::string plain;
        for (char ch : in)
            if (static_cast<unsigned char>(ch) < 0x80) plain += ch;
        EXPECT_EQ(r.output, plain); // everything else was dropped
    }
}

TEST_F(Wrapper, FailedOpenThrowsWithTheReason) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    try {
        icvkit::converter conv("UCS-2LE", "a/b");
        FAIL() << "opened a converter for a/b";
    } catch (const icvkit::error &e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
        EXPECT_NE(std::string(e.what()).find("invalid source encoding name \"a/b\""),
                  std::string::npos)
            << e.what();
    }
    // A known pair whose module is not in the directory searched.
    scratch_dir empty;
    ASSERT_EQ(icvkit_set_module_path(empty.str().c_str()), 0);
    EXPECT_THROW(icvkit::converter("UCS-2LE", "UTF-8"), icvkit::error);
}

} // namespace
