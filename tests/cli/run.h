// Runs the built icvconv as a user would: arguments, standard input, and
// what comes back on standard output, standard error and the exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cli_test {

namespace fs = std::filesystem;

extern const std::string icvconv;    // the built tool
extern const std::string module_dir; // the directory of the built module
extern const std::string examples;   // the bundled sample
// The tool's build with kill points in its output steps (ICVCONV_KILL_AT).
extern const std::string icvconv_faults;

struct result {
    int status = -1; // exit status, or -1 when a signal ended the process
    int signal = 0;
    bool timed_out = false; // killed when the time limit ran out
    std::string out, err;
    long maxrss_kb = 0;
};

struct run_options {
    std::string in;                // standard input
    std::string in_file;           // standard input is this file instead of a pipe
    size_t in_chunk = 0;           // write standard input this many bytes at a time (0: at once)
    std::string cwd;               // working directory, if not the test's
    std::vector<std::string> env;  // NAME=VALUE added to the environment
    int in_delay_ms = 0;           // pause between chunks of standard input
    std::string stdout_file;       // standard output goes to this file instead of a pipe
    std::string stderr_file;       // standard error likewise
    bool append = false;           // those files are opened to append, not truncated
    long fsize_limit = -1;         // RLIMIT_FSIZE of the child, in bytes (-1: unchanged)
    std::vector<int> ignored;      // signals the child starts with ignored
    bool as_nobody = false;        // the child runs as the user nobody (the test as root)
    int limit_ms = 0;              // killed after this long (0: no limit)
    std::string kill_step;         // run the kill-point build, killed at this step
    std::string program;           // run this copy of the tool instead of the built one
    std::string argv0 = "icvconv"; // the name the tool is run by

    run_options &input(std::string s) { return in = std::move(s), *this; }
    run_options &input_from(std::string f) { return in_file = std::move(f), *this; }
    run_options &chunks_of(size_t n) { return in_chunk = n, *this; }
    run_options &in_dir(std::string d) { return cwd = std::move(d), *this; }
    run_options &with_env(std::string kv) { return env.push_back(std::move(kv)), *this; }
    run_options &stdout_to(std::string f) { return stdout_file = std::move(f), *this; }
    run_options &stderr_to(std::string f) { return stderr_file = std::move(f), *this; }
    run_options &appending() { return append = true, *this; }
    run_options &pausing(int ms) { return in_delay_ms = ms, *this; }
    run_options &file_size_limit(long bytes) { return fsize_limit = bytes, *this; }
    run_options &ignoring(int sig) { return ignored.push_back(sig), *this; }
    run_options &nobody() { return as_nobody = true, *this; }
    run_options &time_limit(int ms) { return limit_ms = ms, *this; }
    run_options &killed_at(std::string step) { return kill_step = std::move(step), *this; }
    run_options &binary(std::string p) { return program = std::move(p), *this; }
    run_options &named(std::string n) { return argv0 = std::move(n), *this; }
};

// Standard input for a run.
inline run_options feed(std::string s) {
    return run_options().input(std::move(s));
}

// Runs icvconv with exactly these arguments, in the C locale unless the
// options' environment names another (the default target follows the
// locale).
result run(const std::vector<std::string> &args, const run_options &opt = {});

// Runs icvconv pointed at the built module and writing UCS-2LE unless the
// arguments name another target: the tests were written against UCS-2LE
// output, whose bytes show each character's width.
result tool(std::vector<std::string> args, const run_options &opt = {});

// Starts icvconv as tool() runs it with its standard input on a pipe that
// stays open; the caller writes to *stdin_fd and reaps the child.
pid_t start(std::vector<std::string> args, int *stdin_fd, const run_options &opt = {});

// The uid and gid of the user nobody; false when the test cannot switch to
// it (not root, or no such user).
bool nobody_ids(uid_t &uid, gid_t &gid);

// A fresh directory, removed with everything in it (under the temporary
// directory, or under `parent`).
class scratch_dir {
  public:
    scratch_dir();
    explicit scratch_dir(const fs::path &parent);
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    // Everything in the directory, by name.
    std::vector<std::string> names() const;

  private:
    fs::path path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// Writes `copies` times `unit` to a file without holding it all in memory:
// the child's peak memory counts the test process's own at the fork.
void write_repeated(const std::string &path, const std::string &unit, size_t copies);

// UCS-2LE of text that is ASCII only.
std::string ucs2(const std::string &ascii);

} // namespace cli_test
