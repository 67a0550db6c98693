// icvconv --detect, -f auto, and the hints after a stop, run as a user would.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_test;

namespace {

std::string repeat(const std::string &s, size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        v.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return v;
}

const std::string ga_euc = "\xB0\xA1";      // 가, KS X 1001
const std::string ga_utf8 = "\xEA\xB0\x80"; // 가
const std::string jo_utf8 = "\xEC\xA1\xB0"; // 조: two of them read as three KS X 1001 cells

struct hint_case {
    const char *what;
    std::string from;
    std::string in;
    std::string plain; // the whole first line
    std::string hint;  // the whole second line ("" for none)
};

TEST(Hints, FollowThePlainMessage) {
    const hint_case cases[] = {
        {"EUC-KR at a CP949 extension syllable", "EUC-KR", ga_euc + "\x81\x41",
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2",
         "icvconv: (standard input): hint: the two bytes there, 81 41, are U+AC02 '\xEA\xB0\x82' "
         "in CP949: try -f CP949"},
        {"CP949 at a user-defined cell", "CP949", ga_euc + "\xFE\xA1",
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2",
         "icvconv: (standard input): hint: the two bytes there, FE A1, are a user-defined cell of "
         "EUC-KR: try -f EUC-KR"},
        {"CP949 at a syllable of row C9", "CP949", ga_euc + "\xC9\xFA",
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2",
         "icvconv: (standard input): hint: the two bytes there, C9 FA, are U+B894 '\xEB\xA2\x94' "
         "in "
         "EUC-KR: try -f EUC-KR"},
        {"EUC-KR on UTF-8, stopping at once", "EUC-KR", ga_utf8 + ga_utf8,
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2",
         "icvconv: (standard input): hint: the input up to there is valid UTF-8: try -f UTF-8"},
        // EUC-KR reads 조조 as three cells and the first two bytes of 가 as a
        // fourth, and stops only at its last byte: the bytes tell, not the stop.
        {"EUC-KR on UTF-8, stopping later", "EUC-KR", "ok " + jo_utf8 + jo_utf8 + ga_utf8 + "!",
         "icvconv: (standard input): cannot convert: illegal input sequence at position 11",
         "icvconv: (standard input): hint: the input up to there is valid UTF-8: try -f UTF-8"},
        {"CP949 on UTF-8", "CP949", ga_utf8 + ga_utf8,
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2",
         "icvconv: (standard input): hint: the input up to there is valid UTF-8: try -f UTF-8"},
        {"no candidate reads on", "EUC-KR", "ab\x80\x41",
         "icvconv: (standard input): cannot convert: illegal input sequence at position 2", ""},
        {"the text before the stop is no UTF-8", "EUC-KR", ga_euc + ga_utf8 + ga_utf8,
         "icvconv: (standard input): cannot convert: illegal input sequence at position 4", ""},
    };
    for (const hint_case &c : cases) {
        SCOPED_TRACE(c.what);
        result r = tool({"-f", c.from, "-t", "UTF-8"}, feed(c.in));
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> err = lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.plain);
        if (c.hint.empty())
            EXPECT_EQ(err.size(), 1u) << r.err;
        else
            EXPECT_EQ(err, (std::vector<std::string>{c.plain, c.hint}));
    }
}

// A stop past the first read looks back over the last 64 KiB, which begins
// inside a character.
TEST(Hints, LookBackPastTheFirstRead) {
    std::string in = repeat(jo_utf8, 100001) + ga_utf8; // 300 KB of 조, then 가
    result r = tool({"-f", "EUC-KR", "-t", "UTF-8"}, feed(in));
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("illegal input sequence at position 300004"), std::string::npos)
        << err[0];
    EXPECT_EQ(
        err[1],
        "icvconv: (standard input): hint: the input up to there is valid UTF-8: try -f UTF-8");
}

