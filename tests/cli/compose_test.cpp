// icvconv's --compose and --no-compose: syllables written as eight bytes
// read as such only when asked (with a note at the end of a file that held
// some otherwise), decomposed Hangul composed for a Korean target unless
// --no-compose, whatever the read size.

#include "run.h"

#include <gtest/gtest.h>

#include <string>

using namespace cli_test;

namespace {

const std::string eight = "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1"; // U+B620 as eight bytes
const std::string eight_utf8 = "\xEB\x98\xA0";                // U+B620
const std::string letters_utf8 = "\xE3\x85\xA4\xE3\x84\xB8\xE3\x85\x97\xE3\x85\x81";
const std::string decomposed = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"; // U+1100 U+1161 U+11A8
const std::string gag_euckr = "\xB0\xA2";                              // U+AC01

const std::string note = "icvconv: (standard input): note: 2 syllables written as eight bytes "
                         "(the filler and three letters) went out as the letters; --compose "
                         "reads each as its syllable\n";

TEST(Compose, EightBytesReadAsTheyAreUnlessAsked) {
    for (const char *size : {"1", "3", "65536"}) {
        const std::string in = "a" + eight + "b" + eight;
        result r = run({"-f", "EUC-KR", "-t", "UTF-8", std::string("--buffer-size=") + size},
                       run_options().input(in));
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.out, "a" + letters_utf8 + "b" + letters_utf8) << size;
        EXPECT_EQ(r.err, note) << size;
        r = run({"-f", "EUC-KR", "-t", "UTF-8", "--compose", std::string("--buffer-size=") + size},
                run_options().input(in));
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.out, "a" + eight_utf8 + "b" + eight_utf8) << size;
        EXPECT_EQ(r.err, "") << size;
        // -s keeps the note to itself.
        r = run({"-s", "-f", "EUC-KR", "-t", "UTF-8"}, run_options().input(in));
        EXPECT_EQ(r.err, "");
    }
}

TEST(Compose, WritingEightBytesAndDecomposedText) {
    // A syllable EUC-KR has no cell for: eight bytes with --compose.
    result r = run({"-f", "UTF-8", "-t", "EUC-KR", "--compose"}, run_options().input(eight_utf8));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, eight);
    r = run({"-f", "UTF-8", "-t", "EUC-KR"}, run_options().input(eight_utf8));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "?");
    // Decomposed letters, by default and read a byte at a time, with the
    // last letter at the very end.
    for (const char *size : {"1", "65536"}) {
        r = run({"-f", "UTF-8", "-t", "EUC-KR", std::string("--buffer-size=") + size},
                run_options().input(decomposed + decomposed));
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.out, gag_euckr + gag_euckr) << size;
    }
    r = run({"-f", "UTF-8", "-t", "EUC-KR", "--no-compose"}, run_options().input(decomposed));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "???");
    // A lone initial at the end meets the policy through the final reset.
    r = run({"-f", "UTF-8", "-t", "EUC-KR", "--nonid=hex"}, run_options().input("x\xE1\x84\x80"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "xNI--E1NI--84NI--80");
    // Unicode to Unicode: as it is.
    r = run({"-f", "UTF-8", "-t", "UTF-16LE", "--compose"}, run_options().input(decomposed));
    EXPECT_EQ(r.out.size(), 6u);
}

TEST(Compose, DetectMentionsEightByteSyllables) {
    result r = run({"--detect"}, run_options().input("ab\xB0\xA1" + eight + eight));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("EUC-KR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 2 syllables written as eight bytes, which --compose reads as "
                         "syllables)\n"),
              std::string::npos)
        << r.out;
    r = run({"--detect"}, run_options().input("ab\xB0\xA1"));
    EXPECT_EQ(r.out.find("eight bytes"), std::string::npos) << r.out;
}

} // namespace
