#include "output.h"

#include "messages.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

namespace icvconv {

namespace {

// A temporary with a name (the fallback without O_TMPFILE, and the moment
// between naming the unnamed one and renaming it over an old file) is
// removed by the handler.
char temp_path[PATH_MAX + 64];
volatile sig_atomic_t temp_active = 0;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

extern "C" void on_fatal_signal(int sig) {
    if (temp_active) unlink(temp_path);
    // SA_RESETHAND restored the default action; the signal is delivered again
    // when the handler returns and ends the process as it would have.
    raise(sig);
}

class signals_blocked {
  public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked &) = delete;
    signals_blocked &operator=(const signals_blocked &) = delete;

  private:
    sigset_t old_;
};

// The tests' build of the tool can be killed at each step of making the
// output final (ICVCONV_KILL_AT=STEP), to show what a crash there leaves.
#ifdef ICVCONV_FAULTS
void kill_point(const char *step) {
    const char *at = getenv("ICVCONV_KILL_AT");
    if (at && std::strcmp(at, step) == 0) raise(SIGKILL);
}
#else
inline void kill_point(const char *) {}
#endif

bool set_temp_path(const std::string &path) {
    if (path.size() >= sizeof temp_path) return false;
    std::memcpy(temp_path, path.c_str(), path.size() + 1);
    return true;
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, -1);
        } else {
            if (w == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

// The descriptor a name stands for when it names one the tool inherited:
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N. Opening those
// afresh would truncate what the descriptor writes to (a log opened with >>).
int inherited_fd(std::string_view path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (std::string_view dir : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.substr(0, dir.size()) != dir) continue;
        std::string_view num = path.substr(dir.size());
        if (num.empty() || num.size() > 9) return -1;
        int fd = 0;
        for (char c : num) {
            if (c < '0' || c > '9') return -1;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return -1;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The standard output or error that a name resolves to, however it is
// spelt (/dev//stdout, /proc/thread-self/fd/1, a link to the file behind the
// descriptor, that file's own name): written through the descriptor, as
// /dev/stdout is, so that a log opened with >> is appended to. -1 for none.

int standard_stream(const struct stat &st) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat s;
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0 && (fl & O_ACCMODE) != O_RDONLY && fstat(fd, &s) == 0 && same_file(s, st))
            return fd;
    }
    return -1;
}

void split_path(const std::string &path, std::string &dir, std::string &base) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.assign(1, '.');
        base = path;
    } else {
        dir = path.substr(0, slash ? slash : 1);
        base = path.substr(slash + 1);
    }
}

// A file, FIFO or symbolic link that another user left in a sticky
// directory anyone may write (/tmp) must not take the text: the file stays
// theirs to read, and a link or a hard link could lead it into any file the
// user may write. Refused as the kernel refuses such a file to a creating
// open and such a link to a lookup (its protected regular files, FIFOs and
// symbolic links), whether or not that protection is on here: unless it is
// the user's own or the directory owner's.
bool planted(const std::string &dir, const struct stat &st) {
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0) return false;
    if (!(d.st_mode & S_ISVTX) || !(d.st_mode & S_IWOTH)) return false;
    return st.st_uid != geteuid() && st.st_uid != d.st_uid;
}

// The first symbolic link on the way from the name to its file (the links
// of its last part, one after the other) that planted() refuses; empty when
// none.
std::string planted_link(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string dir, base;
        split_path(path, dir, base);
        if (planted(dir, st)) return path;
        char to[PATH_MAX];
        ssize_t n = readlink(path.c_str(), to, sizeof to);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof to) break;
        path = to[0] == '/' ? std::string(to, static_cast<size_t>(n))
                            : dir + "/" + std::string(to, static_cast<size_t>(n));
    }
    return "";
}

bool is_member(gid_t gid) {
    if (gid == getegid()) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::unique_ptr<gid_t[]> groups(new gid_t[static_cast<size_t>(n)]);
    n = getgroups(n, groups.get());
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// An unnamed file in dir, or -1 with errno. Without O_TMPFILE support a
// named one is made and unlinked at once: nothing is left after a crash.
int unnamed_temp(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string templ = dir + "/icvconv-XXXXXX";
    signals_blocked guard;
    fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0) unlink(templ.c_str());
    return fd;
}

std::string random_suffix() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        auto v = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
        std::memcpy(bytes, &v, sizeof bytes < sizeof v ? sizeof bytes : sizeof v);
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (unsigned char b : bytes)
        s += digits[b % 36];
    return s;
}

} // namespace

