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
    EXPECT_THROW(icvkit::converter("UCS-2LE", "UTF-8"), icvkit::error);
}

} // namespace
