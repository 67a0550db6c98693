// icvconv --detect, -f auto, and the hints after a stop, run as a user would.

#include "run.h"

#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <fstream>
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
    std::string plain;              // the whole first line
    std::vector<std::string> hints; // the hint lines after it, without the prefix
};

const std::string hint_prefix = "icvconv: (standard input): hint: ";
// The last hint line names the candidates of the names table, the
// variable-width form first ("none of UTF-8, EUC-KR, CP949 reads the whole
// input"), so that a new row does not make this file wrong.
std::string none_of_the_candidates() {
    std::string names;
    for (unsigned rule : {ICVKIT_RULE_MULTIBYTE_UNICODE, ICVKIT_RULE_CELLS})
        for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
            if ((e->roles & ICVKIT_ROLE_DETECT) && e->rule == rule)
                names += (names.empty() ? "" : ", ") + std::string(e->name);
    return "none of " + names + " reads the whole input";
}
const std::string none_reads_it = none_of_the_candidates();

std::vector<std::string> run_hints(const hint_case &c, result &r,
                                   const std::string &option = "--buffer-size=262144") {
    // There are modules from UTF-8 to the legacy encodings only.
    r = tool({option, "-f", c.from, "-t", c.from == "UTF-8" ? "CP949" : "UTF-8"}, feed(c.in));
    std::vector<std::string> err = lines(r.err);
    if (err.empty()) return {"(nothing on standard error)"};
    std::vector<std::string> hints;
    for (size_t i = 1; i < err.size(); ++i)
        hints.push_back(err[i].rfind(hint_prefix, 0) == 0 ? err[i].substr(hint_prefix.size())
                                                          : "(not a hint) " + err[i]);
    return hints;
}

TEST(Hints, FollowThePlainMessage) {
    // Every case is one line: the column is the position plus 1.
    const auto at = [](int position) {
        return "icvconv: (standard input): cannot convert: illegal input sequence at position " +
               std::to_string(position) + " (line 1, byte column " + std::to_string(position + 1) +
               ")";
    };
    // CP949 text: KS X 1001 syllables, an extension syllable, more, then a
    // user-defined cell, which CP949 does not read and EUC-KR does.
    const std::string cp949_text =
        repeat(ga_euc, 500) + "\x8C\x63" + repeat(ga_euc, 500) + "\xFE\xA1" + ga_euc;
    const hint_case cases[] = {
        {"EUC-KR text with one CP949 cell",
         "EUC-KR",
         repeat(ga_euc, 300) + "\x81\x41" + repeat(ga_euc, 300),
         at(600),
         {"the two bytes there, 81 41, are U+AC02 '\xEA\xB0\x82' in CP949: try -f CP949"}},
        {"CP949 text with a user-defined cell, read as EUC-KR",
         "EUC-KR",
         cp949_text,
         at(1000),
         {"the two bytes there, 8C 63, are U+B620 '\xEB\x98\xA0' in CP949: -f CP949 reads on to "
          "position 2002, then stops too",
          none_reads_it}},
        // EUC-KR reads the user-defined cell, but stopped at 1000 already.
        {"the same read as CP949", "CP949", cp949_text, at(2002), {none_reads_it}},
        {"CP949 at a user-defined cell",
         "CP949",
         ga_euc + "\xFE\xA1",
         at(2),
         {"the two bytes there, FE A1, are a user-defined cell of EUC-KR: try -f EUC-KR"}},
        {"CP949 at a syllable of row C9",
         "CP949",
         ga_euc + "\xC9\xFA",
         at(2),
         {"the two bytes there, C9 FA, are U+B894 '\xEB\xA2\x94' in EUC-KR: try -f EUC-KR"}},
        // JOHAB, tried last, where neither other Korean encoding reads on.
        {"EUC-KR at a JOHAB symbol",
         "EUC-KR",
         ga_euc + "\xD9\x31",
         at(2),
         {"the two bytes there, D9 31, are U+3000 '\xE3\x80\x80' in JOHAB: try -f JOHAB"}},
        {"CP949 at a JOHAB user-defined cell",
         "CP949",
         ga_euc + "\xD8\x31",
         at(2),
         {"the two bytes there, D8 31, are a user-defined cell of JOHAB: try -f JOHAB"}},
        {"EUC-KR on UTF-8, stopping at once",
         "EUC-KR",
         ga_utf8 + ga_utf8,
         at(2),
         {"the input up to there is valid UTF-8: try -f UTF-8"}},
        // EUC-KR reads 조조 as three cells and the first two bytes of 가 as a
        // fourth, and stops only at its last byte: the bytes tell, not the stop.
        {"EUC-KR on UTF-8, stopping later",
         "EUC-KR",
         "ok " + jo_utf8 + jo_utf8 + ga_utf8 + "!",
         at(11),
         {"the input up to there is valid UTF-8: try -f UTF-8"}},
        {"CP949 on UTF-8",
         "CP949",
         ga_utf8 + ga_utf8,
         at(2),
         {"the input up to there is valid UTF-8: try -f UTF-8"}},
        {"UTF-8 cut at the end",
         "EUC-KR",
         ga_utf8 + "\xEB\x82",
         at(2),
         {"the input up to there is valid UTF-8: -f UTF-8 reads on to position 3, then stops too",
          none_reads_it}},
        {"UTF-8 on EUC-KR",
         "UTF-8",
         "a" + ga_euc,
         at(1),
         // CP949 and JOHAB read it too, but no further: the first is named.
         {"the two bytes there, B0 A1, are U+AC00 '\xEA\xB0\x80' in EUC-KR: try -f EUC-KR"}},
        {"text that fits none, CP949 reading past the stop",
         "EUC-KR",
         ga_euc + "\x81\x41" + ga_euc + "\x80\x41",
         at(2),
         {"the two bytes there, 81 41, are U+AC02 '\xEA\xB0\x82' in CP949: -f CP949 reads on to "
          "position 6, then stops too",
          none_reads_it}},
        // Where no candidate reads the bytes at the stop either, nothing to say.
        {"bytes no candidate reads", "EUC-KR", "ab\x80\x41", at(2), {}},
        {"the text before the stop is no UTF-8",
         "EUC-KR",
         ga_euc + ga_utf8 + ga_utf8,
         at(4),
         {none_reads_it}},
    };
    for (const hint_case &c : cases) {
        SCOPED_TRACE(c.what);
        result r;
        std::vector<std::string> hints = run_hints(c, r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err)[0], c.plain);
        EXPECT_EQ(hints, c.hints) << r.err;
    }
}

