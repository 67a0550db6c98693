// icvconv against files set up the way an attacker or an accident would:
// targets planted in shared directories, FIFOs without a reader, the
// standard output under other names, a kill at any step of replacing the
// output, hostile names in messages, and an input that is its own output.

#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cli_test;

namespace {

struct stat status_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A file, FIFO or symbolic link in a sticky directory anyone may write,
// owned by someone other than the user unless it is the user's own or the
// directory owner's, is refused; the kernel's own protection is off on many
// systems, so the tool does not count on it.
TEST(OutputTargets, PlantedFilesInAStickyDirectoryAreRefused) {
    uid_t nobody;
    gid_t nogroup;
    if (!nobody_ids(nobody, nogroup)) GTEST_SKIP() << "needs root and the user nobody";
    scratch_dir dir;
    chmod(dir.path().c_str(), 0755); // nobody may reach the shared directory
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0); // root's, as /tmp is
    const std::string target = shared + "/target";
    const std::string victim = dir / "victim"; // root's, where a link leads

    enum class kind { file, fifo, link };
    const struct {
        kind what;
        bool owned_by_nobody; // else root's: the directory owner's
        bool as_nobody;       // the tool runs as nobody, else as root
        bool refused;
    } cases[] = {
        {kind::file, true, false, true},   // nobody's file, root writing
        {kind::fifo, true, false, true},   // nobody's FIFO, root writing
        {kind::link, true, false, true},   // nobody's link to root's file
        {kind::file, false, false, false}, // the user's own file
        {kind::fifo, false, false, false}, // the user's own FIFO
        {kind::link, false, false, false}, // the user's own link
        {kind::file, false, true, false},  // nobody writing the directory owner's file
    };
    for (const auto &c : cases) {
        const std::string where = std::string(c.what == kind::file   ? "file"
                                              : c.what == kind::fifo ? "FIFO"
                                                                     : "link") +
                                  (c.owned_by_nobody ? " of nobody's" : " of root's") +
                                  (c.as_nobody ? ", run as nobody" : ", run as root");
        // Where the text would land.
        const std::string lands = c.what == kind::link ? victim : target;
        if (c.what == kind::fifo) {
            ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
        } else {
            write_file(lands, "old");
            if (c.what == kind::link) fs::create_symlink(victim, target);
        }
        ASSERT_EQ(chmod(lands.c_str(), 0666), 0);
        if (c.owned_by_nobody) {
            ASSERT_EQ(lchown(target.c_str(), nobody, nogroup), 0);
        }
        const struct stat before = status_of(lands);
        // A reader, so that an accepted FIFO has somewhere to send the text.
        int reader = c.what == kind::fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;

        run_options opt = feed("new").time_limit(10000);
        if (c.as_nobody) opt.nobody();
        result r = tool({"-o", target}, opt);
        EXPECT_FALSE(r.timed_out) << where;
        std::string got;
        if (reader >= 0) {
            char buf[64];
            ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) got.assign(buf, static_cast<size_t>(n));
            close(reader);
        } else {
            got = read_file(lands);
        }
        const struct stat after = status_of(lands);
        EXPECT_EQ(after.st_uid, before.st_uid) << where;
        if (c.refused) {
            EXPECT_EQ(after.st_ino, before.st_ino) << where;
            EXPECT_EQ(r.status, 2) << where;
            const std::string why = c.what == kind::link
                                        ? "refusing to follow the symbolic link " + target
                                        : "refusing to write to " + target;
            EXPECT_NE(r.err.find(why + ": in a sticky directory that anyone may write, it is "
                                       "owned by neither you nor the directory's owner"),
                      std::string::npos)
                << where << ": " << r.err;
            EXPECT_EQ(got, c.what == kind::fifo ? "" : "old") << where;
        } else {
            EXPECT_EQ(r.status, 0) << where << ": " << r.err;
            EXPECT_EQ(got, ucs2("new")) << where;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1)
            << where << ": a temporary was left";
        unlink(target.c_str());
        unlink(victim.c_str());
    }
}

TEST(OutputTargets, FifoWithoutAReaderIsAUsageErrorNotAHang) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    result r = tool({"-o", dir / "fifo"}, feed("x").time_limit(10000));
    EXPECT_FALSE(r.timed_out) << "waited for a reader";
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open output file " + dir / "fifo" +
                         ": no process has the FIFO open for reading"),
              std::string::npos)
        << r.err;
}

// Any name that resolves to the standard output or error is written through
// the descriptor, so that a log opened to append keeps what it held.
TEST(OutputTargets, AnyNameOfTheStandardStreamsAppends) {
    scratch_dir dir;
    fs::create_symlink("log", dir / "link");
    const std::string log = dir / "log";
    const struct {
        std::string name;
        bool on_stderr;
    } cases[] = {
        {"/dev//stdout", false},
        {"/proc/thread-self/fd/1", false},
        {dir / "link", false},
        {log, false},
        {"/proc/thread-self/fd/2", true},
        {log, true},
    };
    for (const auto &c : cases) {
        write_file(log, "earlier\n");
        run_options opt = feed("x").appending();
        if (c.on_stderr)
            opt.stderr_to(log);
        else
            opt.stdout_to(log);
        result r = tool({"-o", c.name}, opt);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(read_file(log), "earlier\n" + ucs2("x")) << c.name << c.on_stderr;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"link", "log"})) << c.name;
    }
}