void setup_signals() {
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : cleanup_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

bool sink::open(const std::string &path) {
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
        return true;
    }
    name_ = path;
    if (int fd = inherited_fd(path); fd >= 0) return open_inherited(fd);
    struct stat st;
    exists_ = ::stat(path.c_str(), &st) == 0;
    if (exists_)
        if (int fd = standard_stream(st); fd >= 0) return open_inherited(fd);
    if (std::string link = planted_link(path); !link.empty()) {
        complain("refusing to follow the symbolic link %s: in a sticky directory that anyone may "
                 "write, it is owned by neither you nor the directory's owner",
                 link.c_str());
        return false;
    }
    // Replace what a symbolic link points to, not the link.
    target_ = path;
    if (exists_) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (real) target_ = real.get();
    }
    split_path(target_, dir_, base_);
    if (exists_ && planted(dir_, st)) {
        complain("refusing to write to %s: in a sticky directory that anyone may write, it is "
                 "owned by neither you nor the directory's owner",
                 name_.c_str());
        return false;
    }
    // A device, FIFO or terminal cannot be replaced, nor is it truncated.
    if (exists_ && !S_ISREG(st.st_mode)) return open_direct(st);
    if (exists_) {
        // A rename gives the file a new inode: the target's other names would
        // keep the old text, and only root can give the new one another
        // owner. Those cases, and a directory we cannot write, are written
        // into the target itself at the end.
        uid_t euid = geteuid();
        bool owner_kept =
            euid == 0 || (st.st_uid == euid && (st.st_gid == getegid() || is_member(st.st_gid)));
        if (st.st_nlink > 1 || !owner_kept || faccessat(AT_FDCWD, dir_.c_str(), W_OK, AT_EACCESS))
            return open_copy_back(st);
    }
    return open_replace(st);
}

bool sink::open_direct(const struct stat &st) {
    // Opening a FIFO for writing waits for a reader: without one there is
    // nowhere for the text to go, and the tool would hang.
    const bool fifo = S_ISFIFO(st.st_mode);
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (fd_ < 0) {
        complain("cannot open output file %s: %s", name_.c_str(),
                 fifo && errno == ENXIO ? "no process has the FIFO open for reading"
                                        : std::strerror(errno));
        return false;
    }
    struct stat now;
    if (fstat(fd_, &now) != 0 || !same_file(now, st)) {
        complain("output file %s changed while it was opened", name_.c_str());
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (fifo) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool sink::open_inherited(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) {
        complain("cannot write to %s: %s", name_.c_str(),
                 fl < 0 ? std::strerror(errno) : "not open for writing");
        return false;
    }
    fd_ = fd;
    close_fd_ = false;
    return true;
}

bool sink::open_replace(const struct stat &st) {
    kind_ = kind::replace;
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string templ = (dir_ == "/" ? "" : dir_) + "/." + base_ + ".icvconv-XXXXXX";
        if (!set_temp_path(templ)) {
            complain("output file name too long: %s", name_.c_str());
            return false;
        }
        signals_blocked guard;
        fd_ = mkostemp(temp_path, O_CLOEXEC);
        if (fd_ >= 0) {
            temp_active = 1;
            named_ = true;
        }
    }
    if (fd_ < 0) {
        complain("cannot create a temporary file beside %s: %s", name_.c_str(),
                 std::strerror(errno));
        return false;
    }
    mode_t mode;
    if (exists_) {
        mode = st.st_mode & 07777;
        // Owner and group first: a change of either clears set-id bits, and
        // a file whose owner or group is not the old one never gets them.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Another owner after all (as on file systems that refuse root's
            // chown): write into the target itself instead.
            discard();
            return open_copy_back(st);
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) {
        complain("cannot set the permissions of the temporary file beside %s: %s", name_.c_str(),
                 std::strerror(errno));
        discard();
        return false;
    }
    return true;
}

