// icvconv: converts files from one character encoding to another through the
// converter modules the host layer finds.
//
// The tool streams: fixed-size input and output buffers, one conversion call
// per buffer, no per-character work of its own, so that it costs little more
// than the module itself. It knows no encoding: names, aliases and the
// defaults come from the host's table, and no byte is taken for a character
// of any particular encoding or width.

#include "messages.h"
#include "output.h"

#include "icvkit/host.h"
#include "icvkit/icv_module.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ICVKIT_VERSION
#define ICVKIT_VERSION "unknown"
#endif

using namespace icvconv;

namespace {

constexpr size_t default_read_size = 256 * 1024;
constexpr size_t max_read_size = 64u * 1024 * 1024;
// Longest incomplete character carried from one read to the next, and the
// longest illegal sequence looked for when one is dropped.
constexpr size_t max_carry = 64;

constexpr int illegal_policies = CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX;
constexpr int nonid_policies = CVF_NONID_DISCARD | CVF_NONID_HEX | CVF_NONID_TRANSLIT;

const char *or_none(const char *name) {
    return name ? name : "(none)";
}

// ---------------------------------------------------------------------------
// Options.

enum class progress_mode { never, automatic, always };

struct options {
    std::string from = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_FROM));
    std::string to = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO));
    std::string to_name; // `to` without its suffixes, for messages
    std::string output;  // empty: standard output
    int flags = 0;
    bool silent = false;
    bool list = false;
    bool verbose = false;
    bool c_given = false; // -c: drop illegal and non-identical input, counted
    progress_mode progress = progress_mode::never;
    std::string module_path;
    size_t read_size = default_read_size;
    std::vector<std::string> inputs;
};

void usage_hint() {
    std::fprintf(stderr, "Try '%s --help' or '%s --usage' for more information.\n", prog, prog);
}

void print_usage() {
    std::printf("Usage: %s [-cslV?] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"
                "            [--to-code=NAME] [--output=FILE] [--replace] [--hex] [--unhex]\n"
                "            [--unhex-nonid] [--nonid=MODE] [--flags=N] [--silent] [--list]\n"
                "            [--verbose] [--module-path=DIR] [--progress[=WHEN]]\n"
                "            [--buffer-size=N] [--help] [--usage] [--version] [FILE...]\n",
                prog);
}

void print_help() {
    std::printf(
        "Usage: %s [OPTION...] [FILE...]\n"
        "Convert the text of the FILEs (standard input when none is given, or for -)\n"
        "from encoding FROM to encoding TO and write it to standard output.\n"
        "\n"
        " Input/Output format specification:\n"
        "  -f, --from-code=NAME       encoding of the input (default %s)\n"
        "  -t, --to-code=NAME         encoding of the output (default %s); may end in\n"
        "                             //IGNORE, //NON_IDENTICAL_DISCARD or //TRANSLIT\n"
        "\n"
        " Information:\n"
        "  -l, --list                 list the conversions found and exit (with --verbose,\n"
        "                             the other names of each encoding too)\n"
        "\n"
        " Output control:\n"
        "  -c                         omit illegal input and characters TO cannot hold\n"
        "                             (warns how much, unless -s)\n"
        "      --replace              write TO's replacement character for illegal input\n"
        "      --hex                  write illegal input as IL--XX, one per byte\n"
        "      --unhex                turn IL--XX in the input back into the byte XX\n"
        "      --unhex-nonid          turn NI--XX in the input back into the byte XX\n"
        "                             (a restored byte goes out raw, as one byte)\n"
        "      --nonid=MODE           characters TO cannot hold: discard, hex or translit\n"
        "                             (without a mode: the module's replacement, a warning\n"
        "                             with their count, and exit status 1)\n"
        "      --flags=N              start from the raw behaviour flags word N\n"
        "  -o, --output=FILE          write to FILE, replaced only when all went well\n"
        "  -s, --silent               suppress warnings\n"
        "      --verbose              print each file name as it is converted\n"
        "      --module-path=DIR      look for modules in DIR first (may be repeated)\n"
        "      --progress[=WHEN]      progress bar on standard error: auto (default, only\n"
        "                             on a terminal), always or never\n"
        "      --buffer-size=N        read N bytes at a time (default %zu)\n"
        "\n"
        "  -?, --help                 give this help list\n"
        "      --usage                give a short usage message\n"
        "  -V, --version              print program version\n"
        "\n"
        "At most one of -c (or //IGNORE), --replace and --hex, and at most one of\n"
        "--nonid, //TRANSLIT and //NON_IDENTICAL_DISCARD may be given.\n"
        "\n"
        "Modules are searched in the --module-path directories, then in those of\n"
        "ICVKIT_MODULE_PATH (colon-separated), then in %s.\n"
        "\n"
        "Exit status: 0 when everything converted (also when -c dropped input),\n"
        "1 when illegal or incomplete input stopped the conversion or characters had\n"
        "no form in TO, 2 for usage, open, read and write errors.\n",
        prog, or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_FROM)),
        or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO)), default_read_size,
        icvkit_default_module_dir());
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

