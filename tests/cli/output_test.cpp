// Where icvconv's output goes: -o and its temporary file, full devices,
// signals, and the progress bar.

#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cli_test;

namespace {

mode_t mode_of(const std::string &path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Output, ReplacesTheFileKeepingItsPermissions) {
    scratch_dir dir;
    write_file(dir / "in", "new");
    write_file(dir / "out", "old contents");
    chmod((dir / "out").c_str(), 0640);
    result r = tool({"-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), ucs2("new"));
    EXPECT_EQ(mode_of(dir / "out"), 0640u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
}

TEST(Output, NewFileGetsTheUsualPermissions) {
    scratch_dir dir;
    mode_t old = umask(027);
    result r = tool({"-o", dir / "fresh"}, feed("x"));
    umask(old);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "fresh"), ucs2("x"));
    EXPECT_EQ(mode_of(dir / "fresh"), 0640u); // 0666 less the umask
}

TEST(Output, FileMayBeOneOfTheInputs) {
    scratch_dir dir;
    write_file(dir / "text", "abc"
                             "\xB0\xA1");
    result r = tool({"-o", dir / "text", dir / "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "text"), ucs2("abc") + std::string("\x00\xAC", 2));
}

TEST(Output, FailureLeavesTheOldFileAndNoTemporary) {
    scratch_dir dir;
    write_file(dir / "out", "old contents");
    write_file(dir / "ok", "fine");
    write_file(dir / "bad", "fi\x80\x41ne");
    write_file(dir / "short", "fi\xB0");
    const std::vector<std::vector<std::string>> failing = {
        {dir / "bad"},               // illegal input
        {dir / "ok", dir / "short"}, // incomplete at the end
        {dir / "ok", dir / "gone"},  // an input that cannot be read
    };
    for (const auto &inputs : failing) {
        std::vector<std::string> args = {"-o", dir / "out"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        result r = tool(args);
        EXPECT_NE(r.status, 0) << inputs.back();
        EXPECT_EQ(read_file(dir / "out"), "old contents") << inputs.back();
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad", "ok", "out", "short"}));
    }
    // Nor is a file created when there was none.
    result r = tool({"-o", dir / "never", dir / "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST(Output, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    scratch_dir dir;
    write_file(dir / "target", "old");
    fs::create_symlink("target", dir / "link");
    result r = tool({"-o", dir / "link"}, feed("new"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "target"), ucs2("new"));
}

TEST(Output, FullDeviceIsAnError) {
    std::string big(1 << 20, 'x'); // more than one buffer's worth
    for (const std::string &in : {std::string("x"), big}) {
        result r = tool({}, feed(in).stdout_to("/dev/full"));
        EXPECT_EQ(r.status, 2) << in.size();
        EXPECT_NE(r.err.find("write error on standard output: No space left on device"),
                  std::string::npos)
            << r.err;
        r = tool({"-o", "/dev/full"}, feed(in));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("write error on /dev/full"), std::string::npos) << r.err;
    }
    // Nothing to write is no error.
    result r = tool({}, run_options().stdout_to("/dev/full"));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Output, OutputDirectoryThatDoesNotExist) {
    result r = tool({"-o", "/no/such/dir/out"}, feed("x"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot create a temporary file beside /no/such/dir/out"),
              std::string::npos)
        << r.err;
}

struct stat_of {
    explicit stat_of(const std::string &path) { EXPECT_EQ(stat(path.c_str(), &st), 0) << path; }
    struct stat st {};
};

TEST(Output, StandardStreamNamesWriteThroughTheInheritedDescriptor) {
    scratch_dir dir;
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        write_file(dir / "log", "earlier\n");
        result r = tool({"-o", name}, feed("x").stdout_to(dir / "log").appending());
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(read_file(dir / "log"), "earlier\n" + ucs2("x")) << name;
    }
    write_file(dir / "log", "earlier\n");
    result r = tool({"-o", "/dev/stderr"}, feed("y").stderr_to(dir / "log").appending());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "log"), "earlier\n" + ucs2("y"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});

    r = tool({"-o", "/dev/fd/9"}, feed("x")); // not open in the tool
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write to /dev/fd/9: Bad file descriptor"), std::string::npos)
        << r.err;
}

TEST(Output, HardLinksKeepSharingTheNewText) {
    scratch_dir dir;
    write_file(dir / "out", "old");
    chmod((dir / "out").c_str(), 0604);
    ASSERT_EQ(link((dir / "out").c_str(), (dir / "other").c_str()), 0);
    result r = tool({"-o", dir / "out"}, feed("new"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), ucs2("new"));
    EXPECT_EQ(read_file(dir / "other"), ucs2("new"));
    EXPECT_EQ(stat_of(dir / "out").st.st_nlink, 2u);
    EXPECT_EQ(mode_of(dir / "out"), 0604u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"other", "out"}));
}

TEST(Output, AsRootTheOwnerAndGroupOfTheFileAreKept) {
    uid_t nobody;
    gid_t nogroup;
    if (!nobody_ids(nobody, nogroup)) GTEST_SKIP() << "needs root and the user nobody";
    scratch_dir dir;
    write_file(dir / "out", "old");
    ASSERT_EQ(chown((dir / "out").c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chmod((dir / "out").c_str(), 06755), 0);
    result r = tool({"-o", dir / "out"}, feed("new"));
    EXPECT_EQ(r.status, 0) << r.err;
    stat_of after(dir / "out");
    EXPECT_EQ(after.st.st_uid, nobody);
    EXPECT_EQ(after.st.st_gid, nogroup);
    EXPECT_EQ(after.st.st_mode & 07777, 06755u); // nobody's own file, as it was
    EXPECT_EQ(read_file(dir / "out"), ucs2("new"));
}

// Runs as nobody over files nobody may write but not own or rename.
TEST(Output, AnotherUsersFileIsWrittenInPlaceAndNeverGainsSetId) {
    uid_t nobody;
    gid_t nogroup;
    if (!nobody_ids(nobody, nogroup)) GTEST_SKIP() << "needs root and the user nobody";
    scratch_dir dir;
    chmod(dir.path().c_str(), 0755);
    fs::create_directory(dir / "mine");
    ASSERT_EQ(chown((dir / "mine").c_str(), nobody, nogroup), 0);
    fs::create_directory(dir / "locked"); // root's, not writable by nobody

    // root's set-user-ID file that nobody may write, in nobody's directory:
    // a rename would hand nobody a set-user-ID file of root's text.
    const std::string theirs = dir / "mine/theirs";
    write_file(theirs, "old");
    ASSERT_EQ(chmod(theirs.c_str(), 04666), 0);
    // nobody's file in root's directory: no temporary can go beside it.
    const std::string stuck = dir / "locked/stuck";
    write_file(stuck, "old");
    ASSERT_EQ(chown(stuck.c_str(), nobody, nogroup), 0);

    for (const std::string &target : {theirs, stuck}) {
        struct stat before = stat_of(target).st;
        result r = tool({"-o", target}, feed("new").nobody());
        EXPECT_EQ(r.status, 0) << target << r.err;
        EXPECT_EQ(read_file(target), ucs2("new")) << target;
        struct stat after = stat_of(target).st;
        EXPECT_EQ(after.st_uid, before.st_uid) << target;
        EXPECT_EQ(after.st_gid, before.st_gid) << target;
        EXPECT_EQ(after.st_ino, before.st_ino) << target;
        EXPECT_EQ(after.st_mode & S_ISUID, 0u) << target;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"locked", "mine"}));
    EXPECT_EQ(fs::directory_iterator(dir / "mine")->path().filename(), "theirs");
}

TEST(Output, FileSizeLimitIsAWriteErrorAndLeavesTheFile) {
    scratch_dir dir;
    write_file(dir / "out", "old contents");
    result r = tool({"-o", dir / "out"}, feed(std::string(100000, 'a')).file_size_limit(4096));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("write error on " + dir / "out" + ": File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir / "out"), "old contents");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out"});
}

