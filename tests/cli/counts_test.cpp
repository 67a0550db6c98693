// What icvconv says the policies did: counts from the handle after every
// call, the same whatever the read size and output room; //IGNORE as -c;
// the warning for user-defined cells; buffers that grow only as the input
// needs.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_test;

namespace {

const std::string ga = "\xB0\xA1";            // U+AC00 in EUC-KR
const std::string ga_utf8 = "\xEA\xB0\x80";   // and in UTF-8
const std::string e_acute = "\xC3\xA9";       // U+00E9, not in EUC-KR
const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600, not in EUC-KR
const std::string user_cell = "\xEF\x9C\x80"; // U+F700, EUC-KR's user-defined C9 A1
const std::string user_cell_euckr = "\xC9\xA1";

// The line --verbose ends a file with, when the policies did anything.
std::string counts_line(const std::string &err) {
    const std::string key = ": illegal input sequences: ";
    size_t at = err.find(key);
    if (at == std::string::npos) return "";
    size_t begin = err.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return err.substr(begin, err.find('\n', at) - begin);
}

std::string counts(size_t dropped, size_t replaced, size_t hex, const std::string &to,
                   size_t n_dropped, size_t n_hex, size_t n_replaced, size_t user = 0) {
    return "icvconv: (standard input): illegal input sequences: " + std::to_string(dropped) +
           " dropped, " + std::to_string(replaced) + " replaced, " + std::to_string(hex) +
           " as IL--XX; characters with no form in " + to + ": " + std::to_string(n_dropped) +
           " dropped, " + std::to_string(n_hex) + " as NI--XX, 0 transliterated, " +
           std::to_string(n_replaced) + " replaced; " + std::to_string(user) +
           " in user-defined cells";
}

// Everything but the counts line: the messages a user sees.
std::string messages(const std::string &err) {
    std::string line = counts_line(err), rest = err;
    if (!line.empty()) rest.erase(rest.find(line), line.size() + 1);
    const std::string verbose_name = "icvconv: -:\n"; // --verbose's file name
    if (rest.rfind(verbose_name, 0) == 0) rest.erase(0, verbose_name.size());
    return rest;
}

// Every case under every output room and read size: the calls stop for
// room after nearly every character (a hex sequence needs more room than 1,
// 2 or 3 bytes), and the input is cut everywhere.
TEST(Counts, SameWhateverTheOutputRoomAndReadSize) {
    const std::string bad = "A\x80"
                            "B\xFF\xFF" +
                            ga + "\xB0"; // 3 bad bytes, a cut last one
    const std::string wide = "x" + e_acute + "y" + smile + ga_utf8 + "z"; // 2 without a form
    const std::string dropped_msg =
        "icvconv: (standard input): warning: 3 illegal input sequences dropped (the first: "
        "position 1 (line 1, byte column 2))\n"
        "icvconv: (standard input): warning: incomplete character or shift sequence at end of "
        "buffer dropped: position 7 (line 1, byte column 8)\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string in, out, counts, said;
        int status;
    } cases[] = {
        {"-c",
         {"-c"},
         bad,
         ucs2("AB") + std::string("\x00\xAC", 2),
         counts(4, 0, 0, "UCS-2LE", 0, 0, 0),
         dropped_msg,
         0},
        {"--replace",
         {"--replace"},
         bad,
         ucs2("A?B??") + std::string("\x00\xAC", 2) + ucs2("?"),
         counts(0, 4, 0, "UCS-2LE", 0, 0, 0),
         "",
         0},
        // IL--XX, 12 bytes of UCS-2LE per bad byte.
        {"--hex",
         {"--hex"},
         bad,
         ucs2("AIL--80BIL--FFIL--FF") + std::string("\x00\xAC", 2) + ucs2("IL--B0"),
         counts(0, 0, 4, "UCS-2LE", 0, 0, 0),
         "",
         0},
        {"no form",
         {"-f", "UTF-8", "-t", "EUC-KR"},
         wide,
         "x?y?" + ga + "z",
         counts(0, 0, 0, "EUC-KR", 0, 0, 2),
         "icvconv: (standard input): 2 characters of input had no form in EUC-KR and became its "
         "replacement character; the rest was converted (the first: position 1 (line 1, byte "
         "column 2): U+00E9 '" +
             e_acute + "' has no form in EUC-KR)\n",
         1},
        {"no form, -c",
         {"-f", "UTF-8", "-t", "EUC-KR", "-c"},
         wide,
         "xy" + ga + "z",
         counts(0, 0, 0, "EUC-KR", 2, 0, 0),
         "icvconv: (standard input): warning: 2 characters of input with no form in EUC-KR "
         "dropped (the first: position 1 (line 1, byte column 2): U+00E9 '" +
             e_acute + "' has no form in EUC-KR)\n",
         0},
        // NI--XX per byte of the character: 6 sequences for the emoji.
        {"no form, --nonid=hex",
         {"-f", "UTF-8", "-t", "EUC-KR", "--nonid=hex"},
         wide,
         "xNI--C3NI--A9yNI--F0NI--9FNI--98NI--80" + ga + "z",
         counts(0, 0, 0, "EUC-KR", 0, 2, 0),
         "",
         0},
        // The first without a form deep in the input, after both kinds of trouble.
        {"no form late",
         {"-f", "UTF-8", "-t", "EUC-KR", "--hex"},
         "ab\xFF"
         "cd" +
             smile + e_acute,
         "abIL--FFcd??",
         counts(0, 0, 1, "EUC-KR", 0, 0, 2),
         "icvconv: (standard input): 2 characters of input had no form in EUC-KR and became its "
         "replacement character; the rest was converted (the first: position 5 (line 1, byte "
         "column 6): U+1F600 '" +
             smile + "' has no form in EUC-KR)\n",
         1},
    };
    for (const auto &c : cases) {
        for (const char *room : {"1", "2", "3", "64", ""}) {
            for (const char *read : {"1", "3", ""}) {
                SCOPED_TRACE(std::string(c.what) + " room " + room + " read " + read);
                std::vector<std::string> args = c.args;
                args.push_back("--verbose");
                if (*room) args.push_back(std::string("--output-buffer-size=") + room);
                if (*read) args.push_back(std::string("--buffer-size=") + read);
                result r = tool(args, feed(c.in));
                EXPECT_EQ(r.status, c.status) << r.err;
                EXPECT_EQ(r.out, c.out);
                EXPECT_EQ(counts_line(r.err), c.counts);
                EXPECT_EQ(messages(r.err), c.said);
            }
        }
    }
}

