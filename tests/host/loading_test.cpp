// What may be loaded and how: the directories on the way to a module and
// where its links lead, another user swapping files while converters are
// opened, loading by descriptor (where a module learns it was found, a
// descriptor name left behind by another load), the plug-in held to the same
// checks, and programs running with raised privileges.

#include "host_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace host_test;

namespace {

const std::string real_module = ICVKIT_TEST_MODULE;
const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();
const std::string fake_module = ICVKIT_TEST_FAKE_MODULE;
const std::string marker_lib = ICVKIT_TEST_MARKER_LIB;
const std::string module_name = "EUC-KR%UCS-2LE.so";

// The user the tests hand files to and run helpers as; null when the test
// cannot (it must be root to give files away and switch users).
const passwd *other_user() {
    if (geteuid() != 0) return nullptr;
    return getpwnam("nobody");
}

bool become(const passwd *pw) {
    return setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
}

// Whether `pw` may read `path`: a build tree below a directory only its
// owner may enter is out of the other user's reach.
bool reaches(const passwd *pw, const std::string &path) {
    pid_t pid = fork();
    if (pid == 0) _exit(become(pw) && access(path.c_str(), R_OK) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

using HostTrust = host_env;

// Each case lays out a candidate below `s` and says which directory to
// search and what becomes of the candidate: used (no note) or skipped with
// the note's reason.
struct layout {
    std::string search_dir, candidate, reason;
};

TEST_F(HostTrust, DirectoriesOnTheWayAndWhereLinksLeadDecide) {
    const passwd *pw = other_user();
    scratch_dir fallback;
    fallback.copy(real_module, module_name);
    const std::string fallback_candidate = fallback.str() + "/" + module_name;
    const struct {
        const char *what;
        bool root_only; // gives files away, or relies on root owning the directory
        std::function<layout(const fs::path &)> make;
    } cases[] = {
        {"a directory up the tree writable by its group", false,
         [](const fs::path &s) {
             fs::create_directories(s / "up/mods");
             fs::copy_file(fake_module, s / "up/mods" / module_name);
             chmod((s / "up").c_str(), 0775);
             return layout{s / "up/mods", s / "up/mods" / module_name,
                           "in a directory writable by others: " + (s / "up").string()};
         }},
        {"its own directory writable by its group", false,
         [](const fs::path &s) {
             fs::create_directories(s / "mods");
             fs::copy_file(fake_module, s / "mods" / module_name);
             chmod((s / "mods").c_str(), 0775);
             return layout{s / "mods", s / "mods" / module_name,
                           "in a directory writable by others: " + (s / "mods").string()};
         }},
        {"a link into a mode-0777 directory", false,
         [](const fs::path &s) {
             fs::create_directories(s / "open");
             fs::create_directories(s / "links");
             fs::copy_file(fake_module, s / "open/fake.so");
             chmod((s / "open").c_str(), 0777);
             fs::create_symlink(s / "open/fake.so", s / "links" / module_name);
             return layout{s / "links", s / "links" / module_name,
                           "in a directory writable by others: " + (s / "open").string()};
         }},
        {"a relative link up and into a mode-0777 directory", false,
         [](const fs::path &s) {
             fs::create_directories(s / "open");
             fs::create_directories(s / "links");
             fs::copy_file(fake_module, s / "open/fake.so");
             chmod((s / "open").c_str(), 0777);
             fs::create_symlink("../open/fake.so", s / "links" / module_name);
             return layout{s / "links", s / "links" / module_name,
                           "in a directory writable by others: " + (s / "open").string()};
         }},
        {"a relative link up and into a safe directory", false,
         [](const fs::path &s) {
             fs::create_directories(s / "store");
             fs::create_directories(s / "links");
             fs::copy_file(fake_module, s / "store/fake.so");
             fs::create_symlink("../store/./fake.so", s / "links" / module_name);
             return layout{s / "links", s / "links" / module_name, ""};
         }},
        {"a link to itself", false,
         [](const fs::path &s) {
             fs::create_directories(s / "links");
             fs::create_symlink(module_name, s / "links" / module_name);
             return layout{s / "links", s / "links" / module_name, std::strerror(ELOOP)};
         }},
        {"a module directory relative to a working directory writable by its group", false,
         [](const fs::path &s) {
             fs::create_directories(s / "up/mods");
             fs::copy_file(fake_module, s / "up/mods" / module_name);
             chmod((s / "up").c_str(), 0775);
             EXPECT_EQ(chdir((s / "up").c_str()), 0);
             return layout{"mods", "mods/" + module_name,
                           "in a directory writable by others: " + (s / "up").string()};
         }},
        {"a directory owned by another user", true,
         [pw](const fs::path &s) {
             fs::create_directories(s / "theirs");
             fs::copy_file(fake_module, s / "theirs" / module_name);
             EXPECT_EQ(chown((s / "theirs").c_str(), pw->pw_uid, pw->pw_gid), 0);
             return layout{s / "theirs", s / "theirs" / module_name,
                           "in a directory owned by neither root nor the real user: " +
                               (s / "theirs").string()};
         }},
        // The /tmp exception: others may add files, not replace root's.
        {"a sticky world-writable directory owned by root", true,
         [](const fs::path &s) {
             fs::create_directories(s / "sticky");
             fs::copy_file(fake_module, s / "sticky" / module_name);
             chmod((s / "sticky").c_str(), 01777);
             return layout{s / "sticky", s / "sticky" / module_name, ""};
         }},
    };
    const fs::path cwd = fs::current_path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_only && !pw) {
            std::printf("not run without root and the user nobody: %s\n", c.what);
            continue;
        }
        scratch_dir s;
        const layout l = c.make(fs::canonical(s.path()));
        ASSERT_EQ(icvkit_set_module_path((l.search_dir + ":" + fallback.str()).c_str()), 0);
        EXPECT_EQ(which(), l.reason.empty() ? "fake" : "real");
        EXPECT_EQ(std::string(icvkit_notes()),
                  l.reason.empty() ? "" : "skipped " + l.candidate + ": " + l.reason + "\n");
        EXPECT_EQ(listed_paths(),
                  std::vector<std::string>{l.reason.empty() ? l.candidate : fallback_candidate});
        fs::current_path(cwd);
    }
}

// Shared with a helper process: told to stop, it says how often it swapped.
struct helper_state {
    std::atomic<int> started; // 1 running as the other user, -1 could not switch
    std::atomic<int> stop;
    std::atomic<long> swaps;
};

// A process that runs `swap` as another user until it is stopped (or, left
// alone, for 30 s).
class swapping_helper {
  public:
    swapping_helper(const passwd *pw, std::function<void()> swap) {
        void *m = mmap(nullptr, sizeof(helper_state), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        state_ = new (m) helper_state{};
        pid_ = fork();
        if (pid_ == 0) {
            if (!become(pw)) {
                state_->started = -1;
                _exit(1);
            }
            state_->started = 1;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!state_->stop && std::chrono::steady_clock::now() < end) {
                swap();
                ++state_->swaps;
            }
            _exit(0);
        }
        while (pid_ > 0 && state_->started == 0)
            usleep(1000);
    }
    ~swapping_helper() {
        stop();
        if (state_) munmap(state_, sizeof(helper_state));
    }
    bool running() const { return pid_ > 0 && state_->started == 1; }
    long stop() {
        if (pid_ > 0) {
            state_->stop = 1;
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return state_ ? state_->swaps.load() : 0;
    }

  private:
    helper_state *state_ = nullptr;
    pid_t pid_ = -1;
};

// Whether loading `lib` runs its constructor: loaded in a child, so this
// process never holds it.
bool marks_when_loaded(const std::string &lib) {
    pid_t pid = fork();
    if (pid == 0) _exit(dlopen(lib.c_str(), RTLD_NOW) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another user swaps its own library for the module, as fast as it can,
// while this process (as root) opens converters: the library must never run.
TEST_F(HostTrust, AnotherUserSwappingFilesNeverGetsItsLibraryLoaded) {
    const passwd *pw = other_user();
    if (!pw) GTEST_SKIP() << "needs root and the user nobody to swap files as another user";
    scratch_dir s;
    chmod(s.str().c_str(), 0755);
    const fs::path base = fs::canonical(s.path());
    const std::string marker = (base / "marker").string();
    setenv("ICVKIT_TEST_MARKER", marker.c_str(), 1);

    // 1: a directory of the other user's on the module path, where it turns
    // a link between the real module and its own library.
    const fs::path theirs = base / "theirs";
    fs::create_directory(theirs);
    const std::string evil = (theirs / "evil.so").string();
    fs::copy_file(marker_lib, evil);
    ASSERT_EQ(chown(evil.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(chown(theirs.c_str(), pw->pw_uid, pw->pw_gid), 0);
    const std::string link = (theirs / module_name).string(), t1 = (theirs / "t1").string(),
                      t2 = (theirs / "t2").string();
    auto turn_link = [&] {
        symlink(real_module.c_str(), t1.c_str());
        rename(t1.c_str(), link.c_str());
        symlink(evil.c_str(), t2.c_str());
        rename(t2.c_str(), link.c_str());
    };

    // 2: root's link into a mode-0777 directory, where the other user
    // renames its library and a copy of the module in and out of the
    // link's target.
    const fs::path open = base / "open", mine = base / "mine";
    fs::create_directory(open);
    fs::create_directory(mine);
    chmod(open.c_str(), 0777);
    const std::string copy = (open / "real.so").string(), evil2 = (open / "evil.so").string(),
                      target = (open / "mod.so").string();
    fs::copy_file(real_module, copy);
    fs::copy_file(marker_lib, evil2);
    ASSERT_EQ(chown(evil2.c_str(), pw->pw_uid, pw->pw_gid), 0);
    fs::create_symlink(target, mine / module_name);
    auto rename_files = [&] {
        rename(copy.c_str(), target.c_str());
        rename(target.c_str(), copy.c_str());
        rename(evil2.c_str(), target.c_str());
        rename(target.c_str(), evil2.c_str());
    };

    const struct {
        const char *what;
        fs::path dir;
        std::function<void()> swap;
    } cases[] = {
        {"a link turned in the other user's directory", theirs, turn_link},
        {"files renamed behind root's link into a mode-0777 directory", mine, rename_files},
    };
    constexpr int tries = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(icvkit_set_module_path((c.dir.string() + ":" + module_dir).c_str()), 0);
        swapping_helper helper(pw, c.swap);
        if (!helper.running()) GTEST_SKIP() << "cannot run a helper as nobody";
        int wrong = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < tries; ++i)
            if (which() != "real") ++wrong;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long swaps = helper.stop();
        std::printf("%s: %d tries in %.2f s, %ld swaps meanwhile, %d not the real module, "
                    "marker %s\n",
                    c.what, tries, seconds, swaps, wrong,
                    fs::exists(marker) ? "WRITTEN" : "absent");
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(swaps, 0) << "the helper never swapped: nothing was tried";
        EXPECT_FALSE(fs::exists(marker)) << "the other user's library ran as root";
    }
    // The marker is what a load of that library leaves.
    EXPECT_TRUE(marks_when_loaded(marker_lib));
    EXPECT_TRUE(fs::exists(marker));
    unsetenv("ICVKIT_TEST_MARKER");
}

// The entries of /proc/self/fd: the descriptors this process holds.
size_t open_descriptors() {
    size_t n = 0;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// What the fake module says of where it was found (icv_module.h), asked
// through the loaded object of `file`.
std::string where_found(const std::string &file) {
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return "not loaded";
    using fn = ssize_t (*)(char *, size_t);
    auto where = reinterpret_cast<fn>(dlsym(h, "fake_where"));
    char buf[4096];
    std::string said = where && where(buf, sizeof buf) >= 0 ? buf : "unknown";
    dlclose(h);
    return said;
}

using HostFound = host_env;

TEST_F(HostFound, AModuleReadsWhereItWasFoundForAsLongAsItIsLoaded) {
    scratch_dir store, dir;
    const std::string file = store.copy(fake_module, "fake.so");
    fs::create_symlink(file, dir.path() / module_name);
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    const size_t descriptors = open_descriptors();

    icvkit_t a = icvkit_open("UCS-2LE", "EUC-KR", 0);
    icvkit_t b = icvkit_open("UCS-2LE", "EUC-KR", 0);
    ASSERT_NE(a, ICVKIT_INVALID) << icvkit_last_error();
    ASSERT_NE(b, ICVKIT_INVALID) << icvkit_last_error();
    const std::string expected = fs::canonical(file).string(); // the link's target
    EXPECT_EQ(where_found(file), expected);
    // The first open's descriptor named the module; the second's load keeps
    // the name meaning the file.
    EXPECT_EQ(icvkit_close(a), 0);
    EXPECT_EQ(where_found(file), expected);
    EXPECT_EQ(icvkit_close(b), 0);
    EXPECT_FALSE(loaded(file));
    EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor outlived its module";
}

// A program that loaded something through /proc/self/fd/N and closed N: the
// loader still knows that name, for another file. The host must not load by
// it, or it gets that object instead of the module it checked.
TEST_F(HostFound, ADescriptorNameLeftByAnotherLoadIsNotUsed) {
    scratch_dir dir, others;
    dir.copy(real_module, module_name);
    std::vector<void *> handles;
    std::vector<int> fds;
    // A few, so that whichever number the host's descriptor gets is one.
    for (int i = 0; i < 4; ++i) {
        const std::string f = others.copy(fake_module, "fake" + std::to_string(i) + ".so");
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void *h = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW);
        ASSERT_NE(h, nullptr) << dlerror();
        handles.push_back(h);
        fds.push_back(fd);
    }
    for (int fd : fds)
        close(fd);
    ASSERT_EQ(icvkit_set_module_path(dir.str().c_str()), 0);
    EXPECT_EQ(which(), "real");
    EXPECT_EQ(which(), "real");
    for (void *h : handles)
        dlclose(h);
}

// Two converters of one module, the second closed, then one of another
// module: the second load's descriptor is closed with it, and its number
// comes next to the third. The third must be its own module, not the one
// loaded before under a name of that number.
TEST_F(HostFound, AClosedSecondLoadLeavesNoNameBehind) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    for (int round = 0; round < 3; ++round) {
        icvkit_t a = icvkit_open("UTF-8", "EUC-KR", 0);
        icvkit_t b = icvkit_open("UTF-8", "EUC-KR", 0);
        ASSERT_NE(a, ICVKIT_INVALID) << icvkit_last_error();
        ASSERT_NE(b, ICVKIT_INVALID) << icvkit_last_error();
        EXPECT_EQ(icvkit_close(b), 0);
        icvkit_t c = icvkit_open("EUC-KR", "UTF-8", 0);
        ASSERT_NE(c, ICVKIT_INVALID) << icvkit_last_error();
        const char ga[] = "\xea\xb0\x80"; // U+AC00
        const char *in = ga;
        size_t inleft = 3;
        char out[8];
        char *o = out;
        size_t oleft = sizeof out;
        EXPECT_NE(icvkit_iconv(c, &in, &inleft, &o, &oleft), (size_t)-1) << round;
        EXPECT_EQ(std::string(out, o), "\xb0\xa1") << round;
        EXPECT_EQ(icvkit_close(c), 0);
        EXPECT_EQ(icvkit_close(a), 0);
    }
}

// The plug-in's path (compiled into the test module) is a directory this
// test lays out anew for each case; 'é' goes to EUC-KR as 'e' through the
// test plug-in and as '?' without it.
using PluginTrust = host_env;

TEST_F(PluginTrust, APluginThatFailsTheChecksIsNotLoaded) {
    const passwd *pw = other_user();
    const fs::path dir = ICVKIT_TEST_TRANSLIT_DIR;
    const fs::path plugin = dir / "translit.so";
    scratch_dir modules;
    modules.copy(ICVKIT_TEST_TRANSLIT_MODULE, "UCS-2LE%EUC-KR.so");
    ASSERT_EQ(icvkit_set_module_path(modules.str().c_str()), 0);
    const struct {
        const char *what;
        bool root_only;
        std::function<void()> make;
        bool loaded;
    } cases[] = {
        {"a plug-in in a safe directory", false, [&] { fs::copy_file(ICVKIT_TEST_PLUGIN, plugin); },
         true},
        {"a link to the plug-in in a safe directory", false,
         [&] { fs::create_symlink(ICVKIT_TEST_PLUGIN, plugin); }, true},
        {"in a directory writable by others", false,
         [&] {
             fs::copy_file(ICVKIT_TEST_PLUGIN, plugin);
             chmod(dir.c_str(), 0777);
         },
         false},
        {"in a directory writable by its group", false,
         [&] {
             fs::copy_file(ICVKIT_TEST_PLUGIN, plugin);
             chmod(dir.c_str(), 0775);
         },
         false},
        {"a group-writable plug-in", false,
         [&] {
             fs::copy_file(ICVKIT_TEST_PLUGIN, plugin);
             chmod(plugin.c_str(), 0664);
         },
         false},
        {"a link into a mode-0777 directory", false,
         [&] {
             fs::create_directory(dir / "open");
             chmod((dir / "open").c_str(), 0777);
             fs::copy_file(ICVKIT_TEST_PLUGIN, dir / "open/translit.so");
             fs::create_symlink(dir / "open/translit.so", plugin);
         },
         false},
        {"a plug-in owned by another user", true,
         [&] {
             fs::copy_file(ICVKIT_TEST_PLUGIN, plugin);
             EXPECT_EQ(chown(plugin.c_str(), pw->pw_uid, pw->pw_gid), 0);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_only && !pw) {
            std::printf("not run without root and the user nobody: %s\n", c.what);
            continue;
        }
        fs::remove_all(dir);
        fs::create_directory(dir);
        chmod(dir.c_str(), 0755);
        c.make();
        icvkit_t cd = icvkit_open("EUC-KR//TRANSLIT", "UCS-2LE", 0);
        ASSERT_NE(cd, ICVKIT_INVALID) << icvkit_last_error();
        EXPECT_EQ(convert_all(cd, std::string("\xE9\x00", 2)), c.loaded ? "e" : "?");
        icvkit_close(cd);
    }
    fs::remove_all(dir);
}

struct ran {
    int status; // the exit status; -1 when it did not exit
    std::string output;
};

// Runs `program` as `pw` with `args` and the environment `env`, standard
// output and error together.
ran run_as(const passwd *pw, const std::string &program, std::vector<std::string> args,
           std::vector<std::string> env) {
    int out[2];
    if (pipe(out) != 0) return {-1, "no pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (!become(pw)) _exit(120);
        std::vector<char *> argv{const_cast<char *>(program.c_str())}, envp;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    ran r{-1, ""};
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// Copies of the tool and of a host program owned by root, set-user-ID,
// set-group-ID or neither, run as nobody: the tool refuses to start with
// raised privileges, and the host then looks only in the installed module
// directory, whatever it is told.
TEST(RaisedPrivileges, TheToolRefusesAndTheHostIgnoresTheSearchPathItIsGiven) {
    const passwd *pw = other_user();
    if (!pw) GTEST_SKIP() << "needs root and the user nobody to run a set-user-ID copy";
    scratch_dir s;
    chmod(s.str().c_str(), 0755);
    struct statvfs fsinfo;
    ASSERT_EQ(statvfs(s.str().c_str(), &fsinfo), 0);
    if (fsinfo.f_flag & ST_NOSUID) GTEST_SKIP() << s.str() << " is on a nosuid file system";
    // A set-user-ID copy takes its host library from the build tree (the
    // loader ignores LD_LIBRARY_PATH there), so the other user must reach it.
    Dl_info host{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&icvkit_open), &host), 0);
    if (!reaches(pw, host.dli_fname))
        GTEST_SKIP() << "the user nobody cannot reach the host library " << host.dli_fname
                     << ", which a set-user-ID copy loads from there: the build tree is in a "
                        "directory closed to others";
    const std::string tool = s.copy(ICVKIT_TEST_ICVCONV, "icvconv");
    const std::string probe = s.copy(ICVKIT_TEST_SEARCH_PROBE, "probe");
    // A sanitizer build's leak check cannot run with raised privileges (it
    // cannot attach to the process): off, where the process can read its
    // environment that early, which a set-group-ID one cannot (not run
    // there). Elsewhere the variable means nothing.
    const std::vector<std::string> env = {"ICVKIT_MODULE_PATH=/env/dir",
                                          "ASAN_OPTIONS=detect_leaks=0"};
#ifdef ICVKIT_TEST_SANITIZED
    constexpr bool setgid_runs = false;
#else
    constexpr bool setgid_runs = true;
#endif
    const std::string refusal =
        "icvconv: refusing to run with raised privileges (set-user-ID or set-group-ID)\n";

    const struct {
        const std::string &program;
        mode_t mode;
        int status;
        bool raised;
    } cases[] = {
        {tool, 0755, 0, false},  {tool, 04755, 2, true},  {tool, 02755, 2, true},
        {probe, 0755, 0, false}, {probe, 04755, 0, true}, {probe, 02755, 0, true},
    };
    for (const auto &c : cases) {
        const std::string what =
            c.program + " mode " + (std::ostringstream() << std::oct << c.mode).str();
        SCOPED_TRACE(what);
        if ((c.mode & S_ISGID) && !setgid_runs) {
            std::printf("not run in a sanitizer build: %s\n", what.c_str());
            continue;
        }
        ASSERT_EQ(chown(c.program.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(c.program.c_str(), c.mode), 0);
        const bool is_tool = &c.program == &tool;
        ran r =
            run_as(pw, c.program,
                   is_tool ? std::vector<std::string>{"--version"}
                           : std::vector<std::string>{"/explicit/dir:relative/dir", "/tree/dir"},
                   env);
        if (r.status == 120) GTEST_SKIP() << "cannot switch to nobody";
        EXPECT_EQ(r.status, c.status) << r.output;
        if (is_tool) {
            EXPECT_EQ(r.output == refusal, c.raised) << r.output;
            continue;
        }
        const size_t nl = r.output.find('\n');
        ASSERT_NE(nl, std::string::npos) << r.output;
        const std::string path = r.output.substr(0, nl);
        const std::string installed = r.output.substr(nl + 1, r.output.size() - nl - 2);
        ASSERT_TRUE(!installed.empty() && installed.front() == '/') << r.output;
        EXPECT_EQ(path, c.raised ? installed : "/explicit/dir:relative/dir:/env/dir:/tree/dir");
    }
}

} // namespace
