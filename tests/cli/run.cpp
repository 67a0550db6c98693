/*
 * Forks a child, gives it the streams, limits, environment and user that the options ask for, and
 * execs the tool, while the test process feeds its input and collects its output in one poll loop.
 * run() does the whole round; tool() puts the module path and target in front of the arguments and
 * calls run(); start() adds the same arguments but returns with the child still running.
 * exec_tool() is the shared last step in the child and does not return. Runs as nobody need
 * for_nobody() called before the fork, so that the child inherits the finished copy and the test
 * process removes it. The rest are scratch directories and file helpers.
 */
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli_test {

// Const at namespace scope would be private to this file; the extern declarations in run.h make
// these four visible to the tests. They are set during static initialization, so a static
// initializer in another source file must not rely on them.
const std::string icvconv = ICVKIT_TEST_ICVCONV;
const std::string module_dir = ICVKIT_TEST_MODULE_DIR;
const std::string examples = ICVKIT_TEST_EXAMPLES;
const std::string icvconv_faults = ICVKIT_TEST_ICVCONV_FAULTS;

namespace {

// What the user nobody runs. A build tree below a directory only its owner
// may enter (a clone in a mode-0700 directory) is out of nobody's reach;
// then a copy of the tool, its host library and the modules is made once, in
// a fresh directory under the temporary directory, and removed at exit.
struct nobody_place {
    std::string program = icvconv, modules = module_dir, libs; // libs: "" when not a copy
    fs::path copy;
    ~nobody_place() {
        std::error_code ec;
        if (!copy.empty()) fs::remove_all(copy, ec);
    }
};

// Tries the access in a forked child, because a process that gives up root cannot take it back.
// Exit status 0 means reachable; 1 (some file out of reach) and 2 (the switch failed) both lead to
// a copy.
bool nobody_reaches_the_build() {
    uid_t uid;
    gid_t gid;
    if (!nobody_ids(uid, gid)) return true; // nothing runs as nobody then
    pid_t pid = fork();
    if (pid == 0) {
        // Groups go first and the user last: after setuid() the process no longer has the right to
        // change its groups. _exit() keeps the child from running the exit handlers and
        // destructors of the test process.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        const std::string module = module_dir + "/EUC-KR%UCS-2LE.so";
        _exit(access(icvconv.c_str(), X_OK) == 0 && access(module.c_str(), R_OK) == 0 &&
                      access(ICVKIT_TEST_HOST_LIB, R_OK) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) throw std::runtime_error("fork failed");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The static is built on the first call and kept until exit. When the build is reachable, place
// keeps its defaults: copy is empty, so the destructor removes nothing, and libs is empty, so
// LD_LIBRARY_PATH is left alone.
const nobody_place &for_nobody() {
    static const nobody_place place = [] {
        nobody_place p;
        if (nobody_reaches_the_build()) return p;
        std::string templ = (fs::temp_directory_path() / "icvconv-nobody-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        p.copy = templ;
        // mkdtemp() makes the directory with mode 0700, which would shut nobody out again. Modes
        // are set explicitly here and below so that the umask has no say.
        fs::permissions(p.copy, fs::perms(0755));
        const auto copy_as = [](const fs::path &from, const fs::path &to) {
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms(0755));
        };
        fs::create_directory(p.copy / "modules");
        fs::permissions(p.copy / "modules", fs::perms(0755));
        for (const auto &e : fs::directory_iterator(module_dir))
            if (e.is_regular_file() && e.path().extension() == ".so")
                copy_as(e.path(), p.copy / "modules" / e.path().filename());
        // The copy carries the soname, since that is the name the dynamic loader looks for in
        // LD_LIBRARY_PATH.
        copy_as(ICVKIT_TEST_HOST_LIB, p.copy / ICVKIT_TEST_HOST_SONAME);
        copy_as(icvconv, p.copy / "icvconv");
        p.program = (p.copy / "icvconv").string();
        p.modules = (p.copy / "modules").string();
        p.libs = p.copy.string();
        return p;
    }();
    return place;
}

// A child that outlives its reader must not take the test down with SIGPIPE.
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Runs in the child only. Status 126 means that a step of the setup failed, 127 that execv() did.
[[noreturn]] void exec_tool(const std::vector<std::string> &args, const run_options &opt) {
    // An ignored signal stays ignored across execv(), while a handler would be reset.
    for (int sig : opt.ignored)
        std::signal(sig, SIG_IGN);
    // A write past this limit raises SIGXFSZ, or fails with EFBIG if the test has that signal
    // ignored.
    if (opt.fsize_limit >= 0) {
        struct rlimit rl = {static_cast<rlim_t>(opt.fsize_limit),
                            static_cast<rlim_t>(opt.fsize_limit)};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    // A signal that dumps core must not leave cores behind the tests.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Made before the switch: the copy is root's, and nobody may only read it.
    const nobody_place *place = opt.as_nobody ? &for_nobody() : nullptr;
    if (place && !place->libs.empty()) setenv("LD_LIBRARY_PATH", place->libs.c_str(), 1);
    if (opt.as_nobody) {
        uid_t uid;
        gid_t gid;
        if (!nobody_ids(uid, gid) || setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
            setuid(uid) != 0)
            _exit(126);
    }
    // After the switch of user, so the directory must be one that the child's user may enter.
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    // The test's own settings are neutralized before opt.env is applied, so an LC_ALL or
    // ICVKIT_MODULE_PATH given there wins. putenv() keeps the pointer rather than a copy, which
    // holds because opt lives until execv().
    unsetenv("ICVKIT_MODULE_PATH");
    setenv("LC_ALL", "C", 1);
    for (const std::string &kv : opt.env)
        putenv(const_cast<char *>(kv.c_str()));
    if (!opt.kill_step.empty()) setenv("ICVCONV_KILL_AT", opt.kill_step.c_str(), 1);
    // An explicit program comes first, then the one for nobody, and the kill-point build only when
    // neither applies.
    const std::string &program = !opt.program.empty()    ? opt.program
                                 : place                 ? place->program
                                 : opt.kill_step.empty() ? icvconv
                                                         : icvconv_faults;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(opt.argv0.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Called before exec_tool(), so the file is opened with the rights of the test's user even when
// the tool then runs as nobody.
void redirect(int fd, const std::string &file, bool append, int pipe_end) {
    if (!file.empty()) {
        int f = open(file.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
        if (f < 0) _exit(126);
        dup2(f, fd);
        close(f);
    } else {
        dup2(pipe_end, fd);
    }
}

} // namespace

result run(const std::vector<std::string> &args, const run_options &opt) {
    (void)sigpipe_ignored;
    if (opt.as_nobody) for_nobody(); // in this process, which removes it at exit
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (opt.in_file.empty()) {
            dup2(in[0], STDIN_FILENO);
        } else {
            int f = open(opt.in_file.c_str(), O_RDONLY);
            if (f < 0 || dup2(f, STDIN_FILENO) < 0) _exit(126);
            close(f);
        }
        redirect(STDOUT_FILENO, opt.stdout_file, opt.append, out[1]);
        redirect(STDERR_FILENO, opt.stderr_file, opt.append, err[1]);
        // The child must drop its copy of in[1] above all: while it held a write end of its own
        // standard input, it would never see end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec_tool(args, opt);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With a blocking write, input larger than the pipe holds could stall the parent while the
    // child is stalled on a full output pipe. Non-blocking, the write comes back short and the
    // loop goes on to drain.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    result r;
    size_t sent = 0;
    int to_child = in[1];
    if (opt.in.empty()) {
        close(to_child);
        to_child = -1;
    }
    int from_out = out[0], from_err = err[0];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.limit_ms);
    while (from_out >= 0 || from_err >= 0) {
        struct pollfd p[3];
        int n = 0;
        int i_out = -1, i_err = -1, i_in = -1;
        // Open descriptors are packed into the first n slots; an index left at -1 marks a stream
        // not polled in this round.
        if (from_out >= 0) p[i_out = n++] = {from_out, POLLIN, 0};
        if (from_err >= 0) p[i_err = n++] = {from_err, POLLIN, 0};
        if (to_child >= 0) p[i_in = n++] = {to_child, POLLOUT, 0};
        int wait_ms = -1;
        if (opt.limit_ms > 0 && !r.timed_out) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped because poll() takes a negative timeout as no timeout: with a limit of 10000
            // ms and 10200 ms gone, left is -200 and the wait becomes 0. Once timed_out is set the
            // wait is unlimited, so the kill is sent once.
            wait_ms = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        int ready = poll(p, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (ready == 0) {
            // Out of time: killed, and its pipes close as it dies.
            kill(pid, SIGKILL);
            r.timed_out = true;
            continue;
        }
        char buf[65536];
        // Reads at most one buffer per round. A hang-up can come with data still in the pipe, so
        // the stream is closed only when read() returns 0 or a real error; the -1 then takes it
        // out of the next poll.
        auto drain = [&](int idx, int &fd, std::string &into) {
            if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                into.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        };
        drain(i_out, from_out, r.out);
        drain(i_err, from_err, r.err);
        if (i_in >= 0 && (p[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            size_t len = opt.in.size() - sent;
            if (opt.in_chunk) len = std::min(len, opt.in_chunk);
            if (opt.in_delay_ms && sent > 0)
                usleep(static_cast<useconds_t>(opt.in_delay_ms) * 1000);
            ssize_t w = write(to_child, opt.in.data() + sent, len);
            // Six bytes of input with in_chunk 4 go out as 4, then 2; sent reaches 6 and the close
            // gives the child its end of file. A child that quits early makes write() fail with
            // EPIPE, which ends the feeding without failing the run.
            if (w > 0) sent += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == opt.in.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0) close(to_child);
    int status = 0;
    struct rusage ru {};
    // wait4() rather than waitpid(), for the peak memory of this one child.
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.maxrss_kb = ru.ru_maxrss;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

namespace {

void as_tool(std::vector<std::string> &args, const run_options &opt) {
    // Reached before the fork in both tool() and start(), so it also gets the copy for nobody made
    // in the test process.
    const std::string &modules = opt.as_nobody ? for_nobody().modules : module_dir;
    args.insert(args.begin(), {"--module-path=" + modules, "--to-code=UCS-2LE"});
}

} // namespace

result tool(std::vector<std::string> args, const run_options &opt) {
    as_tool(args, opt);
    return run(args, opt);
}

pid_t start(std::vector<std::string> args, int *stdin_fd, const run_options &opt) {
    as_tool(args, opt);
    int in[2];
    if (pipe(in)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        exec_tool(args, opt);
    }
    close(in[0]);
    *stdin_fd = in[1];
    return pid;
}

// On false, uid and gid are left unset.
bool nobody_ids(uid_t &uid, gid_t &gid) {
    if (geteuid() != 0) return false;
    const struct passwd *pw = getpwnam("nobody");
    if (!pw) return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

scratch_dir::scratch_dir() : scratch_dir(fs::temp_directory_path()) {}

scratch_dir::scratch_dir(const fs::path &parent) {
    // mkdtemp() overwrites the X's in place, so templ holds the real name afterwards.
    std::string templ = (parent / "icvconv-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

scratch_dir::~scratch_dir() {
    // The overload with an error code does not report failures by throwing, which from a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> scratch_dir::names() const {
    std::vector<std::string> n;
    for (const auto &e : fs::directory_iterator(path_))
        n.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(n.begin(), n.end());
    return n;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream in a failed state, so this one check covers both the open
    // and the write.
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_repeated(const std::string &path, const std::string &unit, size_t copies) {
    std::string block;
    for (size_t i = 0; i < 16384; ++i)
        block += unit;
    std::ofstream f(path, std::ios::binary);
    for (size_t done = 0; done < copies; done += 16384)
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Low byte first, then a zero byte: "new" becomes six bytes, 6E 00 65 00 77 00.
std::string ucs2(const std::string &ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

} // namespace cli_test
