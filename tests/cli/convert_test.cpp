// icvconv's conversions, messages and exit statuses, run as a user would.

#include "run.h"

#include "icvkit/host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace cli_test;

namespace {

// UTF-8 of UCS-2LE text, to read the sample's output back.
std::string utf8_of_ucs2le(const std::string &u) {
    // Each unit is read low byte first and becomes one to three bytes, so units are taken as code
    // points below 0x10000 and surrogate pairs are not joined. For 00 AC, c is 0xAC00, which gives
    // EA B0 80. A lone last byte is left out by the loop's bound.
    std::string s;
    for (size_t i = 0; i + 1 < u.size(); i += 2) {
        // The casts matter where char is signed: 0xAC would otherwise be a negative int, and its
        // sign bits would spoil the value built here.
        unsigned c = static_cast<unsigned char>(u[i]) | static_cast<unsigned char>(u[i + 1]) << 8;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | c >> 6);
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | c >> 12);
            s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// A two-byte character, B0 leading and A1 trailing, so that tests can cut it in half between
// reads, files or chunks.
const std::string ga("\xB0\xA1");         // U+AC00 in EUC-KR
// The length has to be given because the first byte is NUL: built from the bare literal, the
// string would be empty.
const std::string ga_ucs2("\x00\xAC", 2); // and in UCS-2LE

TEST(Sample, ConvertsToTheBundledBytesFromFileStdinAndOutput) {
    const std::string in = examples + "/sample.euc-kr.txt";
    const std::string expect = read_file(examples + "/sample.ucs-2le");
    // The three sample files agree with each other.
    EXPECT_EQ(utf8_of_ucs2le(expect), read_file(examples + "/sample.utf-8.txt"));

    // No encoding is named here and the expected bytes are UCS-2LE, while run() with the same
    // sample further down expects UTF-8. The difference between the two helpers matters when a
    // case is moved from one to the other.
    result r = tool({in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.err, "");

    // The same conversion with other spellings of both names, and with "-" standing for standard
    // input.
    r = tool({"-f", "euckr", "-t", "ucs2le", "-"}, feed(read_file(in)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expect);

    scratch_dir dir;
    // The / binds tighter than the +, so the path is built first and then joined to the option's
    // text. With an output file named, standard output has to stay empty.
    r = tool({"--from-code=EUC-KR", "--to-code=UCS-2LE", "--output=" + dir / "out", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "out"), expect);

    // The module found through the environment instead of --module-path.
    r = run({"-t", "UCS-2LE", in},
            run_options().with_env("ICVKIT_MODULE_PATH=/no/such/dir:" + module_dir));
    // The first directory in the list does not exist, so success here also shows that the search
    // passes over it and goes on to the next one.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expect);
}

// One run of the tool: args on the command line and in on standard input. The status and the
// output must match exactly, while a message need only contain err, so a row may give just the
// telling part of it.
struct error_case {
    std::vector<std::string> args;
    std::string in;
    int status;
    std::string err; // a part of standard error ("" means none at all)
    std::string out;
};

TEST(Errors, MessagesAndExitStatuses) {
    // Kept in a string of its own and joined with +, because a hex escape takes every hex digit
    // after it: "\x80B" would be one escape, not 0x80 and a B.
    const std::string il("\x80"); // a byte EUC-KR never holds: one illegal sequence
    // Status 0 is a finished conversion, even with input dropped or replaced; 1 is a conversion
    // stopped by bad input, with the output before it kept; 2 is a command line that is refused.
    // Positions count from 0 and columns from 1, so in A 80 B the bad byte is at position 1,
    // column 2. An unhexed sequence yields a raw byte, not a character: xIL--41y gives 78 00 41 79
    // 00, five bytes.
    const error_case cases[] = {
        {{},
         "A" + il + "B",
         1,
         "icvconv: (standard input): cannot convert: illegal input sequence at position 1 (line 1, "
         "byte column 2)\n",
         ucs2("A")},
        {{},
         "AB\xB0",
         1,
         "icvconv: (standard input): incomplete character or shift sequence at end of buffer: "
         "position 2 (line 1, byte column 3)\n",
         ucs2("AB")},
        {{"-c"},
         "A" + il + "B" + il + il,
         0,
         "icvconv: (standard input): warning: 3 illegal input sequences dropped (the first: "
         "position 1 (line 1, byte column 2))\n",
         ucs2("AB")},
        {{"-c", "-s"}, "A" + il + "B", 0, "", ucs2("AB")},
        {{"-c"},
         "A\xB0",
         0,
         "incomplete character or shift sequence at end of buffer dropped: position 1 (line 1, "
         "byte column 2)",
         ucs2("A")},
        {{"-c", "--silent"}, "A\xB0", 0, "", ucs2("A")},
        {{"--replace"}, "A" + il + "B\xB0", 0, "", ucs2("A?B?")},
        {{"--hex"}, "A" + il + "B", 0, "", ucs2("AIL--80B")},
        {{"--hex"}, "A\xB0", 0, "", ucs2("AIL--B0")}, // the incomplete last character too
        {{"-t", "UCS-2LE//IGNORE"}, il + "A", 0, "1 illegal input sequence dropped", ucs2("A")},
        {{"--flags=0x100"}, il + "A", 0, "1 illegal input sequence dropped", ucs2("A")},
        {{"--flags=0x2"}, il, 0, "", ucs2("?")},
        {{"--unhex"}, "xIL--41y", 0, "", ucs2("x") + "A" + ucs2("y")}, // one raw byte
        {{"--nonid=discard"}, ga, 0, "", ga_ucs2},
        {{"--bogus"}, "", 2, "icvconv: try 'icvconv --help'", ""},
        {{"--nonid=maybe"}, "", 2, "invalid --nonid mode", ""},
        {{"--flags=zz"}, "", 2, "invalid flags word", ""},
        {{"--progress=often"}, "", 2, "invalid --progress value", ""},
        // Sizes from 1 to what the tool may hold at once.
        {{"--buffer-size=0"}, "", 2, "invalid buffer size '0' (1 to 67108864 bytes)", ""},
        {{"--buffer-size=67108865"}, "", 2, "invalid buffer size", ""},
        {{"--output-buffer-size=0"}, "", 2, "invalid output buffer size '0'", ""},
        {{"--output-buffer-size=67108865"}, "", 2, "invalid output buffer size", ""},
        {{"--output-buffer-size=-1"}, "", 2, "invalid output buffer size", ""},
        {{"--output-buffer-size=1k"}, "", 2, "invalid output buffer size", ""},
        {{"--output-buffer-size"}, "", 2, "requires an argument", ""},
        {{"--detect-size=8388609"},
         "",
         2,
         "invalid detect size '8388609' (1 to 8388608 bytes)",
         ""},
        {{"--detect-size=0", "--detect"}, "", 2, "invalid detect size", ""},
        {{"-o", ""}, "", 2, "empty output file name", ""},
        {{"-f", "UTF-8"}, "A", 0, "", ucs2("A")}, // every pair has a module
        {{"-f", "X\x1b[2J"}, "A", 2, "invalid source encoding name \"X\\x1b[2J\"", ""},
        {{"--unhex-nonid"}, "xNI--41y", 0, "", ucs2("x") + "A" + ucs2("y")},
        {{"--unhex", "--unhex-nonid"}, "IL--42NI--41", 0, "", "BA"},
        // One policy per kind of trouble.
        {{"--hex", "--replace"}, "", 2, "conflicting options: --hex and --replace", ""},
        {{"-c", "--replace"}, "", 2, "conflicting options: -c and --replace", ""},
        {{"-t", "UCS-2LE//IGNORE", "--hex"}, "", 2, "conflicting options: --hex and //IGNORE", ""},
        {{"--nonid=hex", "--nonid=discard"},
         "",
         2,
         "conflicting options: --nonid=hex and --nonid=discard",
         ""},
        {{"--nonid=hex", "-t", "UCS-2LE//TRANSLIT"},
         "",
         2,
         "conflicting options: --nonid=hex and //TRANSLIT",
         ""},
        {{"-t", "UCS-2LE//TRANSLIT//NON_IDENTICAL_DISCARD"},
         "",
         2,
         "conflicting options: //TRANSLIT and //NON_IDENTICAL_DISCARD",
         ""},
        {{"-c", "-t", "UCS-2LE//IGNORE"},
         il + "A",
         0,
         "1 illegal input sequence dropped",
         ucs2("A")},
        {{"-t", "UCS-2LE//BOGUS"}, "A", 2, "unknown suffix", ""},
        {{"-f", "../x"}, "A", 2, "invalid source encoding name \"../x\"", ""},
        {{"-t", "a/b"}, "A", 2, "invalid target encoding name \"a/b\"", ""},
        {{"-f", ""}, "A", 2, "empty source encoding name", ""},
        {{"-t", std::string(65, 'U')}, "A", 2, "longer than 64 characters", ""},
    };
    for (const error_case &c : cases) {
        // The arguments joined together, so that a failure says which row of the table it came
        // from.
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        result r = tool(c.args, feed(c.in));
        EXPECT_EQ(r.status, c.status) << what << r.err;
        // A search for an empty string succeeds in any text, so a row that expects silence needs
        // the exact comparison.
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << what;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "stderr: " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
}

TEST(Errors, HostileNamesNeverReachAModuleOutsideTheModuleDirectories) {
    // mods/../x%UCS-2LE.so is a working module: taking "../x" as part of a
    // path would find it.
    scratch_dir dir;
    // The directory must exist for a path through mods/.. to resolve at all. It stays empty, and
    // the working modules lie beside it, where a name holding ".." could lead.
    fs::create_directory(dir.path() / "mods");
    fs::copy_file(module_dir + "/EUC-KR%UCS-2LE.so", dir / "x%UCS-2LE.so");
    fs::copy_file(module_dir + "/EUC-KR%UCS-2LE.so", dir / "EUC-KR%b.so");
    for (auto args : std::vector<std::vector<std::string>>{
             {"-f", "../x"}, {"-t", "../b"}, {"-f", "mods/../../x"}, {"-t", "/b"}}) {
        result r = run(args, feed("A").with_env("ICVKIT_MODULE_PATH=" + dir / "mods"));
        EXPECT_EQ(r.status, 2) << args[1];
        // Status 2 alone would not do, since a well-formed name without a module ends with it too.
        // The word "invalid" shows that the name itself was refused.
        EXPECT_NE(r.err.find("invalid"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Errors, PositionIsTheByteOffsetDeepInALargeFile) {
    // The illegal pair starts on the last byte of the third 256 KiB read, so
    // its first byte is carried into the next read.
    const size_t pos = 3 * 262144 - 1;
    // The single A puts every pair at an odd offset. Here pos is 786431, so 393215 pairs fill the
    // 786430 bytes after the A, and the illegal lead byte falls at offset 786431, the last one of
    // the third read.
    std::string in = "A";
    for (size_t i = 0; i < (pos - 1) / 2; ++i)
        in += ga;
    // The test goes no further if this fails, because the expected position and the place of the
    // read boundary both rest on it.
    ASSERT_EQ(in.size(), pos);
    std::string expect_out = ucs2("A");
    for (size_t i = 0; i < (pos - 1) / 2; ++i)
        expect_out += ga_ucs2;
    in += "\x80\x41";
    in += std::string(2000000, 'z');

    scratch_dir dir;
    write_file(dir / "big.txt", in);
    result r = tool({dir / "big.txt"});
    EXPECT_EQ(r.status, 1);
    // The text has no newline, so the whole offset counts as one line and the column is just the
    // position plus one.
    EXPECT_EQ(r.err, "icvconv: " + dir / "big.txt" +
                         ": cannot convert: illegal input sequence at position " +
                         std::to_string(pos) + " (line 1, byte column " + std::to_string(pos + 1) +
                         ")\n");
    // The size is compared first and the contents as a plain truth value, so a mismatch prints a
    // short line instead of 786432 bytes of binary output.
    EXPECT_EQ(r.out.size(), expect_out.size());
    EXPECT_TRUE(r.out == expect_out) << "the output before the illegal sequence differs";

    // Positions count from the start of each file.
    write_file(dir / "ok.txt", "abc");
    write_file(dir / "bad.txt", "xy\x80\x41");
    // The illegal byte is the sixth byte of the two files together but the third of its own, so a
    // counter carried over from ok.txt would report 5 instead of 2. What came before it in both
    // files is still written.
    r = tool({dir / "ok.txt", dir / "bad.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "icvconv: " + dir / "bad.txt" +
            ": cannot convert: illegal input sequence at position 2 (line 1, byte column 3)\n");
    EXPECT_EQ(r.out, ucs2("abcxy"));
}

TEST(Files, EachFileIsConvertedOnItsOwn) {
    scratch_dir dir;
    // No replacement sequence spans two files...
    write_file(dir / "a", "xIL--4");
    // Joined, the two files would hold xIL--41y, which --unhex turns into a raw 0x41 between the
    // letters. Kept apart, the unfinished sequence has to come out as the ordinary text it is.
    write_file(dir / "b", "1y");
    result r = tool({"--unhex", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ucs2("xIL--41y"));
    // ...and no character: a lead byte at the end of one file does not pair
    // with a trail byte at the start of the next.
    write_file(dir / "c", "a\xB0");
    // The literal is in two pieces because b is a hex digit and would otherwise be read as part of
    // the escape.
    write_file(dir / "d", "\xA1"
                          "b");
    r = tool({dir / "c", dir / "d"});
    // A conversion error ends the run: standard error is compared whole and names just the first
    // file, and nothing of the second reaches the output. A file that cannot be read is treated
    // differently, as the next test shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + dir / "c" +
                         ": incomplete character or shift sequence at end of buffer: position 1 "
                         "(line 1, byte column 2)\n");
    EXPECT_EQ(r.out, ucs2("a"));
    r = tool({"-c", dir / "c", dir / "d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ucs2("ab")); // A1 without its lead is illegal on its own and dropped
    EXPECT_NE(r.err.find(dir / "c" + ": warning: incomplete"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir / "d" + ": warning: 1 illegal input sequence dropped"),
              std::string::npos)
        << r.err;
}

TEST(Files, UnreadableFilesAreReportedAndTheRestConverted) {
    scratch_dir dir;
    write_file(dir / "ok", "ok");
    fs::create_directory(dir / "subdir");
    // The failures stand before and between good inputs. The tool must carry on past each one,
    // keep the output in argument order and still remember the trouble for its exit status. A
    // directory can be opened for reading on Linux and fails at the first read, hence the other
    // message.
    result r = tool({dir / "missing", dir / "ok", dir / "subdir", "-"}, feed("in"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, ucs2("okin"));
    EXPECT_NE(r.err.find(dir / "missing" + ": cannot open: No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir / "subdir" + ": read error: Is a directory"), std::string::npos)
        << r.err;
}

TEST(Files, DoubleDashEndsTheOptions) {
    scratch_dir dir;
    write_file(dir / "-c", "dash");
    // The file is named relative to the working directory because its argument has to begin with a
    // dash; with a full path in front it could not be taken for an option.
    result r = tool({"--", "-c"}, run_options().in_dir(dir.path().string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ucs2("dash"));
}

// Mixed text with replacement sequences, so that reads split characters and
// sequences everywhere.
std::string mixed_text() {
    std::string s;
    for (int i = 0; i < 300; ++i) {
        s += "Line ";
        s += std::to_string(i);
        // The last digit runs through 0 to F, giving IL--40 to IL--4F, each of which --unhex turns
        // into one byte. The IL-- on the next line is followed by a Korean character instead of
        // digits and must stay text. The growing line numbers shift where the read boundaries
        // fall.
        s += ": " + ga + "\xC7\xD1\xB1\xDB IL--4" + std::string(1, "0123456789ABCDEF"[i % 16]);
        s += " IL--" + ga + "\n";
    }
    return s;
}

TEST(Streaming, SmallReadsGiveTheOneShotResult) {
    const std::string in = mixed_text();
    // The reference result is made inside the test's own process, so the library has to be told
    // where the modules are, just as the tool is.
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // The target comes before the source here, and the flag has to match the --unhex given to the
    // tool below, or the two outputs would differ for a reason unrelated to read sizes.
    icvkit::conversion once = icvkit::convert("UCS-2LE", "EUC-KR", in, CVF_ILLEGAL_UNHEX);
    ASSERT_TRUE(once) << once.error;
    scratch_dir dir;
    write_file(dir / "in", in);
    // A size of 1 cuts every two-byte character and every sequence; the small odd sizes cut them
    // at changing places; the larger ones leave most whole and cut a few.
    for (const char *size : {"1", "2", "3", "5", "7", "64", "4096"}) {
        result r = tool({"--unhex", std::string("--buffer-size=") + size, dir / "in"});
        EXPECT_EQ(r.status, 0) << size << r.err;
        EXPECT_TRUE(r.out == once.output) << "read size " << size;
    }
    // A pipe fed a few bytes at a time.
    for (size_t chunk : {1, 3, 11}) {
        // The read size is left at its default, so it is the arrival of the data that makes the
        // reads short. A short read must not be taken for the end of the input.
        result r = tool({"--unhex"}, feed(in).chunks_of(chunk));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == once.output) << "chunks of " << chunk;
    }
}

TEST(Streaming, MemoryDoesNotGrowWithTheInput) {
    scratch_dir dir;
    const std::string unit = "a" + ga + "b";
    write_repeated(dir / "small", unit, 1 << 18);  // 1 MiB
    write_repeated(dir / "large", unit, 12 << 20); // 48 MiB
    // The output is discarded, so neither a file nor a pipe's reader can slow the run or take part
    // in the measurement.
    result a = tool({dir / "small"}, run_options().stdout_to("/dev/null"));
    result b = tool({dir / "large"}, run_options().stdout_to("/dev/null"));
    // A run that failed early would have a small peak and could make the comparison pass for
    // nothing.
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The slack of 8 MiB allows for noise between runs, yet is far below the 47 MiB by which the
    // inputs differ, so a tool that held its whole input would go over it.
    EXPECT_LT(b.maxrss_kb, a.maxrss_kb + 8192)
        << a.maxrss_kb << " KiB for 1 MiB, " << b.maxrss_kb << " KiB for 48 MiB";
}

TEST(Info, ListShowsEachConversionAndWhereItWasSearched) {
    result r = tool({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("EUC-KR -> UCS-2LE\t" + module_dir + "/EUC-KR%UCS-2LE.so\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("UCS-2LE -> EUC-KR\t" + module_dir + "/UCS-2LE%EUC-KR.so\n"),
              std::string::npos)
        << r.out;
    r = tool({"-l", "--verbose"});
    EXPECT_NE(r.out.find("EUC-KR (EUCKR, EUC_KR, CSEUCKR) -> UCS-2LE (UCS2LE, "), std::string::npos)
        << r.out;

    // Nothing found (a copy of the tool away from its build tree): say where
    // it looked and how to name another place, and fail.
    scratch_dir away;
    const std::string copy = away / "icvconv";
    fs::copy_file(icvconv, copy);
    r = run({"--list", "--module-path=/no/such/dir"}, run_options().binary(copy));
    // A listing that finds nothing ends with 1, while a conversion without a module, tried just
    // below, ends with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no conversions found; searched /no/such/dir:"), std::string::npos)
        << r.err;
    r = run({"-f", "EUC-KR", "--module-path=/no/such/dir"}, feed("A").binary(copy));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usable in /no/such/dir:"), std::string::npos) << r.err;
}

// The build tree's tool takes the modules built beside it, with no
// --module-path and no environment; the same binary anywhere else does not
// look there, and says where it looked and how to name the modules.
TEST(Info, TheBuildTreesToolFindsItsModulesAndNoCopyElsewhereDoes) {
    const std::string sample = examples + "/sample.euc-kr.txt";
    result r = run({sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(examples + "/sample.utf-8.txt"));
    EXPECT_EQ(r.err, "");
    r = run({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("EUC-KR -> UTF-8\t" + module_dir + "/EUC-KR%UTF-8.so\n"),
              std::string::npos)
        << r.out;
    // The environment still comes first.
    scratch_dir other;
    // The directory is empty, so nothing listed can come from it. Since an empty listing would end
    // with 1, status 0 shows that the search goes on to the later places.
    r = run({"-l"}, run_options().with_env("ICVKIT_MODULE_PATH=" + other.path().string()));
    EXPECT_EQ(r.status, 0) << r.err;

    scratch_dir away;
    const std::string copy = away / "icvconv";
    fs::copy_file(icvconv, copy);
    // This part relies on the default module directory holding no usable modules: with some
    // installed there, the copy would convert the sample and the listing below would succeed.
    r = run({sample}, run_options().binary(copy));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("icvconv: cannot convert from EUC-KR to UTF-8: no module"),
              std::string::npos)
        << r.err;
    // The closing bracket is part of the match, so the default directory has to be the last place
    // named, with nothing after it.
    EXPECT_NE(r.err.find("usable in " + std::string(icvkit_default_module_dir()) + ")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("icvconv: modules are looked for in the --module-path=DIR directories, "
                         "then in those of ICVKIT_MODULE_PATH"),
              std::string::npos)
        << r.err;
    // The copy must not even mention the build tree's directory, which would show that it still
    // looks there.
    EXPECT_EQ(r.err.find(module_dir), std::string::npos) << r.err;
    r = run({"-l"}, run_options().binary(copy));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ICVKIT_MODULE_PATH"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(module_dir), std::string::npos) << r.err;
}

// Without -t the target is the locale's character set when the names table
// has it, else the table's default target; -t always wins.
TEST(Defaults, TargetFollowsTheLocaleElseUtf8) {
    const std::string utf8_ga = "\xEA\xB0\x80";
    const struct {
        const char *locale;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"C", {}, utf8_ga + "A"},              // ASCII, which no module writes: UTF-8
        {"C.UTF-8", {}, utf8_ga + "A"},        // the locale's own
        {"no_SUCH.locale", {}, utf8_ga + "A"}, // a locale that cannot be loaded
        {"C.UTF-8", {"-t", "UCS-2LE"}, ga_ucs2 + ucs2("A")},
    };
    for (const auto &c : cases) {
        // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on the
        // locale the tests are run under.
        result r = run(c.args, feed(ga + "A").with_env(std::string("LC_ALL=") + c.locale));
        EXPECT_EQ(r.status, 0) << c.locale << r.err;
        EXPECT_EQ(r.out, c.out) << c.locale;
    }
    result r = run({"--help"}, run_options().with_env("LC_ALL=C"));
    // The first name is the fixed fallback and the one after "here" is the target this very run
    // would use, so the help text shows the choice without converting anything.
    EXPECT_NE(r.out.find("else UTF-8; here UTF-8)"), std::string::npos) << r.out;
}

TEST(Defaults, ALegacyLocaleGetsItsOwnEncoding) {
    // A Korean locale of EUC-KR, made for the test where the C library's
    // locale sources are installed.
    scratch_dir dir;
    // The directory's name has to be the same as the locale name in LC_ALL, because the C library
    // looks for that name under LOCPATH.
    const std::string made = dir / "ko_KR.EUC-KR";
    // An output path with a slash makes localedef write to that directory instead of adding to the
    // system's locale archive.
    const std::string cmd = "localedef -i ko_KR -f EUC-KR '" + made + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef could not make ko_KR.EUC-KR (no locale sources?)";
    const run_options korean =
        run_options().with_env("LOCPATH=" + dir.path().string()).with_env("LC_ALL=ko_KR.EUC-KR");
    // The shared options are const, so the input goes into a copy and the --help run below starts
    // without any.
    run_options in = korean;
    result r = run({"-f", "UTF-8"}, in.input("\xEA\xB0\x80"
                                             "A"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ga + "A");
    r = run({"--help"}, korean);
    EXPECT_NE(r.out.find("else UTF-8; here EUC-KR)"), std::string::npos) << r.out;
}

// getopt's complaints are the tool's own messages, whatever path the tool
// was run by.
TEST(Errors, CommandLineMistakesAreSaidByIcvconv) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x"}, "icvconv: invalid option -- 'x'\n"},
        {{"-f"}, "icvconv: option requires an argument -- 'f'\n"},
        {{"--to-code"}, "icvconv: option '--to-code' requires an argument\n"},
        {{"--verbose=yes"}, "icvconv: option '--verbose' does not take an argument\n"},
        {{"--bogus=1"}, "icvconv: unrecognized or ambiguous option '--bogus'\n"},
        {{"--de"}, "icvconv: unrecognized or ambiguous option '--de'\n"}, // --detect, --detect-size
    };
    for (const auto &c : cases) {
        // The tool is given a full path as its own name, yet each message must begin with plain
        // "icvconv:". Standard error is compared whole, so an extra line printed by getopt itself
        // would fail the test.
        result r = run(c.args, run_options().named("/some/dir/icvconv"));
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err + "icvconv: try 'icvconv --help' or 'icvconv --usage' for more "
                                 "information\n")
            << c.args[0];
    }
}

TEST(Info, HelpUsageAndVersionAsIconvUsersExpect) {
    // A long option may be cut short while it fits one option alone: --hel is enough for --help,
    // whereas --de, refused in the test above, fits two.
    for (const char *help : {"-?", "--help", "--hel"}) {
        result r = run({help});
        EXPECT_EQ(r.status, 0) << help << r.err;
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this asks whether the text begins with the usage line.
        EXPECT_EQ(r.out.rfind("Usage: icvconv [OPTION...] [FILE...]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--unhex-nonid"), std::string::npos);
        EXPECT_NE(r.out.find("--output-buffer-size=N"), std::string::npos);
        EXPECT_NE(r.out.find("(default EUC-KR)"), std::string::npos); // from the names table
    }
    result r = run({"--usage"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: icvconv [-cslV?] [-f NAME]", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("[--output-buffer-size=N]"), std::string::npos) << r.out;
    for (const char *version : {"-V", "--version"}) {
        r = run({version});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("icvconv (icvkit) ", 0), 0u) << r.out;
    }
    r = run({"-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("icvconv: try 'icvconv --help'"), std::string::npos) << r.err;
}

TEST(Info, VerboseNamesEachFileAsItIsConverted) {
    scratch_dir dir;
    write_file(dir / "a", "x");
    write_file(dir / "b", "y");
    result r = tool({"--verbose", dir / "a", "-", dir / "b"}, feed("z"));
    EXPECT_EQ(r.status, 0);
    // Standard input is named here as it was typed, "-", not as the "(standard input)" of the
    // error messages. The names come in argument order, and so does the output.
    EXPECT_EQ(r.err, "icvconv: " + dir / "a" + ":\nicvconv: -:\nicvconv: " + dir / "b" + ":\n");
    EXPECT_EQ(r.out, ucs2("xzy"));
}

TEST(Info, ControlCharactersInNamesAreShownEscaped) {
    scratch_dir dir;
    const std::string evil = dir / "\x1b]0;owned\x07";
    // Neither the input nor the output's directory exists. The message looked for here is the one
    // about the output name; the second run leaves out -o so that the input name is reported.
    result r = tool({evil, "-o", dir / "out\x1b[2J/x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
    r = tool({evil});
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b]0;owned\\x07: cannot open"), std::string::npos) << r.err;
}

TEST(Info, SkippedModulesAreReportedUnlessSilent) {
    scratch_dir dir;
    fs::create_directory(dir / "lax");
    fs::copy_file(module_dir + "/EUC-KR%UCS-2LE.so", dir / "lax/EUC-KR%UCS-2LE.so");
    // The copy is a working module apart from this one permission bit, so the bit alone is the
    // reason for skipping it.
    fs::permissions(dir / "lax/EUC-KR%UCS-2LE.so", fs::perms::group_write, fs::perm_options::add);
    fs::create_directory(dir / "bad");
    fs::create_directory(dir / "bad/EUC-KR%UCS-2LE.so"); // not a module: skipped
    // The good directory comes last, so the search has to pass both unusable candidates before it
    // finds a module. The messages are expected in that same order.
    const std::string path = "--module-path=" + dir / "bad" + ":" + dir / "lax" + ":" + module_dir;
    result r = run({path, "-t", "UCS-2LE"}, feed("A"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ucs2("A"));
    EXPECT_EQ(r.err, "icvconv: skipped " + dir / "bad/EUC-KR%UCS-2LE.so" +
                         ": not a regular file\n" + "icvconv: skipped " +
                         dir / "lax/EUC-KR%UCS-2LE.so" + ": group-writable\n");
    r = run({path, "-t", "UCS-2LE", "-s"}, feed("A"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The reverse module: text that has no form in EUC-KR, and input whose
// characters are two bytes wide.
TEST(Reverse, CharactersWithoutAFormUnderEachPolicy) {
    const std::string e_acute("\xE9\x00", 2); // U+00E9, not in EUC-KR; counted by its bytes
    // Eight bytes: 41 00, E9 00, 42 00, 00 AC. The character without a form starts at offset 2,
    // which is byte column 3.
    const std::string in = ucs2("A") + e_acute + ucs2("B") + std::string("\x00\xAC", 2);
    // Unlike illegal input, a character without a form does not stop the conversion: by default it
    // becomes "?", the rest follows and the status is 1. Once a policy is asked for, the status is
    // 0. With -c and --nonid=hex together the second decides for such characters, and both bytes
    // are written out, the zero one too: NI--E9NI--00.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{},
         1,
         "A?B" + ga,
         "(standard input): 1 character of input had no form in EUC-KR and became its "
         "replacement character; the rest was converted (the first: position 2 (line 1, byte "
         "column 3): U+00E9 "
         "'\xC3\xA9' has no form in EUC-KR)\n"},
        {{"-s"}, 1, "A?B" + ga, "1 character of input had no form"}, // it explains the status
        {{"-c"},
         0,
         "AB" + ga,
         "warning: 1 character of input with no form in EUC-KR dropped (the first: position 2 "
         "(line 1, byte column 3): "
         "U+00E9 '\xC3\xA9' has no form in EUC-KR)\n"},
        {{"-c", "-s"}, 0, "AB" + ga, ""},
        {{"--nonid=discard"}, 0, "AB" + ga, ""},
        {{"-t", "EUC-KR//NON_IDENTICAL_DISCARD"}, 0, "AB" + ga, ""},
        {{"-c", "--nonid=hex"}, 0, "ANI--E9NI--00B" + ga, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "UCS-2LE", "-t", "EUC-KR"};
        // A row that begins with its own -t replaces the default target, so the last two
        // arguments, -t and its value, are taken off first.
        if (c.args.size() > 1 && c.args[0] == "-t") args.pop_back(), args.pop_back();
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        result r = tool(args, feed(in));
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << what;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
}

// A lone last byte of a two-byte source: the end-of-input request applies
// each policy to it; nothing stands in for it as if it were ASCII.
TEST(Reverse, OddLastByteUnderEachPolicy) {
    // Five bytes, 41 00 42 00 43: two whole characters and half of a third.
    const std::string in = ucs2("AB") + "C";
    const struct {
        const char *policy;
        int status;
        std::string out;
    } cases[] = {
        {"-c", 0, "AB"},
        {"--replace", 0, "AB?"},
        {"--hex", 0, "ABIL--43"},
        {nullptr, 1, "AB"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "UCS-2LE", "-t", "EUC-KR"};
        // The row without a policy holds a null pointer, from which no string may be made, so
        // nothing is added for it.
        if (c.policy) args.push_back(c.policy);
        // Fed one byte at a time, every character is incomplete for a moment. The policy may act
        // on the last byte alone, once the input has really ended.
        result r = tool(args, feed(in).chunks_of(1));
        EXPECT_EQ(r.status, c.status) << (c.policy ? c.policy : "none") << r.err;
        EXPECT_EQ(r.out, c.out) << (c.policy ? c.policy : "none");
        if (!c.policy) {
            EXPECT_NE(r.err.find("incomplete character or shift sequence at end of buffer"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST(Reverse, SampleRoundTrips) {
    scratch_dir dir;
    result r = tool({"-f", "UCS-2LE", "-t", "EUC-KR", examples + "/sample.ucs-2le"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == read_file(examples + "/sample.euc-kr.txt"));
}

// -f UTF-16 reads the order from the file's mark, big-endian without one,
// and never writes the mark; -t UTF-16 names the two forms instead.
TEST(Marked, Utf16FileWithAMarkConvertsThroughDashFUtf16) {
    const std::string le = read_file(examples + "/sample.ucs-2le");
    std::string be = le;
    // Swapping the bytes of each pair turns the sample into its big-endian form, so all three
    // files below must give the same EUC-KR text.
    for (size_t i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    const std::string euc = read_file(examples + "/sample.euc-kr.txt");
    scratch_dir dir;
    write_file(dir / "le", "\xFF\xFE" + le);
    write_file(dir / "be", "\xFE\xFF" + be);
    write_file(dir / "none", be);
    for (const char *f : {"le", "be", "none"}) {
        const result r = tool({"-f", "UTF-16", "-t", "EUC-KR", dir / f});
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        // An exact match also shows that the mark was taken off and did not go through as a
        // character.
        EXPECT_TRUE(r.out == euc) << f;
    }
    // Each file decides for itself: the order of the first is not the second's.
    const result two = tool({"-f", "UTF-16", "-t", "EUC-KR", dir / "le", dir / "none"});
    // The second file has no mark and is big-endian. If the little-endian order of the first were
    // kept, its units would be read with their bytes swapped.
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(two.out == euc + euc);
    // The first unit only: a later mark does not turn the order.
    write_file(dir / "turned", "\xFF\xFE" + le.substr(0, 2) + "\xFE\xFF" + be.substr(2, 2));
    result r = tool({"-f", "UTF-16", "-t", "EUC-KR", dir / "turned"});
    EXPECT_EQ(r.status, 1);
    // The first mark sets little-endian, so the FE FF at offset 4, after the mark and one
    // character, is read as 0xFFFE and refused. The position counts the two bytes of the mark.
    EXPECT_NE(r.err.find("illegal input sequence at position 4"), std::string::npos) << r.err;

    // The file's contents do not matter here: the target name is refused before anything is
    // written, and the message repeats it as it was typed.
    r = tool({"-f", "EUC-KR", "-t", "utf-16", dir / "le"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("target encoding \"utf-16\" has no byte order: name UTF-16LE or UTF-16BE"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Marked, Utf16FileWithAMarkConvertsToUtf8) {
    const result list = tool({"-l"});
    // The listing is asked first, so a build without this module skips the test instead of failing
    // it.
    if (list.out.find("UTF-16 -> UTF-8\t") == std::string::npos)
        GTEST_SKIP() << "this build has no UTF-16%UTF-8 module";
    scratch_dir dir;
    write_file(dir / "le", "\xFF\xFE" + read_file(examples + "/sample.ucs-2le"));
    const result r = tool({"-f", "UTF-16", "-t", "UTF-8", dir / "le"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == read_file(examples + "/sample.utf-8.txt"));
}

} // namespace
