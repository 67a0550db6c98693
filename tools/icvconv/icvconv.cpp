// icvconv: converts files from one character encoding to another through the
// converter modules the host layer finds.
//
// The tool streams: fixed-size input and output buffers, one conversion call
// per buffer, no per-character work of its own, so that it costs little more
// than the module itself.

#include "icvkit/host.h"
#include "icvkit/icv_module.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ICVKIT_VERSION
#define ICVKIT_VERSION "unknown"
#endif

namespace {

constexpr const char *prog = "icvconv";
constexpr size_t default_read_size = 256 * 1024;
constexpr size_t max_read_size = 64u * 1024 * 1024;
// Longest incomplete character carried from one read to the next, and the
// longest illegal sequence looked for when one is dropped.
constexpr size_t max_carry = 64;

enum exit_code { ok_exit = 0, conversion_exit = 1, trouble_exit = 2 };

[[gnu::format(printf, 1, 2)]] void complain(const char *fmt, ...) {
    char line[2048];
    int len = std::snprintf(line, sizeof line, "%s: ", prog);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + len, sizeof line - len - 1, fmt, ap);
    va_end(ap);
    std::strcat(line, "\n");
    // One write, so lines of the progress bar and messages do not interleave.
    ssize_t rc = ::write(STDERR_FILENO, line, std::strlen(line));
    (void)rc;
}

// ---------------------------------------------------------------------------
// Removal of the temporary output file on SIGINT, SIGTERM and SIGHUP.

char temp_path[PATH_MAX + 64];
volatile sig_atomic_t temp_active = 0;

extern "C" void on_fatal_signal(int sig) {
    if (temp_active) unlink(temp_path);
    // SA_RESETHAND restored the default action; the signal is delivered again
    // when the handler returns, and ends the process as it would have.
    raise(sig);
}

void install_signal_cleanup() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

class signals_blocked {
  public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked &) = delete;
    signals_blocked &operator=(const signals_blocked &) = delete;

  private:
    sigset_t old_;
};

// ---------------------------------------------------------------------------
// Options.

enum class progress_mode { never, automatic, always };

struct options {
    std::string from = "EUC-KR";
    std::string to = "UCS-2LE";
    std::string output; // empty: standard output
    int flags = 0;
    bool silent = false;
    bool list = false;
    progress_mode progress = progress_mode::never;
    std::string module_path;
    size_t read_size = default_read_size;
    std::vector<std::string> inputs;
};

void usage_hint() {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", prog);
}

void print_help() {
    std::printf("Usage: %s [-f FROM] [-t TO] [options] [FILE...]\n"
                "Convert the text of the FILEs (standard input when none is given, or for -)\n"
                "from encoding FROM to encoding TO and write it to standard output.\n"
                "\n"
                "  -f, --from-code=NAME    encoding of the input (default EUC-KR)\n"
                "  -t, --to-code=NAME      encoding of the output (default UCS-2LE); may end in\n"
                "                          //IGNORE, //NON_IDENTICAL_DISCARD or //TRANSLIT\n"
                "  -o, --output=FILE       write to FILE, replaced only when all went well\n"
                "  -c                      drop illegal input (warns how much, unless -s)\n"
                "      --replace           write a replacement character for illegal input\n"
                "      --hex               write illegal input as IL--XX, one per byte\n"
                "      --unhex             turn IL--XX in the input back into the byte XX; the\n"
                "                          byte is written raw, as one byte, so in UCS-2LE output\n"
                "                          it shifts everything after it by one byte\n"
                "      --nonid=MODE        characters TO cannot hold: discard, hex or translit\n"
                "      --flags=N           start from the raw behaviour flags word N\n"
                "  -s, --silent            no warnings\n"
                "  -l, --list              list the conversions found and exit\n"
                "      --module-path=DIR   look for modules in DIR first (may be repeated)\n"
                "      --progress[=WHEN]   progress bar on standard error: auto (default, only\n"
                "                          on a terminal), always or never\n"
                "      --buffer-size=N     read N bytes at a time (default %zu)\n"
                "      --help              show this help and exit\n"
                "      --version           show the version and exit\n"
                "\n"
                "Modules are searched in the --module-path directories, then in those of\n"
                "ICVKIT_MODULE_PATH (colon-separated), then in %s.\n"
                "\n"
                "Exit status: 0 when everything converted (also when -c dropped input),\n"
                "1 when illegal or incomplete input stopped the conversion, 2 for usage,\n"
                "open, read and write errors.\n",
                prog, default_read_size, icvkit_default_module_dir());
}