bool sink::open_copy_back(const struct stat &st) {
    kind_ = kind::copy_back;
    target_fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (target_fd_ < 0) {
        complain("cannot open output file %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    // The checks were made on this file: another one in its place now could
    // be one they refuse.
    struct stat now;
    if (fstat(target_fd_, &now) != 0 || !same_file(now, st)) {
        complain("output file %s changed while it was opened", name_.c_str());
        discard();
        return false;
    }
    const char *tmpdir = getenv("TMPDIR");
    std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    fd_ = unnamed_temp(dir);
    if (fd_ < 0) {
        complain("cannot create a temporary file in %s: %s", dir.c_str(), std::strerror(errno));
        discard();
        return false;
    }
    return true;
}

bool sink::write(const char *p, size_t n) {
    if (n == 0) return true;
    if (!mark_.empty()) {
        // Text that begins with the mark (copied, or U+FEFF converted) keeps
        // the one it has.
        const bool has = n >= mark_.size() && std::memcmp(p, mark_.data(), mark_.size()) == 0;
        std::string mark = std::move(mark_);
        mark_.clear();
        if (!has && !write_all_bytes(mark.data(), mark.size())) return false;
    }
    return write_all_bytes(p, n);
}

bool sink::write_all_bytes(const char *p, size_t n) {
    if (!write_all(fd_, p, n)) {
        complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    written_ += n;
    // Start writing the temporary back while converting goes on, so that the
    // sync before the rename has little left to wait for.
    if (kind_ == kind::replace && written_ - started_ >= writeback_step) {
        sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    return true;
}

bool sink::commit() {
    // No text at all: the output is the mark alone.
    if (!mark_.empty()) {
        std::string mark = std::move(mark_);
        mark_.clear();
        if (!write_all_bytes(mark.data(), mark.size())) return false;
    }
    kill_point("converted");
    switch (kind_) {
    case kind::replace: return commit_replace();
    case kind::copy_back: return commit_copy_back();
    case kind::stream: break;
    }
    int fd = fd_;
    fd_ = -1;
    if (!close_fd_) return true; // the descriptor stays the caller's
    if (::close(fd) != 0 && errno != EINTR && !(fd == STDOUT_FILENO && errno == EBADF)) {
        complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Gives the unnamed temporary the name `name`; false with errno (EEXIST
// when the name is taken).
bool sink::link_temp(const char *name) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ||
           (errno != EEXIST && linkat(fd_, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0);
}

bool sink::commit_replace() {
    if (fsync(fd_) != 0) {
        complain("cannot sync the output for %s: %s", name_.c_str(), std::strerror(errno));
        discard();
        return false;
    }
    kill_point("synced");
    {
        signals_blocked guard;
        // Where there was no file, the unnamed one takes the target's name
        // itself, at once and whole. Over an old file a link cannot go, so it
        // gets a fresh name beside the target first and that is renamed over
        // it: the target is never missing or partial, and only a crash
        // between those two calls leaves the new text under that name.
        bool placed = !named_ && !exists_ && link_temp(target_.c_str());
        if (!placed && !named_) {
            if (!exists_ && errno != EEXIST) {
                complain("cannot create %s: %s", name_.c_str(), std::strerror(errno));
                discard();
                return false;
            }
            for (int tries = 0; !temp_active && tries < 100; ++tries) {
                std::string name =
                    (dir_ == "/" ? "" : dir_) + "/." + base_ + ".icvconv-" + random_suffix();
                if (!set_temp_path(name)) {
                    errno = ENAMETOOLONG;
                    break;
                }
                if (link_temp(temp_path))
                    temp_active = 1;
                else if (errno != EEXIST)
                    break;
            }
            if (!temp_active) {
                complain("cannot replace %s: %s", name_.c_str(), std::strerror(errno));
                discard();
                return false;
            }
            kill_point("linked");
        }
        if (!placed && ::rename(temp_path, target_.c_str()) != 0) {
            int err = errno;
            complain("cannot replace %s: %s", name_.c_str(), std::strerror(err));
            discard();
            return false;
        }
        temp_active = 0;
        named_ = false;
        kill_point("renamed");
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    sync_dir();
    return true;
}

bool sink::commit_copy_back() {
    // Everything converted; only now is the target touched. Signals wait
    // until the copy is done: only SIGKILL, a crash or a failing write (not
    // for room, which is reserved) leaves it partial.
    signals_blocked guard;
    struct stat st;
    bool ok = fstat(fd_, &st) == 0;
    // Room for the whole text is reserved first and the text written over
    // the old from its start, cut to its length only at the end: a full disk
    // then stops the copy before it touches the target. Where the file
    // system cannot reserve, the copy goes ahead without.
    if (ok && st.st_size > 0 && fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        complain("cannot make room in %s: %s (it was left as it was)", name_.c_str(),
                 std::strerror(errno));
        discard();
        return false;
    }
    kill_point("reserved");
    off_t at = 0;
    char buf[1 << 16];
    while (ok) {
        ssize_t n = pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(target_fd_, buf, static_cast<size_t>(n));
        at += n;
    }
    kill_point("copied");
    if (ok) ok = ftruncate(target_fd_, at) == 0;
    kill_point("truncated");
    if (ok) ok = fsync(target_fd_) == 0 || errno == EINVAL;
    if (ok) {
        ok = ::close(target_fd_) == 0 || errno == EINTR;
        target_fd_ = -1;
    }
    if (!ok) {
        complain("write error on %s: %s (it may be left partly written)", name_.c_str(),
                 std::strerror(errno));
        discard();
        return false;
    }
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool sink::is_output(int fd) const {
    if (kind_ != kind::stream || fd_ < 0) return false;
    struct stat in, out;
    return fstat(fd, &in) == 0 && S_ISREG(in.st_mode) && fstat(fd_, &out) == 0 &&
           same_file(in, out);
}

void sink::discard() {
    if (kind_ != kind::stream && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (target_fd_ >= 0) {
        ::close(target_fd_);
        target_fd_ = -1;
    }
    signals_blocked guard;
    if (temp_active) unlink(temp_path);
    temp_active = 0;
    named_ = false;
}

// The rename is durable only once the directory is synced too.
void sink::sync_dir() {
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
}

} // namespace icvconv