// //IGNORE is -c: the same output, messages and status, also beside another
// way for characters without a form.
TEST(Counts, IgnoreSuffixIsMinusC) {
    const struct {
        const char *from, *to;
        std::vector<std::string> more;
        std::string in;
    } cases[] = {
        {"UTF-8", "EUC-KR", {}, "x" + e_acute + "\xFFy" + smile + "\xE2\x82"},
        {"EUC-KR",
         "UTF-8",
         {},
         "A\x80"
         "B" +
             ga + "\xB0"},
        {"UTF-8", "EUC-KR", {"--nonid=hex"}, "x" + e_acute + "\xFFy"},
        {"UTF-8", "EUC-KR", {"-s"}, "x" + e_acute + "\xFFy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.in);
        std::vector<std::string> with_c = {"-f", c.from, "-t", c.to, "-c"};
        std::vector<std::string> suffix = {"-f", c.from, "-t", std::string(c.to) + "//IGNORE"};
        with_c.insert(with_c.end(), c.more.begin(), c.more.end());
        suffix.insert(suffix.end(), c.more.begin(), c.more.end());
        result a = tool(with_c, feed(c.in)), b = tool(suffix, feed(c.in));
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, a.status) << b.err;
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
    }
    result r = tool({"-f", "UTF-8", "-t", "EUC-KR//IGNORE"}, feed("x" + e_acute + "\xFFy"));
    EXPECT_EQ(r.out, "xy");
}

// Text that went to EUC-KR's user-defined cells: a warning at the end of the
// file, with the encoding of the names table that writes the rest the same
// without such cells.
TEST(Counts, UserDefinedCellsAreWarnedOf) {
    const std::string in = "a" + user_cell + "b" + user_cell;
    result r = tool({"-f", "UTF-8", "-t", "EUC-KR"}, feed(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a" + user_cell_euckr + "b" + user_cell_euckr);
    EXPECT_EQ(r.err, "icvconv: (standard input): warning: 2 characters went to user-defined "
                     "cells of EUC-KR, which other converters do not read; CP949 has no such "
                     "cells and writes the rest of the text the same: try -t CP949\n");
    // The name as the user wrote it; small rooms count the same.
    r = tool({"-f", "UTF-8", "-t", "euckr//IGNORE", "--output-buffer-size=1"}, feed(in));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 2 characters went to user-defined cells of euckr,"),
              std::string::npos)
        << r.err;
    r = tool({"-f", "UTF-8", "-t", "EUC-KR", "-s"}, feed(in));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Characters from elsewhere in the private use area are not such cells.
    r = tool({"-f", "UTF-8", "-t", "EUC-KR"}, feed("a\xEE\x80\x80"));
    EXPECT_EQ(r.err.find("user-defined"), std::string::npos) << r.err;
    // CP949 has none: the characters have no form there instead.
    r = tool({"-f", "UTF-8", "-t", "CP949"}, feed(in));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a?b?");
    EXPECT_NE(r.err.find("2 characters of input had no form in CP949"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("(the first: position 1 (line 1, byte column 2): U+F700 has no form in CP949)"),
        std::string::npos)
        << r.err;
}

// Characters that would act on the terminal are named escaped.
TEST(Counts, FirstCharacterWithoutAFormIsShownSafely) {
    const struct {
        std::string in, shown;
    } cases[] = {
        {"a\xC2\x85", "U+0085 '\\xc2\\x85'"},          // a control character
        {"a\xE2\x80\xAE", "U+202E '\\xe2\\x80\\xae'"}, // right-to-left override
    };
    for (const auto &c : cases) {
        result r = tool({"-f", "UTF-8", "-t", "EUC-KR", "-c"}, feed(c.in));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "a");
        EXPECT_NE(r.err.find("(the first: position 1 (line 1, byte column 2): " + c.shown +
                             " has no form in EUC-KR)"),
                  std::string::npos)
            << r.err;
    }
}

// The largest sizes allocate nothing up front: a small input costs what it
// costs with the defaults.
TEST(Counts, LargestBuffersCostOnlyWhatTheInputNeeds) {
    scratch_dir dir;
    write_file(dir / "small", "abc" + ga);
    result plain = tool({dir / "small"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--buffer-size=67108864"},
          {"--buffer-size=67108864", "--output-buffer-size=67108864"},
          {"-f", "auto", "--detect-size=8388608"},
          {"--detect", "--detect-size=8388608"}}) {
        args.push_back(dir / "small");
        result r = tool(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_LT(r.maxrss_kb, plain.maxrss_kb + 8192)
            << args[0] << ": " << r.maxrss_kb << " KiB, " << plain.maxrss_kb << " by default";
    }
}

} // namespace