// Waits until the process holds a descriptor of a file in the directory:
// its temporary, named or not.
bool wait_for_temporary(pid_t pid, const scratch_dir &dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string prefix = dir.path().string() + "/";
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(fds, ec)) {
            std::string to = fs::read_symlink(e.path(), ec).string();
            if (!ec && to.rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Output, SignalLeavesTheOldFileAndNoTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGKILL}) {
        scratch_dir dir;
        write_file(dir / "out", "old contents");
        int in = -1;
        pid_t pid = start({"-o", dir / "out", "-"}, &in);
        std::string part = "half of the text";
        ASSERT_EQ(write(in, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        ASSERT_TRUE(wait_for_temporary(pid, dir)) << "no temporary file appeared";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(in);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_EQ(read_file(dir / "out"), "old contents") << sig;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out"}) << sig;
    }
}

TEST(Output, SignalsIgnoredAtTheStartStayIgnored) {
    scratch_dir dir;
    int in = -1;
    pid_t pid = start({"-o", dir / "out", "-"}, &in,
                      run_options().ignoring(SIGTERM).ignoring(SIGINT).ignoring(SIGHUP));
    ASSERT_TRUE(wait_for_temporary(pid, dir));
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        kill(pid, sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a signal ignored at the start ended it";
    ASSERT_EQ(write(in, "abc", 3), 3);
    close(in);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir / "out"), ucs2("abc"));
}

// What the tool, pointed at the built module, draws on a terminal that is
// its standard error; standard input is `in` through a pipe when given,
// else the terminal.
struct on_screen {
    int status = -1; // the exit status, -1 when it did not exit
    std::string screen;
};