bool parse_flags_word(const char *text, int &flags) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    if (errno || end == text || *end || v < INT_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    flags = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

bool parse_size(const char *text, size_t &size) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || v == 0 || v > max_read_size || text[0] == '-') return false;
    size = static_cast<size_t>(v);
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int parse_options(int argc, char **argv, options &opt) {
    enum {
        o_replace = 256,
        o_hex,
        o_unhex,
        o_nonid,
        o_flags,
        o_module_path,
        o_progress,
        o_buffer_size,
        o_help,
        o_version
    };
    static const struct option longs[] = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"silent", no_argument, nullptr, 's'},
        {"list", no_argument, nullptr, 'l'},
        {"replace", no_argument, nullptr, o_replace},
        {"hex", no_argument, nullptr, o_hex},
        {"unhex", no_argument, nullptr, o_unhex},
        {"nonid", required_argument, nullptr, o_nonid},
        {"flags", required_argument, nullptr, o_flags},
        {"module-path", required_argument, nullptr, o_module_path},
        {"progress", optional_argument, nullptr, o_progress},
        {"buffer-size", required_argument, nullptr, o_buffer_size},
        {"help", no_argument, nullptr, o_help},
        {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0},
    };
    int extra = 0;
    bool flags_given = false;
    int raw_flags = 0;
    opterr = 1;
    int c;
    while ((c = getopt_long(argc, argv, "f:t:o:csl", longs, nullptr)) != -1) {
        switch (c) {
        case 'f': opt.from = optarg; break;
        case 't': opt.to = optarg; break;
        case 'o':
            if (!*optarg) {
                complain("empty output file name");
                usage_hint();
                return trouble_exit;
            }
            opt.output = optarg;
            break;
        case 'c': extra |= CVF_ILLEGAL_DISCARD; break;
        case 's': opt.silent = true; break;
        case 'l': opt.list = true; break;
        case o_replace: extra |= CVF_ILLEGAL_REPLACE; break;
        case o_hex: extra |= CVF_ILLEGAL_HEX; break;
        case o_unhex: extra |= CVF_ILLEGAL_UNHEX; break;
        case o_nonid:
            if (!std::strcmp(optarg, "discard"))
                extra |= CVF_NONID_DISCARD;
            else if (!std::strcmp(optarg, "hex"))
                extra |= CVF_NONID_HEX;
            else if (!std::strcmp(optarg, "translit"))
                extra |= CVF_NONID_TRANSLIT;
            else {
                complain("invalid --nonid mode '%s' (discard, hex or translit)", optarg);
                usage_hint();
                return trouble_exit;
            }
            break;
        case o_flags:
            if (!parse_flags_word(optarg, raw_flags)) {
                complain("invalid flags word '%s'", optarg);
                usage_hint();
                return trouble_exit;
            }
            flags_given = true;
            break;
        case o_module_path:
            if (!opt.module_path.empty()) opt.module_path += ':';
            opt.module_path += optarg;
            break;
        case o_progress:
            if (!optarg || !std::strcmp(optarg, "auto"))
                opt.progress = progress_mode::automatic;
            else if (!std::strcmp(optarg, "always"))
                opt.progress = progress_mode::always;
            else if (!std::strcmp(optarg, "never"))
                opt.progress = progress_mode::never;
            else {
                complain("invalid --progress value '%s' (auto, always or never)", optarg);
                usage_hint();
                return trouble_exit;
            }
            break;
        case o_buffer_size:
            if (!parse_size(optarg, opt.read_size)) {
                complain("invalid buffer size '%s' (1 to %zu bytes)", optarg, max_read_size);
                usage_hint();
                return trouble_exit;
            }
            break;
        case o_help: print_help(); return std::fflush(stdout) == 0 ? ok_exit : trouble_exit;
        case o_version:
            std::printf("%s (icvkit) %s\n", prog, ICVKIT_VERSION);
            return std::fflush(stdout) == 0 ? ok_exit : trouble_exit;
        default: usage_hint(); return trouble_exit;
        }
    }
    opt.flags = (flags_given ? raw_flags : 0) | extra;
    for (int i = optind; i < argc; ++i)
        opt.inputs.emplace_back(argv[i]);
    if (opt.inputs.empty()) opt.inputs.emplace_back("-");
    return -1;
}

