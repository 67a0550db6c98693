// The host layer's C interface: names, suffixes, module search, loading and
// forwarding, one-shot conversion, listing.

#include "host_support.h"

#include "icvkit/icv_module.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host_test {
// Both are declared extern in host_support.h and defined once here. The opendir and dlopen below
// add to `calls` only while `counting` is true, so a test resets `calls`, turns counting on around
// the calls it measures, and turns it off before it checks the numbers.
fs_calls calls;
bool counting = false;
} // namespace host_test

using namespace host_test;

// The host layer reaches the file system only through opendir (module
// lookup) and dlopen (loading); these count the calls and pass them on.
extern "C" DIR *opendir(const char *name) {
    using fn = DIR *(*)(const char *);
    // RTLD_NEXT asks for the next definition after this object in the loader's search order, which
    // is the C library's. Calling opendir by name here would come straight back into this
    // function. The static keeps the pointer, so the lookup happens on the first call only.
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "opendir"));
    if (counting) ++calls.opendirs;
    return real(name);
}

// Defined in the test program, which the dynamic loader searches before the shared libraries, so
// calls made from those libraries bind to this definition as well.
extern "C" void *dlopen(const char *file, int mode) {
    using fn = void *(*)(const char *, int);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "dlopen"));
    // The helpers loaded() and log_of() call dlopen too and so pass through here. Used while
    // counting is on, they would be added to the host layer's own loads.
    if (counting) ++calls.dlopens;
    return real(file, mode);
}