// How far the look past the stop goes: a stop of the suggested source
// within 1 MiB of it is named, one further on is not seen, also when one
// read holds it.
TEST(Hints, LookOneMebibytePastTheStop) {
    const size_t mib = 1024 * 1024;
    for (size_t gap : {mib - 2, mib + 2})
        for (const char *reads : {"--buffer-size=262144", "--buffer-size=4194304"}) {
            SCOPED_TRACE(std::to_string(gap) + " " + reads);
            std::string in = ga_euc + "\x8C\x63" + repeat(ga_euc, gap / 2 - 1) + "\xFE\xA1";
            result r;
            std::vector<std::string> hints = run_hints({"", "EUC-KR", in, "", {}}, r, reads);
            const std::string cell =
                "the two bytes there, 8C 63, are U+B620 '\xEB\x98\xA0' in CP949";
            if (gap < mib)
                EXPECT_EQ(hints, (std::vector<std::string>{
                                     cell + ": -f CP949 reads on to position " +
                                         std::to_string(2 + gap) + ", then stops too",
                                     none_reads_it}));
            else
                EXPECT_EQ(hints, (std::vector<std::string>{cell + ": try -f CP949"}));
        }
}

// Where the start of the input is no longer in memory, what came before
// still counts: a regular file is read again up to the bytes held, -f auto
// remembers what stopped in the part it looked at.
TEST(Hints, NeverSendBackToASourceThatStoppedEarlier) {
    scratch_dir dir;
    // EUC-KR stops at 200; CP949 at the user-defined cell past the first
    // reads and the 64 KiB the hint looks back over.
    std::string in = repeat(ga_euc, 100) + "\x8C\x63" + repeat(ga_euc, 300000) + "\xFE\xA1";
    write_file(dir / "in", in);
    result r = tool({"-f", "CP949", "-t", "UTF-8", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "icvconv: " + dir / "in" +
                                    ": cannot convert: illegal input sequence at position 600202 "
                                    "(line 1, byte column 600203)",
                                "icvconv: " + dir / "in" + ": hint: " + none_reads_it}));
    // From a pipe, -f auto saw EUC-KR stop in its first 4096 bytes.
    r = tool({"-f", "auto", "--detect-size=4096", "-t", "UTF-8"}, feed(in).chunks_of(65536));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{
                  "icvconv: (standard input): cannot convert: illegal input sequence at position "
                  "600202 (line 1, byte column 600203)",
                  "icvconv: (standard input): hint: -f auto chose CP949 from the first 4096 bytes",
                  hint_prefix + none_reads_it}));
}