// ---------------------------------------------------------------------------
// Output: standard output, a device or FIFO written directly, or a temporary
// file beside the named file that replaces it at the end.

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

class sink {
  public:
    // False (reported) when the output cannot be set up.
    bool open(const std::string &path) {
        if (path.empty()) {
            fd_ = STDOUT_FILENO;
            name_ = "standard output";
            return true;
        }
        name_ = path;
        target_ = path;
        struct stat st;
        bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or FIFO cannot be replaced; write to it directly.
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                complain("cannot open output file %s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
            return true;
        }
        // Replace what a symbolic link points to, not the link.
        struct stat lst;
        if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                             &std::free);
            if (real) target_ = real.get();
        }
        std::string dir = ".", base = target_;
        if (size_t slash = target_.rfind('/'); slash != std::string::npos) {
            dir = slash == 0 ? "/" : target_.substr(0, slash);
            base = target_.substr(slash + 1);
        }
        std::string templ = (dir == "/" ? "" : dir) + "/." + base + ".icvconv-XXXXXX";
        if (templ.size() >= sizeof temp_path) {
            complain("output file name too long: %s", path.c_str());
            return false;
        }
        install_signal_cleanup();
        {
            signals_blocked guard;
            std::memcpy(temp_path, templ.c_str(), templ.size() + 1);
            fd_ = mkostemp(temp_path, O_CLOEXEC);
            if (fd_ < 0) {
                complain("cannot create a temporary file beside %s: %s", path.c_str(),
                         std::strerror(errno));
                return false;
            }
            temp_active = 1;
        }
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd_, mode) != 0) {
            complain("cannot set the permissions of %s: %s", temp_path, std::strerror(errno));
            discard();
            return false;
        }
        return true;
    }

    bool write(const char *p, size_t n) {
        if (n == 0) return true;
        if (!write_all(fd_, p, n)) {
            complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
            return false;
        }
        written_ += n;
        // Start writing the temporary file back while converting goes on, so
        // that the sync before the rename has little left to wait for.
        if (temp_active && written_ - started_ >= writeback_step) {
            sync_file_range(fd_, static_cast<off_t>(started_),
                            static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
        return true;
    }

    // Makes the output final: synced and renamed over the named file, or,
    // for standard output and devices, closed with its error checked.
    bool commit() {
        if (!temp_active) {
            int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR && !(fd == STDOUT_FILENO && errno == EBADF)) {
                complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
                return false;
            }
            return true;
        }
        if (fsync(fd_) != 0) {
            complain("cannot sync %s: %s", temp_path, std::strerror(errno));
            discard();
            return false;
        }
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            complain("write error on %s: %s", name_.c_str(), std::strerror(errno));
            discard();
            return false;
        }
        {
            signals_blocked guard;
            if (::rename(temp_path, target_.c_str()) != 0) {
                int err = errno;
                unlink(temp_path);
                temp_active = 0;
                complain("cannot replace %s: %s", name_.c_str(), std::strerror(err));
                return false;
            }
            temp_active = 0;
        }
        sync_dir();
        return true;
    }

    // Leaves the named file as it was.
    void discard() {
        if (fd_ >= 0 && temp_active) {
            ::close(fd_);
            fd_ = -1;
        }
        signals_blocked guard;
        if (temp_active) unlink(temp_path);
        temp_active = 0;
    }

  private:
    // The rename is durable only once the directory is synced too.
    void sync_dir() {
        std::string dir = ".";
        if (size_t slash = target_.rfind('/'); slash != std::string::npos)
            dir = slash == 0 ? "/" : target_.substr(0, slash);
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            ::close(dfd);
        }
    }

    static constexpr uint64_t writeback_step = 8u << 20;
    int fd_ = -1;
    std::string name_;
    std::string target_;
    uint64_t written_ = 0;
    uint64_t started_ = 0;
};

