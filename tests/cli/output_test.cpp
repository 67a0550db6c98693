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

// Waits until the directory holds more than `count` entries.
bool wait_for_entries(const scratch_dir &dir, size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (dir.names().size() > count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Output, SignalLeavesTheOldFileAndRemovesTheTemporary) {
    for (int sig : {SIGINT, SIGTERM}) {
        scratch_dir dir;
        write_file(dir / "out", "old contents");
        int in = -1;
        pid_t pid = start({"-o", dir / "out", "-"}, &in);
        ASSERT_TRUE(wait_for_entries(dir, 1)) << "no temporary file appeared";
        std::string part = "half of the text";
        ASSERT_EQ(write(in, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(in);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(read_file(dir / "out"), "old contents");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out"});
    }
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
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(icvconv.c_str(), "icvconv", ("--module-path=" + module_dir).c_str(), "--progress",
              "-o", (dir / "out").c_str(), (dir / "in").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the child is gone
        screen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(screen.find("100% 3.0/3.0 MiB"), std::string::npos) << screen;
}

} // namespace