namespace {

const std::string real_module = ICVKIT_TEST_MODULE;
// The directory that holds the real module. Tests set it as the explicit search path when they
// need true conversions; tests about searching or loading copy single modules into scratch
// directories instead.
const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();
const std::string fake_module = ICVKIT_TEST_FAKE_MODULE;
const std::string fake_partial = ICVKIT_TEST_FAKE_PARTIAL;
// Must equal FAKE_FAIL_FLAGS in fake_module.c. It is not zero, so an open with it goes to
// _icv_open_attr, where the fake's fake_open compares the whole word and fails with ENOMEM.
constexpr int fake_fail_flags = 0x40000000;

// Mirrors the struct of the same name in fake_module.c. log_of casts the address dlsym finds to
// this type, and nothing checks the match, so fields must keep the same order and types in both
// places.
struct fake_log {
    // The handle of the last open that succeeded; a failed open leaves it and open_flags as they
    // were.
    void *opened;
    void *iconv_cd;
    void *ctl_cd;
    void *closed_cd;
    // Set before the fake looks at the request, so a request it then refuses with ENOTSUP is
    // logged too.
    int ctl_request;
    void *ctl_arg;
    int open_flags;
    // This and opens_attr are raised before the fake tries to open, so failed opens count as well.
    // They start at zero each time the module is loaded afresh.
    int opens_plain;
    int opens_attr;
};

// The log of the fake module copy at `path`, which must be loaded.
fake_log *log_of(const std::string &path) {
    // RTLD_NOLOAD gives a handle only when the object is already in memory, so a copy that is not
    // loaded yields null instead of being loaded with an empty log.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto *log = static_cast<fake_log *>(dlsym(h, "fake_log"));
    // The dlopen above took a reference even with RTLD_NOLOAD. Without this dlclose the module
    // would stay loaded after icvkit_close, and later checks that it is gone would fail. The
    // returned pointer lives only as long as an open converter keeps the module in memory.
    dlclose(h);
    return log;
}

using HostOpen = host_env;

TEST_F(HostOpen, ConvertsThroughTheModuleAndCloses) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    icvkit_t cd = icvkit_open("UCS-2LE", "EUC-KR", 0);
    ASSERT_NE(cd, ICVKIT_INVALID) << icvkit_last_error();
    // EUC-KR B0 A1 is U+AC00, so the input gives 41 00 00 AC in little-endian order. The length 4
    // is passed because the expected bytes hold NULs, at which a plain string literal would end.
    EXPECT_EQ(convert_all(cd, "A\xB0\xA1"), std::string("A\0\x00\xAC", 4));
    // Starts at -1 so that the 0 checked below must have been written through the pointer.
    int flags = -1;
    EXPECT_EQ(icvkit_iconvctl(cd, CTL_GET_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(icvkit_close(cd), 0);
}

TEST_F(HostOpen, NamesMatchThroughAliasesWithoutRegardToCase) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    const char *pairs[][2] = {
        {"euc-kr", "ucs-2le"},  {"EUCKR", "UCS2LE"},  {"euc_kr", "UCS-2-LE"},
        {"csEUCKR", "ucs_2le"}, {"Euc-Kr", "Ucs2le"},
    };
    for (auto &p : pairs) {
        // Each pair is written source first, while icvkit_open takes the target first, hence p[1]
        // before p[0].
        icvkit_t cd = icvkit_open(p[1], p[0], 0);
        ASSERT_NE(cd, ICVKIT_INVALID) << p[0] << " -> " << p[1] << ": " << icvkit_last_error();
        EXPECT_EQ(convert_all(cd, "\xB0\xA1"), std::string("\x00\xAC", 2));
        icvkit_close(cd);
    }
    char buf[ICVKIT_NAME_MAX + 1];
    const char *canon[][2] = {{"eUcKr", "EUC-KR"}, {"ucs-2-le", "UCS-2LE"}, {"UTF-8", "UTF-8"}};
    for (auto &c : canon) {
        ASSERT_EQ(icvkit_canonical_name(c[0], buf, sizeof buf), 0) << c[0];
        EXPECT_STREQ(buf, c[1]);
    }
    // The room must fit the canonical name, not the spelling passed in. "EUCKR" and its NUL would
    // fit in 6 bytes, but "EUC-KR" needs 7, so the call fails with ERANGE.
    EXPECT_EQ(icvkit_canonical_name("EUCKR", buf, 6), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(HostOpen, AliasesOfEveryEncodingAndNamesWithoutAByteOrder) {
    char buf[ICVKIT_NAME_MAX + 1];
    const char *canon[][2] = {
        {"uhc", "CP949"},         {"Windows-949", "CP949"},
        {"MS949", "CP949"},       {"ks_c_5601-1987", "CP949"},
        {"utf8", "UTF-8"},        {"UTF16LE", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"}, {"ucs2be", "UCS-2BE"},
        {"CSEUCKR", "EUC-KR"},
    };
    for (auto &c : canon) {
        ASSERT_EQ(icvkit_canonical_name(c[0], buf, sizeof buf), 0) << c[0];
        EXPECT_STREQ(buf, c[1]) << c[0];
    }
    // A target name that leaves the byte order open is refused, naming both
    // forms; as a source it reads the order from a mark.
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    for (const char *source : {"UTF-16", "utf32", "UCS-2"}) {
        icvkit_t cd = icvkit_open("EUC-KR", source, 0);
        EXPECT_NE(cd, ICVKIT_INVALID) << source << ": " << icvkit_last_error();
        // The check above does not end the test on failure, so the loop still reaches the other
        // sources; the guard keeps an invalid handle from being closed.
        if (cd != ICVKIT_INVALID) icvkit_close(cd);
    }
    const char *open_order[][3] = {{"UTF-16", "EUC-KR", "UTF-16LE or UTF-16BE"},
                                   {"ucs-2", "EUC-KR", "UCS-2LE or UCS-2BE"},
                                   {"UTF_32", "CP949", "UTF-32LE or UTF-32BE"}};
    for (auto &o : open_order) {
        EXPECT_EQ(icvkit_open(o[0], o[1], 0), ICVKIT_INVALID);
        EXPECT_EQ(errno, EINVAL);
        // o[2] holds both names with a fixed byte order. The message must contain that exact
        // phrase, so that the caller learns what to write instead.
        EXPECT_NE(std::string(icvkit_last_error()).find(o[2]), std::string::npos)
            << icvkit_last_error();
    }
}

TEST_F(HostOpen, NamesTableIsConsistent) {
    // Every spelling names exactly its own entry, whatever the case.
    std::set<std::string> spellings;
    size_t n = 0;
    // The table is walked by index until icvkit_encoding_at returns null, which leaves n as the
    // number of entries. Each alias list ends with a null pointer.
    for (const icvkit_encoding *e; (e = icvkit_encoding_at(n)); ++n) {
        std::vector<std::string> all = {e->name};
        for (const char *const *a = e->aliases; *a; ++a)
            all.push_back(*a);
        // Takes each name by value because the loop body lowers it in place for the second lookup.
        for (std::string name : all) {
            // The set is case-sensitive, so "Abc" in one entry and "abc" in another would both go
            // in. The lookups below catch that clash: the lowered name can find only one of the
            // two entries, and the check fails for the other.
            EXPECT_TRUE(spellings.insert(name).second) << name << " is in the table twice";
            EXPECT_EQ(icvkit_find_encoding(name.c_str()), e) << name;
            for (char &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(icvkit_find_encoding(name.c_str()), e) << name;
        }
    }
    // Keeps the test from passing on an empty table, where the loop above would check nothing.
    EXPECT_GE(n, 2u);
    EXPECT_EQ(icvkit_find_encoding("NO-SUCH-CODE"), nullptr);
    for (unsigned role : {ICVKIT_ROLE_DEFAULT_FROM, ICVKIT_ROLE_DEFAULT_TO}) {
        const char *name = icvkit_default_encoding(role);
        ASSERT_NE(name, nullptr) << role;
        // roles is a set of bits; the entry found by the default's name must carry the very bit
        // that was asked for.
        EXPECT_NE(icvkit_find_encoding(name)->roles & role, 0u);
    }
}

TEST_F(HostOpen, SplitTocodeGivesTheNameAndTheSuffixFlags) {
    // Room for 15 characters and the NUL. The name of 17 letters at the end does not fit and must
    // give ERANGE, not a shortened name.
    char name[16];
    int flags = -1;
    ASSERT_EQ(icvkit_split_tocode("abc//TRANSLIT,IGNORE", name, sizeof name, &flags), 0);
    EXPECT_STREQ(name, "abc");
    // With TRANSLIT chosen, IGNORE adds only the discard of illegal input. On its own, as in the
    // next call, it sets the discard of non-identical characters as well.
    EXPECT_EQ(flags, CVF_NONID_TRANSLIT | CVF_ILLEGAL_DISCARD);
    ASSERT_EQ(icvkit_split_tocode("abc//IGNORE", name, sizeof name, &flags), 0);
    EXPECT_EQ(flags, CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD);
    EXPECT_EQ(icvkit_split_tocode("abc//NOPE", name, sizeof name, &flags), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icvkit_split_tocode("abcdefghijklmnopq", name, sizeof name, &flags), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(HostOpen, SuffixesAddTheirFlags) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // Each row gives the target with its suffixes, the flags passed to icvkit_open, and the flags
    // the module must report. In the IGNORE row with CVF_NONID_HEX the caller has already chosen a
    // way for non-identical characters, so only CVF_ILLEGAL_DISCARD is added. CVF_ILLEGAL_HEX is
    // no such choice, so there both discards are added beside it. The last row shows that a flags
    // word without a suffix arrives unchanged.
    struct {
        const char *to;
        int flags;
        int expect;
    } cases[] = {
        // //IGNORE drops both kinds, unless another way is chosen for
        // characters the target cannot hold.
        {"UCS-2LE//IGNORE", 0, CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD},
        {"UCS-2LE//NON_IDENTICAL_DISCARD", 0, CVF_NONID_DISCARD},
        {"UCS-2LE//TRANSLIT", 0, CVF_NONID_TRANSLIT},
        {"ucs2le//translit//ignore", 0, CVF_NONID_TRANSLIT | CVF_ILLEGAL_DISCARD},
        {"UCS-2LE//IGNORE,NON_IDENTICAL_DISCARD", 0, CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD},
        {"UCS-2LE//", 0, 0},
        {"UCS-2LE//IGNORE", CVF_ILLEGAL_HEX,
         CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_HEX | CVF_NONID_DISCARD},
        {"UCS-2LE//IGNORE", CVF_NONID_HEX, CVF_ILLEGAL_DISCARD | CVF_NONID_HEX},
        {"UCS-2LE", 0x12345, 0x12345},
    };
    for (auto &c : cases) {
        icvkit_t cd = icvkit_open(c.to, "EUC-KR", c.flags);
        ASSERT_NE(cd, ICVKIT_INVALID) << c.to << ": " << icvkit_last_error();
        int flags = -1;
        EXPECT_EQ(icvkit_iconvctl(cd, CTL_GET_FLAGS, &flags), 0);
        EXPECT_EQ(flags, c.expect) << c.to;
        icvkit_close(cd);
    }
    // The flag does its work: the illegal 80 is dropped.
    icvkit_t cd = icvkit_open("UCS-2LE//IGNORE", "EUC-KR", 0);
    ASSERT_NE(cd, ICVKIT_INVALID);
    // 80 begins no EUC-KR character. With it dropped, a and z remain as 61 00 7A 00.
    EXPECT_EQ(convert_all(cd, "a\x80z"), std::string("a\0z\0", 4));
    icvkit_close(cd);
}

TEST_F(HostOpen, UnknownSuffixesAreRefused) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // The check after the loop reads the message of the last open, so the target ending in
    // "IGNORE;" has to stay last in this list.
    for (const char *to :
         {"UCS-2LE//BOGUS", "UCS-2LE/IGNORE", "UCS-2LE//IGNORE/", "UCS-2LE//IGNORE;"}) {
        errno = 0;
        EXPECT_EQ(icvkit_open(to, "EUC-KR", 0), ICVKIT_INVALID) << to;
        EXPECT_EQ(errno, EINVAL) << to;
    }
    EXPECT_NE(std::strstr(icvkit_last_error(), "IGNORE;"), nullptr) << icvkit_last_error();
}

using HostNames = host_env;

TEST_F(HostNames, HostileNamesAreRefusedWithoutTouchingTheFileSystem) {
    scratch_dir dir;
    // A module that "../x" would reach from the module directory if the
    // name were taken as a path.
    fs::create_directory(dir.path() / "mods");
    dir.copy(fake_module, "x%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path((dir.str() + "/mods").c_str()), 0);

    // One character over the limit of 64; the end of this test uses exactly 64 to check the other
    // side of it.
    const std::string long65(65, 'A');
    const std::string hostile[] = {"../x", "a/b", "", long65, "x%y", "a b", "/etc/passwd", "a\nb"};
    for (const std::string &name : hostile) {
        // Each name is tried as source and as target, through both icvkit_open and
        // icvkit_iconvstr, since either argument would become part of a module's file name.
        for (bool as_source : {true, false}) {
            calls = {};
            counting = true;
            errno = 0;
            icvkit_t cd = as_source ? icvkit_open("UCS-2LE", name.c_str(), 0)
                                    : icvkit_open(name.c_str(), "EUC-KR", 0);
            // Saved at once, because the icvkit_iconvstr call below may set errno again before the
            // checks read it.
            int err = errno;
            char out[8];
            size_t srcleft = 1, dstleft = sizeof out;
            size_t r =
                as_source
                    ? icvkit_iconvstr("UCS-2LE", name.c_str(), "A", &srcleft, out, &dstleft, 0)
                    : icvkit_iconvstr(name.c_str(), "EUC-KR", "A", &srcleft, out, &dstleft, 0);
            // Turned off before the checks, so the two counts cover just the open and the one-shot
            // call.
            counting = false;
            EXPECT_EQ(cd, ICVKIT_INVALID) << "\"" << name << "\"";
            EXPECT_EQ(err, EINVAL) << "\"" << name << "\"";
            EXPECT_EQ(r, ICV_FAILURE);
            EXPECT_EQ(calls.opendirs, 0) << "\"" << name << "\"";
            EXPECT_EQ(calls.dlopens, 0) << "\"" << name << "\"";
            EXPECT_STRNE(icvkit_last_error(), "");
        }
    }
    // 64 characters is still a name: it is looked up, and found nowhere.
    calls = {};
    counting = true;
    EXPECT_EQ(icvkit_open("UCS-2LE", std::string(64, 'A').c_str(), 0), ICVKIT_INVALID);
    counting = false;
    EXPECT_EQ(errno, EINVAL);
    // Also shows that the counter does see the host layer's lookups; without this, the zeros in
    // the loop above could come from an opendir that was never intercepted.
    EXPECT_GT(calls.opendirs, 0);
    EXPECT_NE(std::strstr(icvkit_last_error(), "no module"), nullptr) << icvkit_last_error();
}

TEST_F(HostNames, MessagesSayWhatIsWrong) {
    struct {
        const char *from;
        const char *expect;
    } cases[] = {
        {"../x", "invalid source encoding name \"../x\""},
        {"", "empty source encoding name"},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "longer than 64 characters"},
        // Control characters are shown, never passed to a terminal.
        {"a\x1b[2Jb\n", "invalid source encoding name \"a\\x1b[2Jb\\x0a\""},
    };
    // The expected texts are fragments that must appear somewhere in the message. In the last case
    // the escape byte 1B and the newline 0A come out as the four characters \x1b and \x0a, so the
    // message stays on one line, while the printable "[2J" between them is kept.
    for (auto &c : cases) {
        EXPECT_EQ(icvkit_open("UCS-2LE", c.from, 0), ICVKIT_INVALID);
        EXPECT_NE(std::strstr(icvkit_last_error(), c.expect), nullptr) << icvkit_last_error();
    }
}

using HostSearch = host_env;

TEST_F(HostSearch, UnknownPairFailsNamingTheDirectoriesSearched) {
    // Every pair of the table has a module: a directory without this one.
    scratch_dir empty;
    // An explicit path goes in front of the default directory and does not replace it, as the last
    // check shows. The open therefore fails only if the default directory has no module for this
    // pair either.
    ASSERT_EQ(icvkit_set_module_path(empty.str().c_str()), 0);
    errno = 0;
    EXPECT_EQ(icvkit_open("UCS-2LE", "UTF-8", 0), ICVKIT_INVALID);
    EXPECT_EQ(errno, EINVAL);
    std::string why = icvkit_last_error();
    // The message names the file that was looked for, source first, then a percent sign and the
    // target, although icvkit_open takes the target first.
    EXPECT_NE(why.find("UTF-8%UCS-2LE.so"), std::string::npos) << why;
    EXPECT_NE(why.find(std::string(icvkit_module_search_path())), std::string::npos) << why;
    EXPECT_EQ(std::string(icvkit_module_search_path()),
              empty.str() + ":" + icvkit_default_module_dir());
}

TEST_F(HostSearch, ExplicitDirsComeFirstThenTheEnvironment) {
    // Both directories offer the same pair, and which() tells them apart by converting "A": the
    // fake writes the single byte Z, the real module 41 00.
    scratch_dir fake, real;
    fake.copy(fake_module, "EUC-KR%UCS-2LE.so");
    real.copy(real_module, "EUC-KR%UCS-2LE.so");

    setenv("ICVKIT_MODULE_PATH", fake.str().c_str(), 1);
    EXPECT_EQ(which(), "fake");
    setenv("ICVKIT_MODULE_PATH", (real.str() + ":" + fake.str()).c_str(), 1);
    EXPECT_EQ(which(), "real");
    // Empty elements at the start, middle and end, and a directory that does not exist, must not
    // stop the search before it reaches the fake.
    setenv("ICVKIT_MODULE_PATH", (":/no/such/dir::" + fake.str() + ":").c_str(), 1);
    EXPECT_EQ(which(), "fake");

    ASSERT_EQ(icvkit_set_module_path(real.str().c_str()), 0);
    EXPECT_EQ(which(), "real"); // explicit before the environment's fake
    // The environment still names the fake's directory, but the explicit list decides: within it
    // the first directory with the pair wins, now the fake's.
    ASSERT_EQ(icvkit_set_module_path((fake.str() + ":" + real.str()).c_str()), 0);
    EXPECT_EQ(which(), "fake");
}

TEST_F(HostSearch, InstallLocationIsFoundFromTheHostLibrary) {
    Dl_info info{};
    // dladdr gives the file that holds icvkit_open. The default module directory must be that
    // file's directory joined with a fixed relative path, so it follows the library when the
    // installed tree is moved.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&icvkit_open), &info), 0);
    fs::path lib = fs::canonical(fs::path(info.dli_fname).parent_path());
    EXPECT_EQ(fs::path(icvkit_default_module_dir()), lib / ICVKIT_TEST_MODULE_FROM_LIBDIR);
    // The fixture has cleared the explicit path, the tree's directory and the environment
    // variable, so the default directory is the whole search path.
    EXPECT_EQ(std::string(icvkit_module_search_path()), icvkit_default_module_dir());
}

// A build tree's tool names the tree's module directory: searched last, in
// the installed directory's place, and gone again when cleared.
TEST_F(HostSearch, TheTreesModuleDirTakesTheInstalledOnesPlace) {
    scratch_dir fake, real;
    fake.copy(fake_module, "EUC-KR%UCS-2LE.so");
    real.copy(real_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_tree_module_dir(real.str().c_str()), 0);
    EXPECT_EQ(std::string(icvkit_module_search_path()), real.str());
    EXPECT_EQ(which(), "real");
    setenv("ICVKIT_MODULE_PATH", fake.str().c_str(), 1);
    // This directory need not exist: it takes its place in the reported path, and the search goes
    // on past it to the environment's.
    ASSERT_EQ(icvkit_set_module_path("/explicit"), 0);
    EXPECT_EQ(std::string(icvkit_module_search_path()),
              "/explicit:" + fake.str() + ":" + real.str());
    EXPECT_EQ(which(), "fake"); // the environment before the tree
    unsetenv("ICVKIT_MODULE_PATH");
    ASSERT_EQ(icvkit_set_tree_module_dir(nullptr), 0);
    EXPECT_EQ(std::string(icvkit_module_search_path()),
              std::string("/explicit:") + icvkit_default_module_dir());
}

// What may be loaded: a module runs with the rights of whoever loads it.
TEST_F(HostSearch, OnlyRegularFilesNobodyElseCouldWriteAreLoaded) {
    scratch_dir first, second;
    second.copy(real_module, "EUC-KR%UCS-2LE.so");
    // Searched before the good copy in `second`. If the host layer accepted this candidate in one
    // of the cases with a regular file, which() would answer "fake" and not "real".
    const std::string candidate = first.str() + "/EUC-KR%UCS-2LE.so";
    const struct {
        const char *what;
        std::function<void()> make; // makes the candidate in `first`
        const char *note;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(candidate.c_str(), 0644), 0); }, "not a regular file"},
        {"a directory", [&] { fs::create_directory(candidate); }, "not a regular file"},
        {"a world-writable file",
         [&] {
             first.copy(fake_module, "EUC-KR%UCS-2LE.so");
             // chmod sets the exact mode whatever the umask. 0646 lets others write but not the
             // group, and 0664 below the reverse, so each case has one reason for refusal.
             chmod(candidate.c_str(), 0646);
         },
         "world-writable"},
        {"a group-writable file",
         [&] {
             first.copy(fake_module, "EUC-KR%UCS-2LE.so");
             chmod(candidate.c_str(), 0664);
         },
         "group-writable"},
        {"in a world-writable directory",
         [&] {
             first.copy(fake_module, "EUC-KR%UCS-2LE.so");
             // Here it is the directory's mode that must rule the module out: whoever can write to
             // the directory can replace the file in it.
             chmod(first.str().c_str(), 0777);
         },
         "in a world-writable directory"},
    };
    ASSERT_EQ(icvkit_set_module_path((first.str() + ":" + second.str()).c_str()), 0);
    for (const auto &c : cases) {
        // Clears what the case before left, which may be a directory, and restores the mode of
        // `first`, so that a case does not inherit another's reason for refusal.
        fs::remove_all(candidate);
        chmod(first.str().c_str(), 0700);
        c.make();
        EXPECT_EQ(which(), "real") << c.what;
        // Compared whole, not searched: the notes must hold the one line for this case, with
        // nothing left over from the opens before it.
        EXPECT_EQ(std::string(icvkit_notes()), "skipped " + candidate + ": " + c.note + "\n")
            << c.what;
        // Listing passes it over the same way.
        EXPECT_EQ(listed_paths(), std::vector<std::string>{second.str() + "/EUC-KR%UCS-2LE.so"})
            << c.what;
    }

    // Refused everywhere: the failure says why.
    fs::remove(second.path() / "EUC-KR%UCS-2LE.so");
    // Relies on the state the last case leaves: the fake is still in `first`, which is still
    // world-writable, and the good copy has just been removed. If cases are added, the one with
    // the world-writable directory must stay last, or the text expected below must change.
    EXPECT_EQ(icvkit_open("UCS-2LE", "EUC-KR", 0), ICVKIT_INVALID);
    EXPECT_NE(std::strstr(icvkit_last_error(), "in a world-writable directory"), nullptr)
        << icvkit_last_error();
}

TEST_F(HostSearch, ModuleOwnedByAnotherUserIsRefused) {
    // Only a privileged process can give a file away with chown, so the test is skipped for other
    // users, and also where there is no user to give it to.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a module to another user";
    const struct passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    scratch_dir first, second;
    std::string theirs = first.copy(fake_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(chown(theirs.c_str(), pw->pw_uid, pw->pw_gid), 0);
    second.copy(real_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path((first.str() + ":" + second.str()).c_str()), 0);
    EXPECT_EQ(which(), "real");
    EXPECT_EQ(std::string(icvkit_notes()),
              "skipped " + theirs + ": owned by neither root nor the real user\n");
}

TEST_F(HostSearch, FileNamesMatchThroughAliasesAndTheExactSpellingWins) {
    scratch_dir dir;
    dir.copy(fake_module, "euckr%ucs2le.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    EXPECT_EQ(which("UCS-2LE"), "fake");
    dir.copy(real_module, "EUC-KR%UCS-2LE.so");
    // The target is asked for as "ucs2le", just as the first file spells it, yet the real module
    // wins. The spelling that is preferred is the canonical one, not the one the caller typed.
    EXPECT_EQ(which("ucs2le"), "real");
}

TEST_F(HostSearch, ModuleWithoutEveryEntryPointIsRefusedAndUnloaded) {
    scratch_dir dir;
    std::string path = dir.copy(fake_partial, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    errno = 0;
    EXPECT_EQ(icvkit_open("UCS-2LE", "EUC-KR", 0), ICVKIT_INVALID);
    EXPECT_EQ(errno, EINVAL);
    // This build of the fake leaves out _icv_iconvstr, and the message must name the missing entry
    // point. The symbol can be looked up only once the module is loaded, so the refusal has to
    // drop that load again, as the next check shows.
    EXPECT_NE(std::strstr(icvkit_last_error(), "_icv_iconvstr"), nullptr) << icvkit_last_error();
    EXPECT_FALSE(loaded(path));
}

TEST_F(HostSearch, FileThatIsNoLibraryIsRefused) {
    scratch_dir dir;
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the open below looks at it.
    std::ofstream(dir.path() / "EUC-KR%UCS-2LE.so") << "not a shared object\n";
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    errno = 0;
    EXPECT_EQ(icvkit_open("UCS-2LE", "EUC-KR", 0), ICVKIT_INVALID);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(std::strstr(icvkit_last_error(), "cannot load module"), nullptr)
        << icvkit_last_error();
}

using HostLoad = host_env;

TEST_F(HostLoad, EachOpenHoldsItsOwnReference) {
    scratch_dir dir;
    // Run with both modules, so that the unloading holds for the real one as well as for the small
    // fake. The copy is removed after each round.
    for (const std::string &source : {fake_module, real_module}) {
        std::string path = dir.copy(source, "EUC-KR%UCS-2LE.so");
        ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
        // Sets the baseline: if an earlier test had left the module loaded, the checks after the
        // closes would say nothing about these two opens.
        ASSERT_FALSE(loaded(path));
        icvkit_t a = icvkit_open("UCS-2LE", "EUC-KR", 0);
        icvkit_t b = icvkit_open("UCS-2LE", "EUC-KR", 0);
        ASSERT_NE(a, ICVKIT_INVALID);
        ASSERT_NE(b, ICVKIT_INVALID);
        EXPECT_TRUE(loaded(path));
        EXPECT_EQ(icvkit_close(a), 0);
        EXPECT_TRUE(loaded(path)) << "the second open's reference must keep it " << source;
        EXPECT_EQ(icvkit_close(b), 0);
        EXPECT_FALSE(loaded(path)) << source;
        fs::remove(path);
    }
}

TEST_F(HostLoad, FailedOpenLeavesNothingLoaded) {
    scratch_dir dir;
    std::string path = dir.copy(fake_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    errno = 0;
    // The module has been loaded by the time its open fails, so the host layer must unload it and
    // still hand back the errno the module set.
    EXPECT_EQ(icvkit_open("UCS-2LE", "EUC-KR", fake_fail_flags), ICVKIT_INVALID);
    EXPECT_EQ(errno, ENOMEM); // the module's own errno comes through
    EXPECT_FALSE(loaded(path));
}

TEST_F(HostLoad, CallsReachTheModuleWithItsOwnHandle) {
    scratch_dir dir;
    std::string path = dir.copy(fake_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);

    icvkit_t cd = icvkit_open("UCS-2LE", "EUC-KR", 0);
    ASSERT_NE(cd, ICVKIT_INVALID);
    fake_log *log = log_of(path);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->opens_plain, 1); // no flags: the plain open
    EXPECT_EQ(log->opens_attr, 0);
    // The pointer the fake returned from its open, kept to compare with the handle each later call
    // receives. The fake frees it on close, so it must not be followed after that.
    void *module_cd = log->opened;

    EXPECT_EQ(convert_all(cd, "abc"), "ZZZ");
    EXPECT_EQ(log->iconv_cd, module_cd);
    int arg = 0x0800;
    EXPECT_EQ(icvkit_iconvctl(cd, CTL_SET_FLAGS, &arg), 0);
    EXPECT_EQ(log->ctl_cd, module_cd);
    EXPECT_EQ(log->ctl_request, CTL_SET_FLAGS);
    // The caller's own pointer has to arrive, not the address of a copy, since a request such as
    // CTL_GET_FLAGS writes its answer through it.
    EXPECT_EQ(log->ctl_arg, &arg);
    errno = 0;
    // A request number the fake does not know. The host layer passes it on instead of judging it,
    // so it appears in the log and the module's ENOTSUP reaches the caller.
    EXPECT_EQ(icvkit_iconvctl(cd, 99, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(log->ctl_request, 99);
    EXPECT_EQ(icvkit_close(cd), 0);
    EXPECT_FALSE(loaded(path));

    // With flags (also from a suffix) the open goes through _icv_open_attr.
    cd = icvkit_open("UCS-2LE//TRANSLIT", "EUC-KR", CVF_ILLEGAL_REPLACE);
    ASSERT_NE(cd, ICVKIT_INVALID);
    // Looked up again because the close above unloaded the module and the old pointer went with
    // it. The new load starts with a zeroed log, so opens_attr is 1 for this single open.
    log = log_of(path);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->opens_attr, 1);
    EXPECT_EQ(log->open_flags, CVF_ILLEGAL_REPLACE | CVF_NONID_TRANSLIT);
    icvkit_close(cd);
}

TEST_F(HostLoad, EndOfInputAppliesThePolicyToAnIncompleteLastCharacter) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    // The input is 41 B0, where B0 is the first byte of a two-byte character that never ends.
    // Replacing gives a question mark, and the hex form gives "IL--B0", so that output is 7
    // characters or 14 bytes. Discarding leaves just the A. That expected hex text is split into
    // two literals because \0 followed by the digit 0 would be read as one octal escape.
    const struct {
        int flags;
        size_t rc;
        int err;
        std::string out;
    } cases[] = {
        {CVF_ILLEGAL_REPLACE, 0, 0, std::string("A\0?\0", 4)},
        {CVF_ILLEGAL_HEX, 0, 0,
         std::string("A\0I\0L\0-\0-\0B\0"
                     "0\0",
                     14)},
        {CVF_ILLEGAL_DISCARD, 0, 0, std::string("A\0", 2)},
        {0, ICV_FAILURE, EINVAL, std::string("A\0", 2)}, // no policy: still not converted
    };
    for (const auto &c : cases) {
        icvkit_t cd = icvkit_open("UCS-2LE", "EUC-KR", c.flags);
        ASSERT_NE(cd, ICVKIT_INVALID);
        std::string out(32, '\0');
        const char *in = "A\xB0";
        size_t inleft = 2, outleft = out.size();
        char *op = out.data();
        errno = 0;
        EXPECT_EQ(icvkit_iconv_end(cd, &in, &inleft, &op, &outleft), c.rc) << c.flags;
        EXPECT_EQ(errno, c.err) << c.flags; // not the one of turning the request off
        out.resize(out.size() - outleft);
        EXPECT_EQ(out, c.out) << c.flags;
        // The request held for that call only.
        in = "\xB0";
        inleft = 1;
        outleft = 8;
        char more[8];
        op = more;
        // The same lone B0 in an ordinary call must be reported as incomplete and left unread,
        // even with a policy set, because more input could still follow. Were the end request
        // still on, the policies would consume it.
        EXPECT_EQ(icvkit_iconv(cd, &in, &inleft, &op, &outleft), ICV_FAILURE) << c.flags;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(inleft, 1u);
        icvkit_close(cd);
    }

    // A module without the request converts as an ordinary call.
    scratch_dir dir;
    std::string path = dir.copy(fake_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    icvkit_t cd = icvkit_open("UCS-2LE", "EUC-KR", 0);
    ASSERT_NE(cd, ICVKIT_INVALID);
    char out[4];
    const char *in = "ab";
    size_t inleft = 2, outleft = sizeof out;
    char *op = out;
    // The fake refuses CTL_SET_END with ENOTSUP, and that refusal must not fail the conversion.
    // The log afterwards shows that the request was tried and that no other control request
    // followed it.
    EXPECT_EQ(icvkit_iconv_end(cd, &in, &inleft, &op, &outleft), 0u);
    EXPECT_EQ(std::string(out, sizeof out - outleft), "ZZ");
    EXPECT_EQ(log_of(path)->ctl_request, CTL_SET_END);
    icvkit_close(cd);
}

TEST_F(HostLoad, BadHandlesFailWithEbadf) {
    // A null handle and the failed-open value are both refused. The other pointers are null as
    // well, so the handle has to be checked before they are used. errno is cleared before each
    // call so that an EBADF left by the one before cannot satisfy the check.
    for (icvkit_t cd : {static_cast<icvkit_t>(nullptr), ICVKIT_INVALID}) {
        errno = 0;
        EXPECT_EQ(icvkit_close(cd), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr), ICV_FAILURE);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icvkit_iconv_end(cd, nullptr, nullptr, nullptr, nullptr), ICV_FAILURE);
        EXPECT_EQ(errno, EBADF);
        int arg = 0;
        errno = 0;
        EXPECT_EQ(icvkit_iconvctl(cd, CTL_GET_FLAGS, &arg), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

using HostIconvstr = host_env;

TEST_F(HostIconvstr, ConvertsOneStringAndReleasesTheModule) {
    scratch_dir dir;
    std::string path = dir.copy(real_module, "EUC-KR%UCS-2LE.so");
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);

    char out[16];
    size_t srcleft = 4, dstleft = sizeof out;
    EXPECT_EQ(icvkit_iconvstr("UCS-2LE", "EUC-KR", "AB\0C", &srcleft, out, &dstleft, 0), 0u);
    // Of the four bytes A, B, NUL and C, two are converted; the NUL is not consumed and stays in
    // the count together with the C.
    EXPECT_EQ(srcleft, 2u); // the NUL ends the string
    EXPECT_EQ(std::string(out, sizeof out - dstleft), std::string("A\0B\0", 4));
    EXPECT_FALSE(loaded(path));

    srcleft = 2;
    dstleft = sizeof out;
    EXPECT_EQ(
        icvkit_iconvstr("UCS2LE", "euckr", "A\xB0", &srcleft, out, &dstleft, CVF_ILLEGAL_REPLACE),
        0u);
    EXPECT_EQ(srcleft, 0u);
    EXPECT_EQ(std::string(out, sizeof out - dstleft), std::string("A\0?\0", 4));

    srcleft = 2;
    dstleft = sizeof out;
    errno = 0;
    EXPECT_EQ(icvkit_iconvstr("UCS-2LE", "EUC-KR", "A\xB0", &srcleft, out, &dstleft, 0),
              ICV_FAILURE);
    EXPECT_EQ(errno, EINVAL); // the module's errno survives the unload
    // The A was converted and counted off, and the incomplete B0 is what remains. The module must
    // be unloaded on this failure just as after a success.
    EXPECT_EQ(srcleft, 1u);
    EXPECT_FALSE(loaded(path));
}

// Flags the module's one-shot entry point would mask away take effect: the
// string goes through a handle of its own and gets what a handle from
// icvkit_open gives, its call marked as the end and followed by the reset.
TEST_F(HostIconvstr, OtherFlagsGiveWhatAnOpenedHandleGives) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";
    // In the first row the result 6 counts the bytes of valid characters EUC-KR lacks: 2 for the
    // accented e and 4 for the emoji. The illegal FF and the cut E2 82 are dropped but not
    // counted. The hex row gives 2 in the same way, one for each byte written out. In the EILSEQ
    // row the accented e is discarded and conversion stops at FF, leaving FF and b, so 2 bytes are
    // left.
    const struct {
        const char *to, *from;
        int flags;
        std::string in;
        size_t room;
        // The result, errno, output and input left expected.
        size_t rc;
        int err;
        std::string out;
        size_t left;
    } cases[] = {
        // Illegal byte, characters without a form (6 bytes) and a cut last
        // character all dropped.
        {"EUC-KR//IGNORE", "UTF-8", 0, "x" + e_acute + "\xFFy" + smile + "\xE2\x82", 64, 6, 0, "xy",
         0},
        {"EUC-KR", "UTF-8", CVF_NONID_HEX, "a" + e_acute, 64, 2, 0, "aNI--C3NI--A9", 0},
        {"UCS-2LE//IGNORE", "EUC-KR", 0, "a\x80z\xB0", 64, 0, 0, std::string("a\0z\0", 4), 0},
        // Counted bytes, not a string: the NUL is converted, CVF_SKIP_NUL or not.
        {"UCS-2LE//IGNORE", "EUC-KR", 0, std::string("a\0b", 3), 64, 0, 0,
         std::string("a\0\0\0b\0", 6), 0},
        {"UCS-2LE", "EUC-KR", CVF_SKIP_NUL | CVF_ILLEGAL_DISCARD, std::string("a\0b", 3), 64, 0, 0,
         std::string("a\0\0\0b\0", 6), 0},
        // Stops: illegal input without a policy for it, a cut last character
        // without one, no room.
        {"EUC-KR//NON_IDENTICAL_DISCARD", "UTF-8", 0, "a" + e_acute + "\xFF" + "b", 64, ICV_FAILURE,
         EILSEQ, "a", 2},
        {"EUC-KR//TRANSLIT", "UTF-8", 0, "a\xE2\x82", 64, ICV_FAILURE, EINVAL, "a", 2},
        {"EUC-KR//IGNORE", "UTF-8", 0, "abcdef", 3, ICV_FAILURE, E2BIG, "abc", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + std::to_string(c.flags) + " " + c.in);
        std::string out(c.room, '\0');
        size_t left = c.in.size(), room = c.room;
        errno = 0;
        size_t rc = icvkit_iconvstr(c.to, c.from, c.in.data(), &left, out.data(), &room, c.flags);
        // errno means something only after a failure, so a success is recorded as 0 whatever errno
        // holds.
        int err = rc == ICV_FAILURE ? errno : 0;
        out.resize(c.room - room);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(err, c.err) << std::strerror(err);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(left, c.left);

        // Repeats the conversion step by step on an opened handle and compares it with what the
        // one-shot call really gave, so the two ways are tied to each other and not just to the
        // table.
        icvkit_t cd = icvkit_open(c.to, c.from, c.flags);
        ASSERT_NE(cd, ICVKIT_INVALID) << icvkit_last_error();
        std::string by_handle(c.room, '\0');
        const char *ip = c.in.data();
        size_t hleft = c.in.size(), hroom = c.room;
        char *op = by_handle.data();
        size_t hrc = icvkit_iconv_end(cd, &ip, &hleft, &op, &hroom);
        int herr = hrc == ICV_FAILURE ? errno : 0;
        // The reset, a call without input, writes what is needed to end the output. It is skipped
        // when the output was full, but still made after illegal or incomplete input. If it fails,
        // its error takes the place of the earlier result.
        if (herr != E2BIG && icvkit_iconv(cd, nullptr, nullptr, &op, &hroom) == ICV_FAILURE) {
            hrc = ICV_FAILURE;
            herr = errno;
        }
        icvkit_close(cd);
        by_handle.resize(c.room - hroom);
        EXPECT_EQ(hrc, rc);
        EXPECT_EQ(herr, err);
        EXPECT_EQ(by_handle, out);
        EXPECT_EQ(hleft, left);
    }
}

// The code point in messages: the character where it shows as itself, the
// bytes escaped where it would act on the text around it.
TEST_F(HostNames, CharTextShowsWhatIsSafeToShow) {
    // The number has at least four hex digits. A printable character follows in quotes as UTF-8; a
    // control or a direction override has its UTF-8 bytes escaped one by one, so U+0085 shows as
    // C2 85. A private-use code point, a surrogate and a value above 10FFFF get the number alone.
    const struct {
        uint32_t cp;
        const char *text;
    } cases[] = {
        {0xE9, "U+00E9 '\xC3\xA9'"},
        {0x41, "U+0041 'A'"},
        {0x1F600, "U+1F600 '\xF0\x9F\x98\x80'"},
        {0x1B, "U+001B '\\x1b'"},
        {0x85, "U+0085 '\\xc2\\x85'"},
        {0x202E, "U+202E '\\xe2\\x80\\xae'"},
        {0xF700, "U+F700"},
        {0xD800, "U+D800"},
        {0x110000, "U+110000"},
    };
    for (const auto &c : cases) {
        char text[64];
        EXPECT_EQ(icvkit_char_text(c.cp, text, sizeof text), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text) << c.cp;
    }
    // Cut to the room given, the whole length still returned.
    char small[4];
    // The full text is 6 characters of number, a space, two quotes and the 2 bytes of the
    // character, 11 in all. A caller can compare the result with its buffer size to learn that the
    // text was cut; the 4 bytes here take 3 characters and the NUL.
    EXPECT_EQ(icvkit_char_text(0xE9, small, sizeof small), 11);
    EXPECT_STREQ(small, "U+0");
}

// Names are shown as themselves but for what would drive or reorder the
// terminal, and bytes that are no valid text.
TEST_F(HostNames, NameTextEscapesWhatActsOnTheText) {
    const struct {
        std::string name;
        const char *text;
    } cases[] = {
        {"plain-\xEA\xB0\x80\xC3\xA9", "plain-\xEA\xB0\x80\xC3\xA9"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xC2\x9B\xC2\x80\xC2\x9F\xC2\xA0", "\\u009b\\u0080\\u009f\xC2\xA0"}, // C1, not NBSP
        {"\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u202e\\u2066\\u2069"},
        {"\xE2\x80\xA9\xE2\x80\x8F", "\\u2029\\u200f"},
        // Not valid text: each byte on its own, the valid ones after it kept.
        {"\x9B\xFFok\xC0\xAF", "\\x9b\\xffok\\xc0\\xaf"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},       // a surrogate
        {"\xE2\x80\xC2\x9B", "\\xe2\\x80\\u009b"}, // cut short, then a C1 control
        {"x\xF0\x9F\x98", "x\\xf0\\x9f\\x98"},     // cut by the end
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        char text[128];
        EXPECT_EQ(icvkit_name_text(c.name.data(), c.name.size(), text, sizeof text),
                  static_cast<int>(std::strlen(c.text)))
            << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char small[4];
    // Each 1B becomes 4 characters, which makes 8. The cut goes by bytes and may fall inside an
    // escape, as the 3 characters that fit show.
    EXPECT_EQ(icvkit_name_text("\x1b\x1b", 2, small, sizeof small), 8);
    EXPECT_STREQ(small, "\\x1");
    // A null name is accepted when its length is 0, and a null buffer when its size is 0. A null
    // name with a length is refused with EINVAL.
    EXPECT_EQ(icvkit_name_text(nullptr, 0, nullptr, 0), 0);
    errno = 0;
    EXPECT_EQ(icvkit_name_text(nullptr, 1, small, sizeof small), -1);
    EXPECT_EQ(errno, EINVAL);
}

using HostList = host_env;

TEST_F(HostList, ListsEachPairOnceInSearchOrder) {
    scratch_dir first, second;
    // Names the same pair as the file in `second` through aliases. It comes first in the search,
    // so it is the one listed, under its canonical names but with the path as it is on disk.
    std::string alias_copy = first.copy(fake_module, "euckr%ucs2le.so");
    first.copy(fake_module, "X-TEST%UCS-2LE.so");
    std::ofstream(first.path() / "README") << "not a module\n";
    // Two percent signs do not split into one source and one target, so this file must be passed
    // over, like the README.
    std::ofstream(first.path() / "A%B%C.so") << "not a module name\n";
    second.copy(real_module, "EUC-KR%UCS-2LE.so");
    second.copy(fake_module, "Y-TEST%X-TEST.so");
    ASSERT_EQ(icvkit_set_module_path((first.str() + ":" + second.str()).c_str()), 0);

    std::vector<std::string> seen;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the vector has to travel through ctx.
    int n = icvkit_list(
        [](const char *from, const char *to, const char *path, void *ctx) -> int {
            static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(from) + ">" + to +
                                                                    "@" + path);
            return 0;
        },
        &seen);
    // A directory is read in no promised order, yet the two pairs from `first` are expected in
    // this one, so the host layer has to order them itself. Those from `second` follow, in search
    // order.
    std::vector<std::string> expect = {
        "EUC-KR>UCS-2LE@" + alias_copy,
        "X-TEST>UCS-2LE@" + (first.path() / "X-TEST%UCS-2LE.so").string(),
        "Y-TEST>X-TEST@" + (second.path() / "Y-TEST%X-TEST.so").string(),
    };
    EXPECT_EQ(n, 3);
    EXPECT_EQ(seen, expect);

    int stops = 0;
    // The callback returns its own raised counter, so its first call gives 1, which must end the
    // listing and become the result. Had the listing gone on through the three pairs, the last
    // call would have returned 3.
    EXPECT_EQ(icvkit_list([](const char *, const char *, const char *,
                             void *ctx) -> int { return ++*static_cast<int *>(ctx); },
                          &stops),
              1);
    EXPECT_EQ(icvkit_list(nullptr, nullptr), -1);
}

} // namespace