on_screen on_terminal(const std::vector<std::string> &args, const std::string *in = nullptr) {
    int feed_pipe[2] = {-1, -1};
    if (in && pipe(feed_pipe) != 0) return {-1, "pipe failed"};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {-1, "forkpty failed"};
    if (pid == 0) {
        if (in) {
            if (fork() == 0) { // the writer, so that neither end waits on the other
                close(feed_pipe[0]);
                size_t sent = 0;
                while (sent < in->size()) {
                    ssize_t w = write(feed_pipe[1], in->data() + sent, in->size() - sent);
                    if (w <= 0) _exit(1);
                    sent += static_cast<size_t>(w);
                }
                _exit(0);
            }
            dup2(feed_pipe[0], STDIN_FILENO);
            close(feed_pipe[0]);
            close(feed_pipe[1]);
        }
        std::vector<std::string> all = {"--module-path=" + module_dir};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv = {const_cast<char *>("icvconv")};
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(icvconv.c_str(), argv.data());
        _exit(127);
    }
    if (in) {
        close(feed_pipe[0]);
        close(feed_pipe[1]);
    }
    on_screen r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the child is gone
        r.screen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

TEST(Progress, BarOnlyOnATerminalUnlessForced) {
    scratch_dir dir;
    write_file(dir / "in", std::string(3 << 20, 'a'));

    result r = tool({"--progress", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // standard error is a pipe here

    r = tool({"--progress=always", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("100% 3.0/3.0 MiB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MiB/s"), std::string::npos);
    EXPECT_EQ(r.err.back(), '\n');

    // Size unknown on a pipe: bytes and rate only.
    r = tool({"--progress=always", "-o", dir / "out"}, feed("abc"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MiB/s"), std::string::npos) << r.err;

    // On a terminal the bar comes by itself.
    on_screen t = on_terminal({"--progress", "-o", dir / "out", dir / "in"});
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(t.screen.find("100% 3.0/3.0 MiB"), std::string::npos) << t.screen;
}

// By default the bar is drawn on a terminal for regular files of 8 MiB or
// more in all, never for a pipe or smaller input; --progress alone draws it
// whenever standard error is a terminal.
TEST(Progress, ByDefaultOnlyForLargeRegularFilesOnATerminal) {
    scratch_dir dir;
    const std::string big(8 << 20, 'a');
    write_file(dir / "big", big);
    write_file(dir / "small", std::string((8 << 20) - 1, 'a'));
    write_file(dir / "half", std::string(4 << 20, 'a'));
    const std::string out = "--output=" + dir / "out";
    const std::string bar = "100% 8.0/8.0 MiB";
    const struct {
        std::vector<std::string> args;
        bool piped;        // standard input is `big` through a pipe
        std::string drawn; // a part of the screen ("" means nothing at all)
    } cases[] = {
        {{out, dir / "big"}, false, bar},
        {{out, dir / "half", dir / "half"}, false, bar}, // 8 MiB in all
        {{out, dir / "small"}, false, ""},
        {{out}, true, ""},
        {{out, dir / "half", "-"}, true, ""}, // one input of unknown size
        {{"--progress", out}, true, "MiB/s"},
        {{"--progress", out, dir / "small"}, false, "100% 8.0/8.0 MiB"},
        {{"--progress=never", out, dir / "big"}, false, ""},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        if (c.piped) what += "< pipe";
        const on_screen t = on_terminal(c.args, c.piped ? &big : nullptr);
        EXPECT_EQ(t.status, 0) << what << ": " << t.screen;
        if (c.drawn.empty())
            EXPECT_EQ(t.screen, "") << what;
        else
            EXPECT_NE(t.screen.find(c.drawn), std::string::npos) << what << ": " << t.screen;
    }
}

TEST(Progress, MessagesTakeTheBarsLineAndNoBarFollowsAFailure) {
    // Slow input, so that the bar is drawn before the illegal pair arrives.
    std::string in = std::string(3000, 'a') + "\x80\x41";
    result r = tool({"--progress=always"}, feed(in).chunks_of(1000).pausing(300));
    EXPECT_EQ(r.status, 1);
    const std::string msg = "icvconv: (standard input): cannot convert: illegal input sequence at "
                            "position 3000 (line 1, byte column 3001)\n";
    size_t at = r.err.find(msg);
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_GT(at, 0u) << "no bar was drawn before the message";
    EXPECT_NE(r.err.find("MiB/s"), std::string::npos) << r.err;
    // The bar was wiped: the message starts its own line...
    EXPECT_EQ(r.err[at - 1], '\r') << r.err;
    // ...and nothing is drawn after it.
    EXPECT_EQ(r.err.substr(at), msg) << r.err;
}

} // namespace
