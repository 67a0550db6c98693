// //TRANSLIT and --nonid=translit through the plug-in built beside the
// modules: what common characters become in EUC-KR and CP949, the counts
// and messages at the end of a file, the plug-in found beside a module
// wherever that is, and refused when others could have changed it.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using namespace cli_test;

namespace {

const std::string em_dash = "\xE2\x80\x94";   // U+2014
const std::string e_acute = "\xC3\xA9";       // U+00E9
const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600

// UTF-8 text in `to` with no policy: the reference for a transliteration,
// written as the characters it should give (the target has each of them).
std::string plain(const std::string &to, const std::string &text) {
    result r = tool({"-f", "UTF-8", "-t", to}, feed(text));
    EXPECT_EQ(r.status, 0) << to << " lacks a character of the expected text: " << r.err;
    return r.out;
}

std::string counts_of(size_t translit, size_t replaced) {
    return std::to_string(translit) + " transliterated, " + std::to_string(replaced) + " replaced";
}

// Each case through both targets; `euckr`/`cp949` are the text expected, as
// UTF-8, and what the counts say of it.
TEST(Translit, CommonCharactersInBothTargets) {
    const struct {
        const char *what;
        std::string in;
        std::string euckr;
        size_t euckr_translit, euckr_replaced;
        std::string cp949;
        size_t cp949_translit, cp949_replaced;
    } cases[] = {
        {"em dash as KS X 1001's long dash", "a" + em_dash + "b",
         "a\xE2\x80\x95"
         "b",
         1, 0,
         "a\xE2\x80\x95"
         "b",
         1, 0},
        {"bullet as the middle dot", "\xE2\x80\xA2 x", "\xC2\xB7 x", 1, 0, "\xC2\xB7 x", 1, 0},
        {"e acute, composed", "caf" + e_acute, "cafe", 1, 0, "cafe", 1, 0},
        {"e and a combining acute", "cafe\xCC\x81", "cafe", 1, 0, "cafe", 1, 0},
        {"no-break space", "1\xC2\xA0km", "1 km", 1, 0, "1 km", 1, 0},
        {"won sign as the full-width one",
         "\xE2\x82\xA9"
         "5",
         "\xEF\xBF\xA6"
         "5",
         1, 0,
         "\xEF\xBF\xA6"
         "5",
         1, 0},
        {"en dash",
         "1\xE2\x80\x93"
         "2",
         "1-2", 1, 0, "1-2", 1, 0},
        {"fi ligature", "\xEF\xAC\x81le", "file", 1, 0, "file", 1, 0},
        {"zero-width space",
         "a\xE2\x80\x8B"
         "b",
         "ab", 1, 0, "ab", 1, 0},
        {"one fifth", "\xE2\x85\x95", "1/5", 1, 0, "1/5", 1, 0},
        {"conjoining kiyeok alone", "\xE1\x84\x80", "\xE3\x84\xB1", 1, 0, "\xE3\x84\xB1", 1, 0},
        {"parenthesized o-hu as its syllables", "\xE3\x88\x9E", "(\xEC\x98\xA4\xED\x9B\x84)", 1, 0,
         "(\xEC\x98\xA4\xED\x9B\x84)", 1, 0},
        {"check mark", "\xE2\x9C\x93", "\xE2\x88\x9A", 1, 0, "\xE2\x88\x9A", 1, 0},
        // Cells of both: never asked of the plug-in.
        {"curly double quotes", "\xE2\x80\x9Cq\xE2\x80\x9D", "\xE2\x80\x9Cq\xE2\x80\x9D", 0, 0,
         "\xE2\x80\x9Cq\xE2\x80\x9D", 0, 0},
        // Nothing to write for these: '?' as without the plug-in.
        {"emoji", "a" + smile, "a?", 0, 1, "a?", 0, 1},
        {"not greater-than, whose stroke cannot go", "\xE2\x89\xAF", "?", 0, 1, "?", 0, 1},
        // A syllable outside KS X 1001: a cell of CP949 only.
        {"syllable gag", "\xEA\xB0\x82", "?", 0, 1, "\xEA\xB0\x82", 0, 0},
    };
    for (const auto &c : cases) {
        for (int t = 0; t < 2; t++) {
            const std::string to = t == 0 ? "EUC-KR" : "CP949";
            const std::string &want = t == 0 ? c.euckr : c.cp949;
            const size_t translit = t == 0 ? c.euckr_translit : c.cp949_translit;
            const size_t replaced = t == 0 ? c.euckr_replaced : c.cp949_replaced;
            // The expected text with '?' where the target has nothing.
            const std::string expected = plain(to, want);
            for (const std::vector<std::string> &way :
                 {std::vector<std::string>{"-t", to + "//TRANSLIT"},
                  std::vector<std::string>{"-t", to, "--nonid=translit"}}) {
                SCOPED_TRACE(std::string(c.what) + " to " + way[1] +
                             (way.size() > 2 ? " " + way[2] : ""));
                std::vector<std::string> args = {"-f", "UTF-8", "--verbose"};
                args.insert(args.end(), way.begin(), way.end());
                result r = tool(args, feed(c.in));
                EXPECT_EQ(r.out, expected);
                EXPECT_EQ(r.status, replaced ? 1 : 0) << r.err;
                // --verbose's line, there only when something had no form.
                const bool counted = r.err.find(counts_of(translit, replaced)) != std::string::npos;
                EXPECT_EQ(counted, translit || replaced) << r.err;
            }
        }
    }
}

// At the end of a file: a warning when everything without a form was
// transliterated (hidden by -s), one line with both counts and status 1
// when some of it still had none.
TEST(Translit, CountsAtTheEndOfEachFile) {
    result r = tool({"-f", "UTF-8", "-t", "EUC-KR//TRANSLIT"}, feed("x" + em_dash + e_acute));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "icvconv: (standard input): warning: 2 characters of input with no form in "
              "EUC-KR transliterated (the first: position 1 (line 1, byte column 2): U+2014 '" +
                  em_dash + "' has no form in EUC-KR)\n");
    r = tool({"-s", "-f", "UTF-8", "-t", "EUC-KR//TRANSLIT"}, feed("x" + em_dash));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string mixed = "x" + em_dash + smile + e_acute + smile;
    for (const char *silent : {"", "-s"}) {
        SCOPED_TRACE(silent);
        std::vector<std::string> args = {"-f", "UTF-8", "-t", "CP949", "--nonid=translit"};
        if (*silent) args.push_back(silent);
        r = tool(args, feed(mixed));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "x\xA1\xAA?e?");
        EXPECT_EQ(r.err, "icvconv: (standard input): 4 characters of input had no form in CP949: "
                         "2 transliterated and 2 became its replacement character; the rest was "
                         "converted (the first: position 1 (line 1, byte column 2): U+2014 '" +
                             em_dash + "' has no form in CP949)\n");
    }

    // Per file: the second file's counts start from nothing.
    scratch_dir dir;
    write_file(dir / "a", em_dash);
    write_file(dir / "b", smile);
    r = tool({"-f", "UTF-8", "-t", "EUC-KR//TRANSLIT", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\xA1\xAA?");
    EXPECT_NE(r.err.find(dir / "a" + ": warning: 1 character of input with no form in EUC-KR "
                                     "transliterated"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir / "b" + ": 1 character of input had no form in EUC-KR and became "
                                     "its replacement character"),
              std::string::npos)
        << r.err;
}

// The module and its plug-in copied to a directory of their own: the
// plug-in is found beside the module there, and not loaded when others
// could have changed it (a world-writable file, or a link to one in a
// world-writable directory); the text then gets '?' as without it.
TEST(Translit, PluginBesideTheModuleAndRefusedWhenOthersCouldWriteIt) {
    const std::string module = "UTF-8%EUC-KR.so", plugin = "icvkit_translit.so";
    const struct {
        const char *what;
        void (*make)(const scratch_dir &dir, const std::string &plugin);
        bool loaded;
    } cases[] = {
        {"a copy beside the module", [](const scratch_dir &, const std::string &) {}, true},
        {"a world-writable plug-in",
         [](const scratch_dir &dir, const std::string &p) { chmod((dir / p).c_str(), 0666); },
         false},
        {"a link into a world-writable directory",
         [](const scratch_dir &dir, const std::string &p) {
             fs::create_directory(dir / "open");
             chmod((dir / "open").c_str(), 0777);
             fs::rename(dir / p, dir / "open/" + p);
             fs::create_symlink(dir / "open/" + p, dir / p);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        chmod(dir.path().c_str(), 0755);
        fs::copy_file(module_dir + "/" + module, dir / module);
        fs::copy_file(module_dir + "/" + plugin, dir / plugin);
        c.make(dir, plugin);
        result r =
            run({"--module-path=" + dir.path().string(), "-f", "UTF-8", "-t", "EUC-KR//TRANSLIT"},
                feed("a" + em_dash + "b"));
        EXPECT_EQ(r.out, c.loaded ? "a\xA1\xAA"
                                    "b"
                                  : "a?b");
        EXPECT_EQ(r.status, c.loaded ? 0 : 1) << r.err;
    }
}

} // namespace
