// --rename: names that are not valid UTF-8 but read whole in the source
// renamed to their UTF-8 form, contents before the directory, a symbolic
// link renamed but never followed, never over an existing name; what a dry
// run prints, what --apply does, and the tree as it is afterwards.

#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace cli_test;

namespace {

// Every path below root, relative, links not followed.
std::vector<std::string> tree(const fs::path &root) {
    std::vector<std::string> paths;
    for (const auto &e : fs::recursive_directory_iterator(root))
        paths.push_back(e.path().lexically_relative(root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

void make_file(const std::string &path) {
    write_file(path, "");
}

// 한 is C7 D1 in CP949, 글 B1 DB; 81 41 (갂) is a cell EUC-KR does not have,
// so the default source reads what EUC-KR files really hold. FF is no lead.
TEST(Rename, DryRunThenApplyOnATree) {
    scratch_dir dir(ICVKIT_TEST_SCRATCH);
    const std::string root = dir / "tree", outside = dir / "outside";
    fs::create_directory(root);
    fs::create_directory(outside);
    make_file(outside + "/\xC7\xD1"); // behind the link: never touched
    fs::create_directory(root + "/d\xC7\xD1");
    make_file(root + "/d\xC7\xD1/f\xB1\xDB");
    make_file(root + "/d\xC7\xD1/utf8 \xED\x95\x9C"); // UTF-8 already: left alone
    make_file(root + "/bad\xFF");                     // neither
    make_file(root + "/e\x1B\xC7\xD1");               // a control character, shown escaped
    make_file(root + "/g\x81\x41");
    make_file(root + "/x\xC7\xD1");
    make_file(root + "/x\xED\x95\x9C"); // what x<C7 D1> would become
    fs::create_directory_symlink(outside, root + "/ln\xC7\xD1");
    const std::vector<std::string> before = tree(dir.path());

    const std::string p = root + "/";
    const std::string listing = "skipped: " + p + "bad\\xff\n" +                              //
                                p + "d\\xc7\\xd1/f\\xb1\\xdb -> " + p + "d\\xc7\\xd1/f글\n" + //
                                p + "d\\xc7\\xd1 -> " + p + "d한\n" +                         //
                                p + "e\\x1b\\xc7\\xd1 -> " + p + "e\\x1b한\n" +               //
                                p + "g\\x81A -> " + p + "g갂\n" +                             //
                                p + "ln\\xc7\\xd1 -> " + p + "ln한\n" +                       //
                                "skipped: " + p + "x\\xc7\\xd1 -> " + p +
                                "x한 (the new name exists)\n";

    result dry = tool({"--rename", "-r", root});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, listing);
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(tree(dir.path()), before);

    result applied = tool({"--rename", "-r", "--apply", root});
    EXPECT_EQ(applied.status, 1);
    EXPECT_EQ(applied.out, listing);
    EXPECT_EQ(applied.err, "");
    const std::vector<std::string> after = {
        "outside",        "outside/\xC7\xD1", "tree",         "tree/bad\xFF", "tree/d한",
        "tree/d한/f글",   "tree/d한/utf8 한", "tree/e\x1B한", "tree/g갂",     "tree/ln한",
        "tree/x\xC7\xD1", "tree/x한",
    };
    EXPECT_EQ(tree(dir.path()), after);
    EXPECT_EQ(fs::read_symlink(root + "/ln한"), fs::path(outside));

    // Nothing is left to do but the two skipped names.
    result again = tool({"--rename", "-r", "--apply", root});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "skipped: " + p + "bad\\xff\nskipped: " + p + "x\\xc7\\xd1 -> " + p +
                             "x한 (the new name exists)\n");
}

TEST(Rename, OnlyTheLastComponentOfAPathAndNoContentsWithoutR) {
    scratch_dir dir(ICVKIT_TEST_SCRATCH);
    const std::string parent = dir / "p\xC7\xD1";
    fs::create_directory(parent);
    fs::create_directory(parent + "/c\xB1\xDB");
    make_file(parent + "/c\xB1\xDB/f\xC7\xD1");
    result r = tool({"--rename", "--apply", parent + "/c\xB1\xDB/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir / "p\\xc7\\xd1/c\\xb1\\xdb -> " + (dir / "p\\xc7\\xd1/c글") + "\n");
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"p\xC7\xD1", "p\xC7\xD1/c글", "p\xC7\xD1/c글/f\xC7\xD1"}));
    // A name that is UTF-8 is left alone silently.
    result quiet = tool({"--rename", "--apply", parent + "/c글"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// Where the file system refuses a rename that cannot replace, the name is
// skipped: never a look for the new name and a plain rename after it.
TEST(Rename, AFileSystemWithoutNoReplaceSkipsTheName) {
    scratch_dir dir(ICVKIT_TEST_SCRATCH);
    make_file(dir / "\xC7\xD1");
    const char *asan = std::getenv("ASAN_OPTIONS");
    result r = tool({"--rename", "--apply", dir / "\xC7\xD1"},
                    run_options()
                        .with_env(std::string("LD_PRELOAD=") + ICVKIT_TEST_NO_NOREPLACE)
                        // The preloaded library comes before a sanitizer's runtime.
                        .with_env(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                  ":verify_asan_link_order=0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "skipped: " + (dir / "\\xc7\\xd1") + " -> " + (dir / "한") +
                         " (the file system cannot rename without replacing)\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"\xC7\xD1"});
}

TEST(Rename, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--rename"},
        {"--apply", "x"},
        {"-r", "x"},
        {"--rename", "-o", "out", "x"},
        {"--rename", "-c", "x"},
        {"--rename", "-f", "UTF-8,CP949", "x"},
        {"--rename", "-f", "auto", "x"},
    };
    for (const auto &args : cases) {
        result r = tool(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("try 'icvconv --help'"), std::string::npos) << r.err;
    }
}

} // namespace