// One policy per group: the option that chose it first, for the message
// when another one tries.
class policy_choice {
  public:
    explicit policy_choice(const char *also_ok_with_c) : with_c_(also_ok_with_c) {}
    bool choose(const std::string &by) {
        if (by_.empty() || by_ == by || (compatible(by_) && compatible(by))) {
            if (by_.empty()) by_ = by;
            return true;
        }
        complain("conflicting options: %s and %s", by_.c_str(), by.c_str());
        usage_hint();
        return false;
    }
    bool chosen() const { return !by_.empty(); }

  private:
    bool compatible(const std::string &s) const { return with_c_ && (s == "-c" || s == with_c_); }
    const char *with_c_;
    std::string by_;
};

// Returns -1 to go on, otherwise the exit status.
int parse_options(int argc, char **argv, options &opt) {
    enum {
        o_replace = 256,
        o_hex,
        o_unhex,
        o_unhex_nonid,
        o_nonid,
        o_flags,
        o_module_path,
        o_progress,
        o_buffer_size,
        o_verbose,
        o_usage,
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
        {"unhex-nonid", no_argument, nullptr, o_unhex_nonid},
        {"nonid", required_argument, nullptr, o_nonid},
        {"flags", required_argument, nullptr, o_flags},
        {"module-path", required_argument, nullptr, o_module_path},
        {"progress", optional_argument, nullptr, o_progress},
        {"buffer-size", required_argument, nullptr, o_buffer_size},
        {"verbose", no_argument, nullptr, o_verbose},
        {"help", no_argument, nullptr, '?'},
        {"usage", no_argument, nullptr, o_usage},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    policy_choice illegal("//IGNORE"), nonid(nullptr);
    int extra = 0;
    bool flags_given = false;
    int raw_flags = 0;
    opterr = 1;
    for (;;) {
        optopt = 0;
        int c = getopt_long(argc, argv, "f:t:o:cslV?", longs, nullptr);
        if (c == -1) break;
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
        case 'c':
            if (!illegal.choose("-c")) return trouble_exit;
            opt.c_given = true;
            extra |= CVF_ILLEGAL_DISCARD;
            break;
        case 's': opt.silent = true; break;
        case 'l': opt.list = true; break;
        case o_replace:
            if (!illegal.choose("--replace")) return trouble_exit;
            extra |= CVF_ILLEGAL_REPLACE;
            break;
        case o_hex:
            if (!illegal.choose("--hex")) return trouble_exit;
            extra |= CVF_ILLEGAL_HEX;
            break;
        case o_unhex: extra |= CVF_ILLEGAL_UNHEX; break;
        case o_unhex_nonid: extra |= CVF_NONID_UNHEX; break;
        case o_nonid: {
            int f = !std::strcmp(optarg, "discard")    ? CVF_NONID_DISCARD
                    : !std::strcmp(optarg, "hex")      ? CVF_NONID_HEX
                    : !std::strcmp(optarg, "translit") ? CVF_NONID_TRANSLIT
                                                       : 0;
            if (!f) {
                complain("invalid --nonid mode '%s' (discard, hex or translit)", optarg);
                usage_hint();
                return trouble_exit;
            }
            if (!nonid.choose(std::string("--nonid=") + optarg)) return trouble_exit;
            extra |= f;
            break;
        }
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
        case o_verbose: opt.verbose = true; break;
        case o_usage: print_usage(); return std::fflush(stdout) == 0 ? ok_exit : trouble_exit;
        case 'V':
            std::printf("%s (icvkit) %s\n", prog, ICVKIT_VERSION);
            return std::fflush(stdout) == 0 ? ok_exit : trouble_exit;
        case '?':
            // getopt answers '?' for -?, --help and for what it does not know;
            // only the last sets optopt or comes from a "--" word it rejected.
            if (optopt == 0 && (!std::strcmp(argv[optind - 1], "--help") ||
                                std::strncmp(argv[optind - 1], "--", 2) != 0)) {
                print_help();
                return std::fflush(stdout) == 0 ? ok_exit : trouble_exit;
            }
            usage_hint();
            return trouble_exit;
        default: usage_hint(); return trouble_exit;
        }
    }

    // The target's suffixes choose policies too.
    char name[ICVKIT_NAME_MAX * 4 + 1];
    int suffix_flags = 0;
    if (icvkit_split_tocode(opt.to.c_str(), name, sizeof name, &suffix_flags) != 0) {
        complain("%s", icvkit_last_error());
        usage_hint();
        return trouble_exit;
    }
    opt.to_name = name;
    if ((suffix_flags & CVF_ILLEGAL_DISCARD) && !illegal.choose("//IGNORE")) return trouble_exit;
    if ((suffix_flags & CVF_NONID_TRANSLIT) && !nonid.choose("//TRANSLIT")) return trouble_exit;
    if ((suffix_flags & CVF_NONID_DISCARD) && !nonid.choose("//NON_IDENTICAL_DISCARD"))
        return trouble_exit;
    // -c drops characters TO cannot hold too, unless another way was chosen.
    if (opt.c_given && !nonid.chosen()) extra |= CVF_NONID_DISCARD;

    opt.flags = (flags_given ? raw_flags : 0) | extra;
    for (int i = optind; i < argc; ++i)
        opt.inputs.emplace_back(argv[i]);
    if (opt.inputs.empty()) opt.inputs.emplace_back("-");
    return -1;
}

