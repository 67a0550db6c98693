// icvconv's answers to the common mistakes and questions: unknown encoding
// names, a byte-order mark for programs that want one, and where in the
// file a stop or a warning is, in lines.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_test;

namespace {

std::string repeat(const std::string &s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::string ga_euc = "\xB0\xA1"; // 가

TEST(Names, UnknownNamesAreSaidSoWithTheKnownNameMeant) {
    const struct {
        std::vector<std::string> args;
        std::string err; // the whole of standard error
    } cases[] = {
        {{"-f", "EUC-JP", "-t", "UTF-8"},
         "icvconv: unknown encoding 'EUC-JP'; 'icvconv -l' lists the names\n"},
        {{"-f", "UTF8X", "-t", "EUC-KR"},
         "icvconv: unknown encoding 'UTF8X'; did you mean 'UTF-8'? 'icvconv -l' lists the "
         "names\n"},
        // The target without its suffixes; both names when both are unknown.
        {{"-f", "euc.kr", "-t", "UTF8X//IGNORE"},
         "icvconv: unknown encoding 'euc.kr'; did you mean 'EUC-KR'? 'icvconv -l' lists the "
         "names\n"
         "icvconv: unknown encoding 'UTF8X'; did you mean 'UTF-8'? 'icvconv -l' lists the "
         "names\n"},
        {{"-f", "auto", "-t", "UCS2-LEE"},
         "icvconv: unknown encoding 'UCS2-LEE'; did you mean 'UCS-2LE'? 'icvconv -l' lists the "
         "names\n"},
        // As close to two encodings: no guess.
        {{"-t", "UCS-2XE"}, "icvconv: unknown encoding 'UCS-2XE'; 'icvconv -l' lists the names\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        result r = tool(c.args, feed("A"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Known names without a module (every pair has one in the tree: a copy
    // of the tool away from it, with an empty module directory), and a
    // byte-order family, keep their own messages.
    scratch_dir away, empty;
    const std::string copy = away / "icvconv";
    fs::copy_file(icvconv, copy);
    result r = run({"-f", "EUC-KR", "-t", "euckr", "--module-path=" + empty.path().string()},
                   feed("A").binary(copy));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no module converts from EUC-KR to EUC-KR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown"), std::string::npos) << r.err;
    r = tool({"-t", "UTF-16"}, feed("A"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("has no byte order"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unknown"), std::string::npos) << r.err;
}

TEST(Names, NameOnlyAModuleFileKnowsIsNoUnknownName) {
    scratch_dir dir;
    fs::copy_file(module_dir + "/EUC-KR%UCS-2LE.so", dir / "NEWCODE%UCS-2LE.so");
    fs::copy_file(module_dir + "/EUC-KR%UCS-2LE.so", dir / "EUC-KR%NEWCODE.so");
    const run_options env = feed(ga_euc).with_env("ICVKIT_MODULE_PATH=" + dir.path().string());
    result r = tool({"-f", "NEWCODE", "-t", "UCS-2LE"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\x00\xAC", 2));
    r = tool({"-f", "NEWCODE", "-t", "UTF-8"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no module converts from NEWCODE to UTF-8"), std::string::npos) << r.err;
    r = tool({"-f", "EUC-KR", "-t", "NEWCODE"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The table knows no mark for it.
    r = tool({"-f", "EUC-KR", "-t", "NEWCODE", "--bom"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: --bom: no byte-order mark is known for NEWCODE\n");
    EXPECT_EQ(r.out, "");
}

TEST(Bom, MarkLeadsTheOutputOfEachUnicodeTarget) {
    const struct {
        std::string to, mark, a; // the target, its mark, and 'A' in it
    } cases[] = {
        {"UTF-8", "\xEF\xBB\xBF", "A"},
        {"UTF-16LE", "\xFF\xFE", std::string("A\0", 2)},
        {"UTF-16BE", "\xFE\xFF", std::string("\0A", 2)},
        {"UCS-2LE", "\xFF\xFE", std::string("A\0", 2)},
        {"UCS-2BE", "\xFE\xFF", std::string("\0A", 2)},
    };
    scratch_dir dir;
    write_file(dir / "a", "A");
    write_file(dir / "b", "AA");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        result r = tool({"--bom", "-t", c.to}, feed("A"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.mark + c.a);
        // Several inputs into one output: one mark, at its start.
        r = tool({"--bom", "-t", c.to, dir / "a", dir / "b", "-o", dir / "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "out"), c.mark + c.a + c.a + c.a);
        // No text: the mark alone.
        r = tool({"--bom", "-t", c.to}, feed(""));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.mark);
    }
}

TEST(Bom, TextThatBeginsWithTheMarkGetsNoSecond) {
    // -f auto copies text already in the target unchanged, its mark too.
    result r = tool({"-f", "auto", "-t", "UTF-8", "--bom"}, feed("\xEF\xBB\xBF\xEA\xB0\x80"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xEF\xBB\xBF\xEA\xB0\x80");
    // Text without one gets it.
    r = tool({"-f", "auto", "-t", "UTF-8", "--bom"}, feed("\xEA\xB0\x80"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xEF\xBB\xBF\xEA\xB0\x80");
}

TEST(Bom, TargetsWithoutAMarkAreAUsageError) {
    for (const char *to : {"EUC-KR", "cp949", "EUC-KR//IGNORE"}) {
        SCOPED_TRACE(to);
        result r = tool({"-f", "UTF-8", "-t", to, "--bom"}, feed("A"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--bom: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" has no byte-order mark"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Positions, StopsAndWarningsGiveLineAndByteColumn) {
    // Every 0x0A byte that is no line feed of UTF-16: U+0A0A and U+0A41.
    const std::string le = std::string("A\0\n\0\x0A\x0A\n\0\x41\x0A", 10);
    const std::string be = std::string("\0A\0\n\x0A\x0A\0\n\x0A\x41", 10);
    const std::string lines = repeat(ga_euc + ga_euc + "\n", 1000); // 5,000 bytes
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string in;
        std::string said; // a whole line of standard error
    } cases[] = {
        {"in the first line", {}, "ab\x80", "at position 2 (line 1, byte column 3)"},
        {"first byte of a line", {}, "ab\n\x80", "at position 3 (line 2, byte column 1)"},
        {"after CRLF lines", {}, "one\r\ntwo\r\nab\x80", "at position 12 (line 3, byte column 3)"},
        {"lines over many reads",
         {"--buffer-size=7"},
         lines + "ab\x80",
         "at position 5002 (line 1001, byte column 3)"},
        {"UTF-16LE: line feed 0A 00 only",
         {"-f", "UTF-16LE", "-t", "EUC-KR"},
         le + std::string("\x00\xDC", 2),
         "at position 10 (line 3, byte column 3)"},
        {"UTF-16BE, in reads of 3 bytes",
         {"-f", "UTF-16BE", "-t", "EUC-KR", "--buffer-size=3"},
         be + std::string("\xDC\x00", 2),
         "at position 10 (line 3, byte column 3)"},
        // The order of UTF-16 comes from its mark, the mark cut by a read.
        {"UTF-16 after a little-endian mark",
         {"-f", "UTF-16", "-t", "EUC-KR", "--buffer-size=1"},
         "\xFF\xFE" + le + std::string("\x00\xDC", 2),
         "at position 12 (line 3, byte column 3)"},
        {"UTF-16 without a mark is big-endian",
         {"-f", "UTF-16", "-t", "EUC-KR"},
         be + std::string("\xDC\x00", 2),
         "at position 10 (line 3, byte column 3)"},
        {"UTF-32 after a little-endian mark",
         {"-f", "UTF-32", "-t", "EUC-KR"},
         std::string("\xFF\xFE\0\0A\0\0\0\n\0\0\0\x0A\x0A\0\0\0\xDC\0\0", 20),
         "at position 16 (line 2, byte column 5)"},
        {"-c warning of illegal input, many reads on",
         {"-c", "--buffer-size=3"},
         repeat("ab\n", 1000) + "x\x80y\x80",
         "dropped (the first: position 3001 (line 1001, byte column 2))"},
        {"incomplete at the end, after a line",
         {},
         "ab\ncd\xB0",
         "at end of buffer: position 5 (line 2, byte column 3)"},
        {"-c warning",
         {"-f", "UTF-8", "-t", "EUC-KR", "-c"},
         "x\r\ny\n\xC3\xA9",
         "(the first: position 5 (line 3, byte column 1): U+00E9"},
        {"-c warning in UTF-16LE",
         {"-f", "UTF-16LE", "-t", "EUC-KR", "-c"},
         le,
         "(the first: position 4 (line 2, byte column 1): U+0A0A"},
        {"no form after many reads",
         {"-f", "UTF-8", "-t", "EUC-KR", "--buffer-size=3"},
         repeat("\xEA\xB0\x80\n", 1000) + "ab\xC3\xA9",
         "(the first: position 4002 (line 1001, byte column 3): U+00E9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        result r = tool(c.args, feed(c.in));
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("position", r.err.find("position") + 1), std::string::npos)
            << "one position said: " << r.err;
    }
}

} // namespace
