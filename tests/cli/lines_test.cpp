// -f A,B: a file that mixes encodings line by line, read with the first
// source that reads each line whole; the end message with the lines each
// read; the stop or the policy where none reads one; the lists refused.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_test;

namespace {

// A CP949 line longer than the read size below (and than two reads), lines
// ending in CR LF and in LF, a line neither source reads (FF is no lead in
// CP949) and a last line without a line feed. 81 41 (U+AC02) is a cell of
// CP949 that EUC-KR lacks.
struct mixed_file {
    std::string in, out; // the input, and its UTF-8 with what -c leaves of the bad line
    size_t bad_at = 0;   // where the line neither reads begins
};

mixed_file mixed() {
    std::string long_in, long_out;
    for (int i = 0; i < 6000; ++i) {
        long_in += "\xC7\xD1";
        long_out += "\xED\x95\x9C";
    }
    mixed_file m;
    m.in = "ascii\r\n"
           "\xC7\xD1\xB1\xDB\x81\x41\r\n"
           "\xED\x95\x9C\xEA\xB8\x80\n" +
           long_in + "\n";
    m.out = "ascii\r\n"
            "\xED\x95\x9C\xEA\xB8\x80\xEA\xB0\x82\r\n"
            "\xED\x95\x9C\xEA\xB8\x80\n" +
            long_out + "\n";
    m.bad_at = m.in.size();
    m.in += "b\xFF\xFFz\nlast";
    m.out += "bz\nlast";
    return m;
}

TEST(LineSources, MixedFileThroughTheList) {
    scratch_dir dir;
    const mixed_file m = mixed();
    const std::string file = dir / "mixed.txt";
    write_file(file, m.in);
    const std::string bad = std::to_string(m.bad_at);
    const std::string summary = "icvconv: " + file +
                                ": lines read: 3 as UTF-8, 2 as CP949; 1 by none of them, "
                                "the first at position " +
                                bad + " (line 5, byte column 1), left to CP949\n";

    // No policy: the line neither reads stops the conversion where CP949,
    // the last, stops in it.
    result stopped = tool({"-f", "UTF-8,CP949", "-t", "UTF-8", "--buffer-size=4096", file});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, m.out.substr(0, m.out.find("bz\n") + 1));
    EXPECT_EQ(stopped.err, "icvconv: " + file + ": cannot convert: illegal input sequence at " +
                               "position " + std::to_string(m.bad_at + 1) +
                               " (line 5, byte column 2)\n" + "icvconv: " + file +
                               ": lines read: 2 as UTF-8, 2 as CP949; 1 by none of them, "
                               "the first at position " +
                               bad + " (line 5, byte column 1), left to CP949\n");

    // -c applies with the last source; the same from standard input in any
    // read size.
    for (const char *size : {"--buffer-size=4096", "--buffer-size=1", "--buffer-size=262144"}) {
        result dropped = tool({"-f", "UTF-8,CP949", "-t", "UTF-8", "-c", size, file});
        EXPECT_EQ(dropped.status, 0) << size;
        EXPECT_EQ(dropped.out, m.out) << size;
        EXPECT_EQ(dropped.err, summary + "icvconv: " + file +
                                   ": warning: 2 illegal input sequences dropped (the first: "
                                   "position " +
                                   std::to_string(m.bad_at + 1) + " (line 5, byte column 2))\n")
            << size;
    }
    result piped = tool({"-f", "utf8,uhc", "-t", "UTF-8", "-c", "-s"}, feed(m.in).chunks_of(7));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, m.out);
    EXPECT_EQ(piped.err, "");
}

TEST(LineSources, EachFileCountsItsOwnLines) {
    scratch_dir dir;
    write_file(dir / "a", "\xC7\xD1\n");
    write_file(dir / "b", "x\ny\n");
    result r = tool({"-f", "UTF-8,CP949", "-t", "UTF-8", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\xED\x95\x9C\nx\ny\n");
    EXPECT_EQ(r.err, "icvconv: " + (dir / "a") + ": lines read: 0 as UTF-8, 1 as CP949\n" +
                         "icvconv: " + (dir / "b") + ": lines read: 2 as UTF-8, 0 as CP949\n");
}

// The end messages count over the lines whichever source read them, and the
// first character without a form is placed in the whole input.
TEST(LineSources, CharactersWithoutAFormAcrossLinesOfBothSources) {
    // U+1F600 in a UTF-8 line and 81 41 (U+AC02) in a CP949 line: neither is
    // in EUC-KR.
    result r =
        tool({"-f", "UTF-8,CP949", "-t", "EUC-KR"}, feed("ab\nc\xF0\x9F\x98\x80\n\x81\x41\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ab\nc?\n?\n");
    EXPECT_EQ(r.err, "icvconv: (standard input): lines read: 2 as UTF-8, 1 as CP949\n"
                     "icvconv: (standard input): 2 characters of input had no form in EUC-KR "
                     "and became its replacement character; the rest was converted (the first: "
                     "position 4 (line 2, byte column 2): U+1F600 '\xF0\x9F\x98\x80' has no form "
                     "in EUC-KR)\n");
}

TEST(LineSources, SourcesWhoseLinesCannotBeCutAreUsageErrors) {
    struct refusal {
        const char *from, *why;
    } cases[] = {
        {"UTF-8,UTF-16LE", "UTF-16LE cannot be one of a list of sources: UTF-16LE's line feed "
                           "is not the single byte 0x0A"},
        {"UTF-16,CP949", "UTF-16 cannot be one of a list of sources: UTF-16's line feed is not "
                         "the single byte 0x0A"},
        {"CP949,UTF-32BE", "UTF-32BE cannot be one of a list of sources"},
        {"UCS-2LE,UTF-8", "UCS-2LE cannot be one of a list of sources"},
        {"UTF-8,auto", "auto cannot be one of a list of sources"},
        {"UTF-8,ISO-2022-KR", "ISO-2022-KR keeps a shift state across lines"},
        {"UTF-8,,CP949", "an empty name in the list of sources"},
    };
    for (const refusal &c : cases) {
        result r = tool({"-f", c.from, "-t", "UTF-8"}, feed("text\n"));
        EXPECT_EQ(r.status, 2) << c.from;
        EXPECT_EQ(r.out, "") << c.from;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.from << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with(
            "\nicvconv: try 'icvconv --help' or 'icvconv --usage' for more information\n"))
            << r.err;
    }
    // Unknown names, of the list and of the target, each said as for one source.
    result unknown = tool({"-f", "UTF8X,CP948", "-t", "UTF-9"}, feed("text\n"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              "icvconv: unknown encoding 'UTF-9'; did you mean 'UTF-8'? 'icvconv -l' lists the "
              "names\n"
              "icvconv: unknown encoding 'UTF8X'; did you mean 'UTF-8'? 'icvconv -l' lists the "
              "names\n"
              "icvconv: unknown encoding 'CP948'; did you mean 'CP949'? 'icvconv -l' lists the "
              "names\n");
}

} // namespace