// ---------------------------------------------------------------------------
// Progress bar.

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class progress_bar {
  public:
    void start(bool on, uint64_t total) {
        on_ = on;
        total_ = total;
        start_ = last_ = now_seconds();
    }
    void add(uint64_t n) {
        done_ += n;
        if (!on_) return;
        double t = now_seconds();
        if (t - last_ < 0.2) return;
        last_ = t;
        draw(t);
    }
    void finish() {
        if (!on_) return;
        draw(now_seconds());
        ssize_t rc = ::write(STDERR_FILENO, "\n", 1);
        (void)rc;
        on_ = false;
    }

  private:
    void draw(double t) {
        constexpr double mib = 1024.0 * 1024.0;
        double elapsed = std::max(t - start_, 1e-6);
        double rate = static_cast<double>(done_) / elapsed;
        char line[160];
        int len;
        if (total_ > 0) {
            double frac = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
            char bar[31];
            int filled = static_cast<int>(frac * 30);
            for (int i = 0; i < 30; ++i)
                bar[i] = i < filled ? '#' : '.';
            bar[30] = 0;
            double left =
                rate > 0 ? static_cast<double>(total_ - std::min(done_, total_)) / rate : 0.0;
            long secs = static_cast<long>(left + 0.5);
            len = std::snprintf(
                line, sizeof line, "\r[%s] %3d%% %.1f/%.1f MiB %.1f MiB/s %ld:%02ld left   ", bar,
                static_cast<int>(frac * 100), static_cast<double>(done_) / mib,
                static_cast<double>(total_) / mib, rate / mib, secs / 60, secs % 60);
        } else {
            len = std::snprintf(line, sizeof line, "\r%.1f MiB %.1f MiB/s   ",
                                static_cast<double>(done_) / mib, rate / mib);
        }
        ssize_t rc = ::write(STDERR_FILENO, line, static_cast<size_t>(len));
        (void)rc;
    }

    bool on_ = false;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    double start_ = 0, last_ = 0;
};

// ---------------------------------------------------------------------------
// Conversion.