// A stop past the first read looks back over the last 64 KiB, which begins
// inside a character.
TEST(Hints, LookBackPastTheFirstRead) {
    std::string in = repeat(jo_utf8, 100001) + ga_utf8; // 300 KB of 조, then 가
    result r = tool({"-f", "EUC-KR", "-t", "UTF-8"}, feed(in));
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("illegal input sequence at position 300004 (line 1, byte column 300005)"),
              std::string::npos)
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

// The code point of a cell in the host's table of an encoding, and the
// cell of a code point there (0 for none).
uint32_t cell_value(const char *enc, uint32_t code, bool by_code) {
    const icvkit_encoding *e = icvkit_find_encoding(enc);
    for (size_t i = 0; e != nullptr && i < e->ncells; ++i)
        if (e->cells[i][by_code ? 0 : 1] == code) return e->cells[i][by_code ? 1 : 0];
    return 0;
}

// When the detected encoding is the target, the module of the encoding
// into itself reads the whole file, past the part detection looked at.
TEST(Auto, DetectedTargetIsCheckedThroughItsOwnModule) {
    scratch_dir dir;
    // EUC-KR text with a user-defined cell (EUC-KR chosen) and without
    // (CP949 chosen, checked into EUC-KR): both unchanged.
    for (const std::string &in : {"\xFE\xA1" + repeat(ga_euc, 3000), repeat(ga_euc + "a", 3000)}) {
        write_file(dir / "in", in);
        result r = tool({"-f", "auto", "--detect-size=4096", "-t", "EUC-KR", dir / "in"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == in) << r.out.size() << " bytes";
    }
    // UTF-8 with its mark and, past the part looked at, a byte UTF-8 never
    // uses: the stop names its position, and the mark is kept.
    const std::string bom = "\xEF\xBB\xBF";
    write_file(dir / "in", bom + repeat(ga_utf8, 2000) + "\xFF" + ga_utf8);
    result r = tool({"-f", "auto", "--detect-size=4096", "-t", "UTF-8", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err)[0], "icvconv: " + dir / "in" +
                                   ": cannot convert: illegal input sequence at position 6003 "
                                   "(line 1, byte column 6004)");
    EXPECT_TRUE(r.out == bom + repeat(ga_utf8, 2000)) << r.out.size() << " bytes";
    // EUC-KR's syllable cells of the user-defined row into CP949: the
    // syllable's own CP949 cell.
    const uint32_t syllable = cell_value("EUC-KR", 0xC9FA, true);
    const uint32_t cp949 = cell_value("CP949", syllable, false);
    ASSERT_TRUE(syllable != 0 && cp949 != 0);
    write_file(dir / "in", ga_euc + "\xC9\xFA");
    r = tool({"-f", "auto", "-t", "CP949", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ga_euc + static_cast<char>(cp949 >> 8) + static_cast<char>(cp949 & 0xFF));
}

TEST(Auto, UserDefinedCellBeyondThePartLookedAtStopsWithAHintForEucKr) {
    scratch_dir dir;
    write_file(dir / "in", repeat(ga_euc, 5000) + "\xFE\xA1" + ga_euc);
    result r = tool({"-f", "AUTO", "--detect-size=4096", "-t", "UTF-16LE", dir / "in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{"icvconv: " + dir / "in" +
                                            ": cannot convert: illegal input sequence at position "
                                            "10000 (line 1, byte column 10001)",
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
        // The mark decides; the copy through UTF-8%UTF-8 reads every byte
        // and stops at the illegal one, the mark kept.
        {"UTF-8 to UTF-8 is checked, mark and all", bom + ga_utf8 + "\xFF", "UTF-8", 1,
         "chose UTF-8 from the first 7 bytes: it begins with the byte-order mark of UTF-8; that is "
         "the target, so the text is checked as it is copied",
         bom + ga_utf8},
        {"UTF-8 to CP949", ga_utf8, "CP949//IGNORE", 0, "chose UTF-8", ga_euc},
        {"UTF-8 to UTF-16LE", ga_utf8, "UTF-16LE", 0, "chose UTF-8", std::string("\x00\xAC", 2)},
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
    // One file that fits nothing: the output is left alone.
    write_file(dir / "b", "ab" + ga_euc + "\x80\x41");
    r = tool({"-f", "auto", "-t", "UTF-16LE", "-o", dir / "out", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out"), std::string("\x00\xAC\x02\xAC", 4));
}

// --detect reads all of a file a buffer at a time: a cell at the very end
// of 48 MiB still counts, and memory stays that of a small file.
TEST(Detect, StreamsTheWholeInputInBoundedMemory) {
    scratch_dir dir;
    const std::string unit = "a" + ga_euc + "b";
    write_repeated(dir / "small", unit, 1 << 18);  // 1 MiB
    write_repeated(dir / "large", unit, 12 << 20); // 48 MiB
    {
        std::ofstream f(dir / "large", std::ios::binary | std::ios::app);
        f << "\x8C\x63";
    }
    result a = tool({"--detect", dir / "small"});
    result b = tool({"--detect", dir / "large"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, dir / "small" +
                         ": EUC-KR, also CP949 (every two-byte cell is one EUC-KR maps, and CP949 "
                         "reads them the same; not UTF-8 (stops at offset 1))\n");
    EXPECT_EQ(b.out, dir / "large" + ": CP949 (every two-byte cell is one CP949 maps; not EUC-KR "
                                     "(stops at offset 50331648))\n");
    EXPECT_LT(b.maxrss_kb, a.maxrss_kb + 8192)
        << a.maxrss_kb << " KiB for 1 MiB, " << b.maxrss_kb << " KiB for 48 MiB";
}

// From a pipe that delivers little at a time, -f auto reads the part it
// looks at and converts it from memory before reading on: nothing is lost
// or repeated at the seam, and a pipe shorter than that part is all of it.
TEST(Auto, PipeReplaysThePartLookedAt) {
    std::string in = repeat(ga_euc + "x", 7000) + "\x8C\x63" + repeat(ga_euc, 10);
    result want = tool({"-f", "CP949", "-t", "UTF-8"}, feed(in));
    ASSERT_EQ(want.status, 0) << want.err;
    for (const char *size : {"4096", "4097", "8388608"}) {
        SCOPED_TRACE(size);
        result r = tool({"-f", "auto", "--detect-size=" + std::string(size), "-t", "UTF-8"},
                        feed(in).chunks_of(1000));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == want.out) << r.out.size() << " bytes, not " << want.out.size();
    }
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

// A JOHAB text (syllables, letters, symbols and Hanja, a trail byte 0x5C)
// that EUC-KR and CP949 stop in: --detect names JOHAB, and -f auto reads it.
TEST(Detect, JohabTextIsNamedAndReadByAuto) {
    const std::string file = std::string(ICVKIT_TEST_DATA) + "/johab.txt";
    result r = tool({"--detect", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                file + ": JOHAB (every two-byte cell is one JOHAB maps; not "
                                       "EUC-KR (stops at offset 2))"}));
    r = tool({"-f", "auto", "-t", "UTF-8", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xEC\xA1\xB0\xED\x95\xA9\xED\x98\x95 \xED\x95\x9C\xEA\xB8\x80 "
                     "\xEC\x8B\x9C\xED\x97\x98: \xE6\xBC\xA2\xE5\xAD\x97\xEC\x99\x80 "
                     "\xE3\x80\x8C\xEA\xB8\xB0\xED\x98\xB8\xE3\x80\x8D, "
                     "\xE3\x84\xB1\xE3\x84\xB4\xE3\x84\xB7 \xE3\x85\x8F.\n"
                     "\xEB\x98\xA0\xEB\xB0\xA9\xEA\xB0\x81\xED\x95\x98 "
                     "\xED\x8E\xB2\xEC\x8B\x9C (\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4)\n")
        << "조합형 한글 시험: 漢字와 「기호」, ㄱㄴㄷ ㅏ. / 똠방각하 펲시 (가나다)";
}

// A mail in ISO-2022-KR, all seven-bit: --detect names it rather than
// ASCII, and -f auto reads its cells instead of passing the shift bytes on.
TEST(Detect, Iso2022KrTextIsNamedAndReadByAuto) {
    const std::string file = std::string(ICVKIT_TEST_DATA) + "/iso2022kr.txt";
    result r = tool({"--detect", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                file + ": ISO-2022-KR (seven-bit text with the designator ESC $ ) "
                                       "C, and its shift bytes and cells read whole)"}));
    r = tool({"-f", "auto", "-t", "UTF-8", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Subject: mail\n\n\xED\x95\x9C\xEA\xB8\x80 \xEB\xA9\x94\xEC\x9D\xBC "
                     "test.\n\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4 (ABC)\n")
        << "한글 메일 test. / 가나다 (ABC)";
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