// ---------------------------------------------------------------------------
// Conversion.

class converter_run {
  public:
    converter_run(icvkit_t cd, const options &opt, sink &out, progress_bar &bar)
        : cd_(cd), opt_(opt), out_(out), bar_(bar), in_(opt.read_size + max_carry),
          // Room for four bytes out per byte in, so that calls rarely stop
          // for room: a call that does loses its count of non-identical
          // characters.
          obuf_(4 * opt.read_size + 4096) {
        int flags = 0;
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &flags);
        all_flags_ = flags;
        // Dropping is done here, one sequence at a time, so that the dropped
        // sequences can be counted; the handle itself stops at each one.
        counting_drops_ = (flags & CVF_ILLEGAL_DISCARD) != 0;
        handle_flags_ = counting_drops_ ? flags & ~illegal_policies : flags;
        if (counting_drops_) set_flags(handle_flags_);
        // With a policy for illegal input, the last call of a file asks the
        // handle to apply it to an incomplete character at the end too.
        end_policy_ = (flags & illegal_policies) != 0;
        nonid_policy_ = (flags & nonid_policies) != 0;
    }

    int status() const { return status_; }
    // Whether the output is whole: nothing stopped or failed.
    bool whole() const { return whole_; }

    // False when the whole run must stop (a conversion or write error).
    bool file(const std::string &arg) {
        bool is_stdin = arg == "-";
        name_ = is_stdin ? "(standard input)" : arg;
        if (opt_.verbose) say(arg + ":");
        int fd = is_stdin ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            complain("%s: cannot open: %s", name_.c_str(), std::strerror(errno));
            fail(trouble_exit);
            return true;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool go_on = convert_fd(fd);
        if (!is_stdin) ::close(fd);
        return go_on;
    }

  private:
    void fail(int s) {
        status_ = std::max(status_, s);
        whole_ = false;
    }
    void set_flags(int f) { icvkit_iconvctl(cd_, CTL_SET_FLAGS, &f); }

    bool flush() {
        bool ok = out_.write(obuf_.data(), used_);
        used_ = 0;
        if (!ok) fail(trouble_exit);
        return ok;
    }

    // One conversion call into the free part of the output buffer; `end`
    // marks the input as the last there is.
    size_t call(const char **in, size_t *left, bool end = false) {
        char *o = obuf_.data() + used_;
        size_t room = obuf_.size() - used_;
        size_t rc = end ? icvkit_iconv_end(cd_, in, left, &o, &room)
                        : icvkit_iconv(cd_, in, left, &o, &room);
        int err = errno;
        used_ = obuf_.size() - room;
        if (rc != ICV_FAILURE && in) nonid_ += rc;
        errno = err;
        return rc;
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
        fail(conversion_exit);
        return false;
    }

    // Drops the illegal sequence at p with the handle's own rule for it,
    // found by offering the handle one more byte at a time; at the end of
    // the input the bytes left are offered as the last there are.
    bool drop_one(const char *&p, size_t &left, bool last, bool &was_tail) {
        set_flags(all_flags_);
        bool dropped = false;
        for (size_t n = 1; n <= left && n <= max_carry && !dropped;) {
            if (used_ == obuf_.size() && !flush()) break;
            const char *q = p;
            size_t qleft = n;
            bool end = last && n == left;
            size_t rc = call(&q, &qleft, end);
            int err = errno;
            size_t took = n - qleft;
            if (rc != ICV_FAILURE || took > 0) {
                p = q;
                left -= took;
                dropped = true;
                was_tail = end;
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

    // Converts one buffer; bytes of a character that continues in the next
    // read are left in `carry`. `last`: no read follows.
    bool convert_buffer(const char *&p, size_t &left, uint64_t base, bool last, size_t &carry) {
        bool end = last && end_policy_;
        while (left > 0) {
            if (call(&p, &left, end) != ICV_FAILURE) break;
            int err = errno;
            uint64_t pos = base + static_cast<uint64_t>(p - in_.data());
            if (err == E2BIG && used_ > 0) {
                if (!flush()) return false;
            } else if (err == EINVAL && !last && left <= max_carry) {
                carry = left; // an incomplete character: wait for the next read
                break;
            } else if (err == EINVAL && last && !(end && counting_drops_)) {
                bool ok = finish_handle() && flush();
                if (!ok && status_ == trouble_exit) return false;
                complain("%s: incomplete character or shift sequence at end of buffer",
                         name_.c_str());
                fail(conversion_exit);
                return false;
            } else if ((err == EILSEQ || (err == EINVAL && last)) && counting_drops_) {
                // EINVAL here: the handle, without its policy, reports the
                // cut character at the end as it would without the request.
                bool tail = false;
                if (!drop_one(p, left, last, tail)) {
                    if (status_ == trouble_exit) return false;
                    flush();
                    complain("%s: cannot drop the illegal input sequence at position %" PRIu64,
                             name_.c_str(), pos);
                    fail(conversion_exit);
                    return false;
                }
                (tail ? tail_drops_ : drops_)++;
            } else {
                flush();
                complain("%s: cannot convert: %s at position %" PRIu64, name_.c_str(),
                         err == EILSEQ ? "illegal input sequence" : std::strerror(err), pos);
                fail(conversion_exit);
                return false;
            }
        }
        return true;
    }

    bool convert_fd(int fd) {
        uint64_t base = 0; // file offset of in_[0]
        size_t carry = 0;
        drops_ = tail_drops_ = nonid_ = 0;
        for (;;) {
            ssize_t n = ::read(fd, in_.data() + carry, opt_.read_size);
            if (n < 0) {
                if (errno == EINTR) continue;
                complain("%s: read error: %s", name_.c_str(), std::strerror(errno));
                fail(trouble_exit);
                // Go on with the next file from a clean handle.
                return finish_handle() && flush();
            }
            bool last = n == 0;
            if (last && carry == 0) break;
            bar_.add(static_cast<uint64_t>(n));
            const char *p = in_.data();
            size_t left = carry + static_cast<size_t>(n);
            carry = 0;
            if (!convert_buffer(p, left, base, last, carry)) return false;
            base += static_cast<size_t>(p - in_.data());
            if (carry) std::memmove(in_.data(), p, carry);
            if (!flush()) return false;
            if (last) break;
        }
        if (!finish_handle() || !flush()) return false;
        if (!opt_.silent) {
            if (drops_)
                complain("%s: warning: %" PRIu64 " illegal input sequence%s dropped", name_.c_str(),
                         drops_, drops_ == 1 ? "" : "s");
            if (tail_drops_)
                complain("%s: warning: incomplete character or shift sequence at end of buffer "
                         "dropped",
                         name_.c_str());
            if (nonid_ && opt_.c_given && (all_flags_ & CVF_NONID_DISCARD))
                complain("%s: warning: %" PRIu64 " byte%s of input with no form in %s dropped",
                         name_.c_str(), nonid_, nonid_ == 1 ? "" : "s", opt_.to_name.c_str());
        }
        if (nonid_ && !nonid_policy_) {
            // The text is kept, with the module's replacement for each; the
            // status says that it is not the input's text. Modules count
            // such input by bytes, as their conversion result does.
            complain("%s: %" PRIu64 " byte%s of input had no form in %s and became its "
                     "replacement character; the rest was converted",
                     name_.c_str(), nonid_, nonid_ == 1 ? "" : "s", opt_.to_name.c_str());
            status_ = std::max(status_, static_cast<int>(conversion_exit));
        }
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
    bool end_policy_ = false;
    bool nonid_policy_ = false;
    uint64_t drops_ = 0, tail_drops_ = 0, nonid_ = 0;
    int status_ = ok_exit;
    bool whole_ = true;
};

void print_notes(const options &opt) {
    if (opt.silent) return;
    std::string notes = icvkit_notes();
    for (size_t start = 0; start < notes.size();) {
        size_t nl = notes.find('\n', start);
        if (nl == std::string::npos) nl = notes.size();
        complain("%s", notes.substr(start, nl - start).c_str());
        start = nl + 1;
    }
}

std::string listed_name(const char *name, bool verbose) {
    std::string s = name;
    const icvkit_encoding *e = verbose ? icvkit_find_encoding(name) : nullptr;
    if (!e || !e->aliases[0]) return s;
    s += " (";
    for (const char *const *a = e->aliases; *a; ++a)
        s += std::string(a == e->aliases ? "" : ", ") + *a;
    return s + ")";
}

int list_conversions(const options &opt) {
    bool verbose = opt.verbose;
    int count = icvkit_list(
        [](const char *from, const char *to, const char *path, void *ctx) -> int {
            bool v = *static_cast<bool *>(ctx);
            std::printf("%s -> %s\t%s\n", listed_name(from, v).c_str(), listed_name(to, v).c_str(),
                        escaped(path).c_str());
            return 0;
        },
        &verbose);
    if (std::fflush(stdout) != 0) {
        complain("write error on standard output: %s", std::strerror(errno));
        return trouble_exit;
    }
    print_notes(opt);
    if (count <= 0) {
        complain("no conversions found; searched %s", icvkit_module_search_path());
        return conversion_exit;
    }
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
    print_notes(opt);

    setup_signals();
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
    bool whole;
    {
        converter_run run(cd, opt, out, bar);
        for (const std::string &in : opt.inputs)
            if (!run.file(in)) break;
        status = run.status();
        whole = run.whole();
    }
    bar.finish(whole);
    icvkit_close(cd);

    if (whole) {
        if (!out.commit()) status = trouble_exit;
    } else {
        out.discard();
    }
    return status;
}