class converter_run {
  public:
    converter_run(icvkit_t cd, const options &opt, sink &out, progress_bar &bar)
        : cd_(cd), opt_(opt), out_(out), bar_(bar), in_(opt.read_size + max_carry),
          obuf_(2 * opt.read_size + 4096) {
        int flags = 0;
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &flags);
        all_flags_ = flags;
        // Dropping is done here, one sequence at a time, so that the dropped
        // sequences can be counted; the handle itself stops at each one.
        counting_drops_ = (flags & CVF_ILLEGAL_DISCARD) != 0;
        if (counting_drops_) {
            handle_flags_ = flags & ~(CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX);
            set_flags(handle_flags_);
        } else {
            handle_flags_ = flags;
        }
        replace_incomplete_ = !counting_drops_ && (flags & CVF_ILLEGAL_REPLACE);
    }

    int status() const { return status_; }

    // False when the whole run must stop (a conversion or write error).
    bool file(const std::string &arg) {
        bool is_stdin = arg == "-";
        name_ = is_stdin ? "(standard input)" : arg;
        int fd = is_stdin ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            complain("%s: cannot open: %s", name_.c_str(), std::strerror(errno));
            raise_status(trouble_exit);
            return true;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool go_on = convert_fd(fd);
        if (!is_stdin) ::close(fd);
        return go_on;
    }

  private:
    void raise_status(int s) { status_ = std::max(status_, s); }
    void set_flags(int f) { icvkit_iconvctl(cd_, CTL_SET_FLAGS, &f); }

    bool flush() {
        bool ok = out_.write(obuf_.data(), used_);
        used_ = 0;
        if (!ok) raise_status(trouble_exit);
        return ok;
    }

    // One conversion call into the free part of the output buffer.
    size_t call(const char **in, size_t *left) {
        char *o = obuf_.data() + used_;
        size_t room = obuf_.size() - used_;
        size_t rc = icvkit_iconv(cd_, in, left, &o, &room);
        int err = errno;
        used_ = obuf_.size() - room;
        errno = err;
        return rc;
    }

    // Feeds bytes through the handle until they are consumed (for the '?'
    // that stands for an incomplete character at the end).
    bool feed(const char *p, size_t n) {
        while (n > 0) {
            if (call(&p, &n) != ICV_FAILURE) break;
            int err = errno;
            if (err != E2BIG || used_ == 0) return report(err);
            if (!flush()) return false;
        }
        return true;
    }

    // Writes what the handle holds back and returns it to its initial
    // state, so that nothing carries over into the next file.
    bool finish_handle() {
        for (;;) {
            if (call(nullptr, nullptr) != ICV_FAILURE) return true;
            int err = errno;
            if (err != E2BIG || used_ == 0) return report(err);
            if (!flush()) return false;
        }
    }

    bool report(int err) {
        complain("%s: cannot convert: %s", name_.c_str(), std::strerror(err));
        raise_status(conversion_exit);
        return false;
    }

    // Drops the illegal sequence at p with the handle's own rule for it,
    // found by offering the handle one more byte at a time.
    bool drop_one(const char *&p, size_t &left) {
        set_flags(all_flags_);
        bool dropped = false;
        for (size_t n = 1; n <= left && n <= max_carry && !dropped;) {
            if (used_ == obuf_.size() && !flush()) break;
            const char *q = p;
            size_t qleft = n;
            size_t rc = call(&q, &qleft);
            int err = errno;
            size_t took = n - qleft;
            if (rc != ICV_FAILURE || took > 0) {
                p = q;
                left -= took;
                dropped = true;
            } else if (err == E2BIG) {
                if (!flush()) break;
            } else if (err == EINVAL) {
                ++n;
            } else {
                break;
            }
        }
        set_flags(handle_flags_);
        return dropped;
    }

    bool convert_fd(int fd) {
        uint64_t base = 0; // file offset of in_[0]
        size_t carry = 0;
        uint64_t drops = 0;
        for (;;) {
            ssize_t n = ::read(fd, in_.data() + carry, opt_.read_size);
            if (n < 0) {
                if (errno == EINTR) continue;
                complain("%s: read error: %s", name_.c_str(), std::strerror(errno));
                raise_status(trouble_exit);
                // Go on with the next file from a clean handle.
                return finish_handle() && flush();
            }
            if (n == 0) break;
            bar_.add(static_cast<uint64_t>(n));
            const char *p = in_.data();
            size_t left = carry + static_cast<size_t>(n);
            carry = 0;
            while (left > 0) {
                if (call(&p, &left) != ICV_FAILURE) break;
                int err = errno;
                uint64_t pos = base + static_cast<uint64_t>(p - in_.data());
                if (err == E2BIG && used_ > 0) {
                    if (!flush()) return false;
                } else if (err == EINVAL && left <= max_carry) {
                    carry = left; // an incomplete character: wait for the next read
                    break;
                } else if (err == EILSEQ && counting_drops_) {
                    if (!drop_one(p, left)) {
                        if (status_ == trouble_exit) return false;
                        flush();
                        complain("%s: cannot drop the illegal input sequence at position %" PRIu64,
                                 name_.c_str(), pos);
                        raise_status(conversion_exit);
                        return false;
                    }
                    ++drops;
                } else {
                    flush();
                    complain("%s: cannot convert: %s at position %" PRIu64, name_.c_str(),
                             err == EILSEQ ? "illegal input sequence" : std::strerror(err), pos);
                    raise_status(conversion_exit);
                    return false;
                }
            }
            size_t consumed = static_cast<size_t>(p - in_.data());
            base += consumed;
            if (carry) std::memmove(in_.data(), p, carry);
            if (!flush()) return false;
        }
        if (carry) {
            if (counting_drops_) {
                if (!opt_.silent)
                    complain("%s: warning: incomplete character or shift sequence at end of "
                             "buffer dropped",
                             name_.c_str());
            } else if (replace_incomplete_) {
                if (!feed("?", 1)) return false;
            } else {
                bool ok = finish_handle() && flush();
                if (!ok && status_ == trouble_exit) return false;
                complain("%s: incomplete character or shift sequence at end of buffer",
                         name_.c_str());
                raise_status(conversion_exit);
                return false;
            }
        }
        if (!finish_handle() || !flush()) return false;
        if (drops && !opt_.silent)
            complain("%s: warning: %" PRIu64 " illegal input sequence%s dropped", name_.c_str(),
                     drops, drops == 1 ? "" : "s");
        return true;
    }

    icvkit_t cd_;
    const options &opt_;
    sink &out_;
    progress_bar &bar_;
    std::vector<char> in_;
    std::vector<char> obuf_;
    size_t used_ = 0;
    std::string name_;
    int all_flags_ = 0;
    int handle_flags_ = 0;
    bool counting_drops_ = false;
    bool replace_incomplete_ = false;
    int status_ = ok_exit;
};