TEST(Auto, ExtensionSyllableBeyondThePartLookedAtConvertsAll) {
    scratch_dir dir;
    std::string in = repeat(ga_euc, 5000) + "\x8C\x63" + repeat(ga_euc, 10);
    write_file(dir / "in", in);
    result want = tool({"-f", "CP949", "-t", "UTF-8", dir / "in"});
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(want.out, repeat(ga_utf8, 5000) + "\xEB\x98\xA0" + repeat(ga_utf8, 10));

    result r = tool({"-f", "auto", "--detect-size=4096", "--verbose", "-t", "UTF-8", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_NE(r.err.find(dir / "in" + ": -f auto chose CP949 from the first 4096 bytes: every "
                                      "two-byte cell is one EUC-KR maps, and CP949 reads them the "
                                      "same"),
              std::string::npos)
        << r.err;
}

TEST(Auto, UserDefinedCellBeyondThePartLookedAtStopsWithAHintForEucKr) {
    scratch_dir dir;
    write_file(dir / "in", repeat(ga_euc, 5000) + "\xFE\xA1" + ga_euc);
    result r = tool({"-f", "AUTO", "--detect-size=4096", "-t", "UTF-16LE", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{"icvconv: " + dir / "in" +
                                            ": cannot convert: illegal input sequence at position "
                                            "10000",
                                        "icvconv: " + dir / "in" +
                                            ": hint: -f auto chose CP949 from the first 4096 bytes",
                                        "icvconv: " + dir / "in" +
                                            ": hint: the two bytes there, FE A1, are a "
                                            "user-defined cell of EUC-KR: try -f EUC-KR"}));
    // Looking at all of it finds the cell and converts as EUC-KR.
    r = tool({"-f", "auto", "-t", "UTF-16LE", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 5002u * 2);
}

struct choice_case {
    const char *what;
    std::string in;
    std::string to;
    int status;
    std::string chose; // a part of standard error
    std::string out;
};

TEST(Auto, Choices) {
    const std::string bom = "\xEF\xBB\xBF";
    const choice_case cases[] = {
        {"ASCII to a Unicode form", "plain\n", "UTF-16BE", 0,
         "chose CP949 from the first 6 bytes: all 6 bytes are below 0x80; read as CP949",
         std::string("\0p\0l\0a\0i\0n\0\n", 12)},
        {"ASCII to a legacy encoding", "plain\n", "EUC-KR", 0,
         "chose UTF-8 from the first 6 bytes: all 6 bytes are below 0x80; read as UTF-8",
         "plain\n"},
        {"KS X 1001 text", ga_euc, "UTF-8", 0, "chose CP949", ga_utf8},
        {"user-defined cells", "\xFE\xA1", "UTF-8", 0, "chose EUC-KR", "\xEF\x9D\x9E"},
        {"UTF-8 to UTF-8 is copied, mark and all", bom + ga_utf8 + "\xFF", "UTF-8", 0,
         "chose UTF-8 from the first 7 bytes: it begins with the byte-order mark of UTF-8; that is "
         "the target, so the bytes are copied unchanged",
         bom + ga_utf8 + "\xFF"},
        {"UTF-8 to CP949", ga_utf8, "CP949//IGNORE", 0, "chose UTF-8", ga_euc},
        {"no module for the pair", ga_utf8, "UTF-16LE", 2,
         "icvconv: (standard input): -f auto chose UTF-8, but cannot convert from UTF-8 to "
         "UTF-16LE: no module converts from UTF-8 to UTF-16LE",
         ""},
        {"fits nothing", "ab" + ga_euc + "\x80\x41", "UTF-8", 1,
         "icvconv: (standard input): -f auto: cannot tell the encoding of the first 6 bytes: no "
         "candidate reads it all: EUC-KR got furthest, to the byte 0x80 at offset 4",
         ""},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.what);
        result r = tool({"-f", "auto", "--verbose", "-t", c.to}, feed(c.in));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.chose), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Auto, EachFileOnItsOwnIntoOneOutput) {
    scratch_dir dir;
    write_file(dir / "a", ga_euc);
    write_file(dir / "b", ga_utf8);
    write_file(dir / "c", "\x81\x41");
    result r = tool({"-f", "auto", "-t", "UTF-16LE", "-o", dir / "out", dir / "a", dir / "c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), std::string("\x00\xAC\x02\xAC", 4));
    // One file without a module for its pair: the output is left alone.
    r = tool({"-f", "auto", "-t", "UTF-16LE", "-o", dir / "out", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "out"), std::string("\x00\xAC\x02\xAC", 4));
}

TEST(Detect, PrintsEachAnswerAndWhy) {
    scratch_dir dir;
    write_file(dir / "euc", "x" + ga_euc);
    write_file(dir / "cp", ga_euc + "\x8C\x63");
    write_file(dir / "u8", ga_utf8 + "\xEA\xB0"); // cut at the end: none as a whole file
    write_file(dir / "txt", "plain");
    result r = tool({"--detect", dir / "euc", dir / "cp", dir / "txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{
                  dir / "euc" + ": EUC-KR, also CP949 (every two-byte cell is one EUC-KR maps, "
                                "and CP949 reads them the same; not UTF-8 (stops at offset 1))",
                  dir / "cp" + ": CP949 (every two-byte cell is one CP949 maps; not EUC-KR "
                               "(stops at offset 2))",
                  dir / "txt" + ": ASCII (all 5 bytes are below 0x80)"}));
    EXPECT_EQ(r.err, "");

    r = tool({"--detect", dir / "u8", dir / "txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out)[0], dir / "u8" + ": none (no candidate reads it all: UTF-8 got "
                                            "furthest, to the byte 0xEA at offset 3)");
    // Only its start looked at, the cut character counts.
    r = tool({"--detect", "--detect-size=4", dir / "u8"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(": UTF-8 (valid UTF-8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a character cut at the end counted"), std::string::npos) << r.out;

    r = tool({"--detect", dir / "missing"});
    EXPECT_EQ(r.status, 2);
}

// The longest mark that begins the text names it: FF FE 00 00 is UTF-32LE,
// not UTF-16LE's FF FE and U+0000; -f auto converts from there.
TEST(Detect, NamesUtf32ByItsMark) {
    scratch_dir dir;
    write_file(dir / "le", std::string("\xFF\xFE\0\0\0\xAC\0\0", 8));
    write_file(dir / "be", std::string("\0\0\xFE\xFF\0\0\xAC\0", 8));
    write_file(dir / "u16", std::string("\xFF\xFE\0\xAC", 4));
    result r = tool({"--detect", dir / "le", dir / "be", dir / "u16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{
                  dir / "le" + ": UTF-32LE (it begins with the byte-order mark of UTF-32LE)",
                  dir / "be" + ": UTF-32BE (it begins with the byte-order mark of UTF-32BE)",
                  dir / "u16" + ": UTF-16LE (it begins with the byte-order mark of UTF-16LE)"}));
    for (const char *f : {"le", "be"}) {
        r = tool({"-f", "auto", "-t", "EUC-KR", dir / f});
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_EQ(r.out, ga_euc) << f;
    }
}

} // namespace