// The tests' build of the tool is killed at each step of making the output
// final: the target is then its old or its whole new text, with no name left
// behind, except in the two windows the README states (between naming the
// new file and renaming it over an old one; while copying into a
// hard-linked one).
TEST(OutputCrash, KilledAtEachStepLeavesOldOrNewText) {
    enum class setup { existing, fresh, hard_linked };
    const std::string old_text = "old contents, longer than the new";
    const std::string new_text = ucs2("new");
    const struct {
        setup what;
        const char *step;
        bool finishes; // the step is not on this path: the run completes
        std::string expect;
        bool temp_left; // the named temporary of the stated window
    } cases[] = {
        {setup::existing, "converted", false, old_text, false},
        {setup::existing, "synced", false, old_text, false},
        {setup::existing, "linked", false, old_text, true},
        {setup::existing, "renamed", false, new_text, false},
        // No old file: the new one is linked under the target's name at
        // once, with no name of its own before.
        {setup::fresh, "converted", false, "", false},
        {setup::fresh, "synced", false, "", false},
        {setup::fresh, "linked", true, new_text, false},
        {setup::fresh, "renamed", false, new_text, false},
        {setup::hard_linked, "converted", false, old_text, false},
        {setup::hard_linked, "reserved", false, old_text, false},
        // The stated window: the new text over the start of the old.
        {setup::hard_linked, "copied", false, new_text + old_text.substr(new_text.size()), false},
        {setup::hard_linked, "truncated", false, new_text, false},
    };
    for (const auto &c : cases) {
        scratch_dir dir, tmp;
        const std::string out = dir / "out";
        if (c.what != setup::fresh) write_file(out, old_text);
        if (c.what == setup::hard_linked) {
            ASSERT_EQ(link(out.c_str(), (dir / "other").c_str()), 0);
        }
        const std::string where = out + " at " + c.step;

        result r = tool({"-o", out},
                        feed("new").killed_at(c.step).with_env("TMPDIR=" + tmp.path().string()));
        if (c.finishes) {
            EXPECT_EQ(r.status, 0) << where << r.err;
        } else {
            EXPECT_EQ(r.signal, SIGKILL) << where << r.err;
        }
        if (c.expect.empty()) {
            EXPECT_FALSE(fs::exists(out)) << where;
        } else {
            EXPECT_EQ(read_file(out), c.expect) << where;
        }
        if (c.what == setup::hard_linked) {
            EXPECT_EQ(read_file(dir / "other"), c.expect) << where;
        }

        std::vector<std::string> names = dir.names();
        std::vector<std::string> temps;
        std::erase_if(names, [&](const std::string &n) {
            bool temp = n.rfind(".out.icvconv-", 0) == 0;
            if (temp) temps.push_back(n);
            return temp;
        });
        EXPECT_EQ(temps.size(), c.temp_left ? 1u : 0u) << where;
        if (c.temp_left && temps.size() == 1) {
            EXPECT_EQ(read_file(dir / temps[0]), new_text) << where << ": the whole new text";
        }
        std::vector<std::string> expect_names;
        if (c.what == setup::hard_linked) expect_names.push_back("other");
        if (!c.expect.empty()) expect_names.push_back("out");
        EXPECT_EQ(names, expect_names) << where;
        EXPECT_EQ(tmp.names(), std::vector<std::string>{}) << where;
    }
}

// Names that would drive or reorder the terminal: a C1 control (U+009B, the
// one-byte control sequence introducer), a bidirectional override (U+202E),
// a lone byte 0x9B that is no valid text, in messages of the tool and of the
// host.
TEST(Errors, HostileCharactersInNamesAreShownEscaped) {
    scratch_dir dir;
    const std::string hostile = "a\xC2\x9B"
                                "b\xE2\x80\xAE"
                                "c\x9B"
                                "d\xEA\xB0\x80";
    const std::string shown = "a\\u009bb\\u202ec\\x9bd\xEA\xB0\x80"; // the Hangul shows as itself
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{dir / hostile}, dir / shown + ": cannot open: No such file or directory"},
        {{"-o", dir / (hostile + "/x")}, "cannot create a temporary file beside " + dir / shown},
        {{"-f", hostile}, "invalid source encoding name \"" + shown + "\""}, // the host's
        {{"-t", "X" + hostile}, "X" + shown},
    };
    for (const auto &c : cases) {
        result r = tool(c.args, feed("x"));
        EXPECT_EQ(r.status, 2) << c.expect;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        for (const char *raw : {"\xC2\x9B", "\xE2\x80\xAE", "\x9B"})
            EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
}

// An input that is the regular file the output goes straight into would be
// read back as it is written, without end.
TEST(Files, InputFileIsOutputFileIsRefused) {
    scratch_dir dir;
    const std::string f = dir / "f";
    write_file(dir / "other", "x");
    const struct {
        std::vector<std::string> args;
        bool from_stdin;
        std::string name; // in the message
        std::string expect;
    } cases[] = {
        {{f}, false, f, "old"},
        {{dir / "other", f}, false, f, "old" + ucs2("x")}, // the rest is still converted
        {{"-"}, true, "(standard input)", "old"},
        {{"-o", "/dev/stdout", f}, false, f, "old"},
        {{"-o", f, f}, false, f, "old"}, // -o naming the standard output's file
    };
    for (const auto &c : cases) {
        write_file(f, "old");
        // Bounded, so that a tool that reads its own output fails fast.
        run_options opt =
            run_options().stdout_to(f).appending().time_limit(10000).file_size_limit(1 << 20);
        if (c.from_stdin) opt.input_from(f);
        result r = tool(c.args, opt);
        EXPECT_FALSE(r.timed_out) << c.args.back();
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find("icvconv: " + c.name + ": input file is output file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(f), c.expect) << c.args.back();
    }
    // What is not a regular file may be both.
    result r = tool({"/dev/null"}, run_options().stdout_to("/dev/null"));
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