int list_conversions(const options &opt) {
    int count = icvkit_list(
        [](const char *from, const char *to, const char *path, void *) -> int {
            std::printf("%s -> %s\t%s\n", from, to, path);
            return 0;
        },
        nullptr);
    if (std::fflush(stdout) != 0) {
        complain("write error on standard output: %s", std::strerror(errno));
        return trouble_exit;
    }
    if (count == 0 && !opt.silent) complain("no conversions found");
    return ok_exit;
}

uint64_t total_input_size(const std::vector<std::string> &inputs) {
    uint64_t total = 0;
    for (const std::string &in : inputs) {
        struct stat st;
        int rc = in == "-" ? fstat(STDIN_FILENO, &st) : ::stat(in.c_str(), &st);
        if (rc != 0 || !S_ISREG(st.st_mode)) return 0;
        total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

} // namespace

int main(int argc, char **argv) {
    options opt;
    if (int rc = parse_options(argc, argv, opt); rc >= 0) return rc;

    if (!opt.module_path.empty() && icvkit_set_module_path(opt.module_path.c_str()) != 0) {
        complain("%s", icvkit_last_error());
        return trouble_exit;
    }
    if (opt.list) return list_conversions(opt);

    icvkit_t cd = icvkit_open(opt.to.c_str(), opt.from.c_str(), opt.flags);
    if (cd == ICVKIT_INVALID) {
        complain("cannot convert from %s to %s: %s", opt.from.c_str(), opt.to.c_str(),
                 icvkit_last_error());
        return trouble_exit;
    }

    sink out;
    if (!out.open(opt.output)) {
        icvkit_close(cd);
        return trouble_exit;
    }
    progress_bar bar;
    bool show = opt.progress == progress_mode::always ||
                (opt.progress == progress_mode::automatic && isatty(STDERR_FILENO));
    bar.start(show, show ? total_input_size(opt.inputs) : 0);

    int status;
    {
        converter_run run(cd, opt, out, bar);
        for (const std::string &in : opt.inputs)
            if (!run.file(in)) break;
        status = run.status();
    }
    bar.finish();
    icvkit_close(cd);

    if (status == ok_exit) {
        if (!out.commit()) status = trouble_exit;
    } else {
        out.discard();
    }
    return status;
}
