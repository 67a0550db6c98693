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
#include <strings.h>
#include <unistd.h>

#ifndef ICVKIT_VERSION
// Stands in only when the build passes no version of its own; --version prints it as it is.
#define ICVKIT_VERSION "unknown"
#endif

using namespace icvconv;

namespace {

// Also the piece size in which --detect reads its files, where --buffer-size has no effect.
constexpr size_t default_read_size = 256 * 1024;
// How much of each file -f auto looks at, and how far back a hint looks for
// text that another candidate reads.
constexpr size_t default_detect_size = 64 * 1024;
constexpr size_t hint_window = 64 * 1024;
// Bounds --buffer-size. The output buffer is four times the read size plus 4096 bytes, so the
// largest accepted value already means about 256 MiB of output buffer on top of 64 MiB of input
// buffer.
constexpr size_t max_read_size = 64u * 1024 * 1024;
// Longest incomplete character carried from one read to the next, and the
// longest illegal sequence looked for when one is dropped.
constexpr size_t max_carry = 64;

// The bits that say what becomes of illegal input. CVF_ILLEGAL_UNHEX is left out on purpose of the
// mask: use() clears these bits from the handle while it counts drops, and unhexing has to go on
// working then.
constexpr int illegal_policies = CVF_ILLEGAL_DISCARD | CVF_ILLEGAL_REPLACE | CVF_ILLEGAL_HEX;
// Any of these bits means that the user chose what happens to characters the target cannot hold,
// so convert_fd does not turn them into exit status 1.
constexpr int nonid_policies = CVF_NONID_DISCARD | CVF_NONID_HEX | CVF_NONID_TRANSLIT;

// Keeps a null name out of std::string's constructor and out of printf's %s, both of which need a
// real string.
const char *or_none(const char *name) {
    return name ? name : "(none)";
}

// ---------------------------------------------------------------------------
// Options.

enum class progress_mode { never, automatic, always };

// Filled once by parse_options and only read afterwards. converter_run keeps a reference to it, so
// it has to outlive the run.
struct options {
    std::string from = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_FROM));
    std::string to = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO));
    std::string to_name; // `to` without its suffixes, for messages
    std::string output;  // empty: standard output
    // The raw --flags word with the bits of the options added. The bits that come from the
    // target's suffixes are not in here; they travel inside `to`.
    int flags = 0;
    bool silent = false;
    bool list = false;
    bool verbose = false;
    bool c_given = false;   // -c: drop illegal and non-identical input, counted
    bool detect = false;    // --detect: tell each file's encoding, convert nothing
    bool auto_from = false; // -f auto: each file's source detected from its start
    size_t detect_size = default_detect_size;
    bool detect_size_given = false;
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
                "            [--buffer-size=N] [--detect] [--detect-size=N] [--help] [--usage]\n"
                "            [--version] [FILE...]\n",
                prog);
}

// The arguments at the end must keep the order of the conversions in the text: program name,
// default source, default target, detect size, read size, module directory. The two sizes are
// size_t and need %zu.
void print_help() {
    std::printf(
        "Usage: %s [OPTION...] [FILE...]\n"
        "Convert the text of the FILEs (standard input when none is given, or for -)\n"
        "from encoding FROM to encoding TO and write it to standard output.\n"
        "\n"
        " Input and output encodings:\n"
        "  -f, --from-code=NAME       encoding of the input (default %s); auto: detected\n"
        "                             per file from its start (see --detect-size)\n"
        "  -t, --to-code=NAME         encoding of the output (default %s); may end in\n"
        "                             //IGNORE, //NON_IDENTICAL_DISCARD or //TRANSLIT\n"
        "\n"
        " Information:\n"
        "  -l, --list                 list the conversions found and exit (with --verbose,\n"
        "                             the other names of each encoding too)\n"
        "      --detect               tell the encoding of each FILE and why, convert\n"
        "                             nothing (exit 1 when one fits none)\n"
        "      --detect-size=N        bytes of each file that -f auto looks at (default\n"
        "                             %zu) and --detect (default: all)\n"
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
        "      --verbose              print each file name as it is converted, and what\n"
        "                             -f auto chose and why\n"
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
        or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO)), default_detect_size,
        default_read_size, icvkit_default_module_dir());
}

// Base 0 lets the word be decimal, octal or hexadecimal. The range spans both the signed and the
// unsigned reading of 32 bits, so that -1 and 0xffffffff are both accepted and give the same
// flags. On failure `flags` keeps its value.
bool parse_flags_word(const char *text, int &flags) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    // errno catches values that overflow long long, end == text an argument without digits, and
    // *end anything after the number, such as "12k".
    if (errno || end == text || *end || v < INT_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    // Going through uint32_t folds the upper half of the range onto negative ints: 4294967295
    // becomes 0xffffffff and then -1.
    flags = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

// Decimal only, and `size` is left alone on failure. Zero is refused because a read of zero bytes
// returns 0, which the read loops take for the end of the file.
bool parse_size(const char *text, size_t &size, size_t max = max_read_size) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value around, which would turn a negative number
    // into a huge or even a plausible one, hence the look at the first character.
    if (errno || end == text || *end || v == 0 || v > max || text[0] == '-') return false;
    size = static_cast<size_t>(v);
    return true;
}

// One policy per group: the option that chose it first, for the message
// when another one tries.
class policy_choice {
  public:
    // The argument names the one choice that may stand beside -c; null means that the group has no
    // such pair. The pointer is kept, not the text, so it must outlive the object, as a string
    // literal does.
    explicit policy_choice(const char *also_ok_with_c) : with_c_(also_ok_with_c) {}
    // Accepts the first choice, a repeat of it, and -c together with its partner. For the illegal
    // group, -c followed by //IGNORE passes since both are compatible, while -c followed by --hex
    // fails and is reported with both names.
    bool choose(const std::string &by) {
        if (by_.empty() || by_ == by || (compatible(by_) && compatible(by))) {
            // The first name stays even when a compatible one follows, so a later conflict is
            // reported against what the user gave first.
            if (by_.empty()) by_ = by;
            return true;
        }
        complain("conflicting options: %s and %s", by_.c_str(), by.c_str());
        usage_hint();
        return false;
    }
    bool chosen() const { return !by_.empty(); }

  private:
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    bool compatible(const std::string &s) const { return with_c_ && (s == "-c" || s == with_c_); }
    const char *with_c_;
    std::string by_;
};

// Returns -1 to go on, otherwise the exit status.
int parse_options(int argc, char **argv, options &opt) {
    // Numbered from 256 so that no long-only option can share a value with a short option's
    // character.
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
        o_detect,
        o_detect_size,
    };
    // Long options that have a short form return its letter and so share its case below. --help
    // returns '?', which is also getopt's answer to an error; the '?' case has to tell the two
    // apart.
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
        {"detect", no_argument, nullptr, o_detect},
        {"detect-size", required_argument, nullptr, o_detect_size},
        {"help", no_argument, nullptr, '?'},
        {"usage", no_argument, nullptr, o_usage},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // One object per group of mutually exclusive policies: what to do with illegal input, and what
    // to do with characters the target cannot hold.
    policy_choice illegal("//IGNORE"), nonid(nullptr);
    // Collected apart from the raw word and joined after the loop, so that --flags works the same
    // before and after the other options.
    int extra = 0;
    bool flags_given = false;
    int raw_flags = 0;
    opterr = 1;
    for (;;) {
        // getopt leaves optopt alone when all is well, so an old value would otherwise survive
        // into the '?' case and make a plain --help look like an error.
        optopt = 0;
        int c = getopt_long(argc, argv, "f:t:o:cslV?", longs, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'f': opt.from = optarg; break;
        case 't': opt.to = optarg; break;
        case 'o':
            // An empty name in opt.output means standard output, so -o '' would silently write
            // there if it were let through.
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
        // The two unhex options go past choose(): they act beside any policy and exclude none.
        case o_unhex: extra |= CVF_ILLEGAL_UNHEX; break;
        case o_unhex_nonid: extra |= CVF_NONID_UNHEX; break;
        case o_nonid: {
            // Zero serves as "unknown mode" here, which is why the test below needs no separate
            // flag.
            int f = !std::strcmp(optarg, "discard")    ? CVF_NONID_DISCARD
                    : !std::strcmp(optarg, "hex")      ? CVF_NONID_HEX
                    : !std::strcmp(optarg, "translit") ? CVF_NONID_TRANSLIT
                                                       : 0;
            if (!f) {
                complain("invalid --nonid mode '%s' (discard, hex or translit)", optarg);
                usage_hint();
                return trouble_exit;
            }
            // The mode is part of the name, so --nonid=hex given twice passes, while --nonid=hex
            // followed by --nonid=discard is a conflict.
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
            // Repeated options add up to one colon-separated list in the order given: DIR1 and
            // then DIR2 become "DIR1:DIR2".
            if (!opt.module_path.empty()) opt.module_path += ':';
            opt.module_path += optarg;
            break;
        case o_progress:
            // optarg is null for a bare --progress, so this test has to come before the
            // comparisons.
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
        case o_detect: opt.detect = true; break;
        case o_detect_size:
            // max_read_size does not apply here: detection may look at more than one read buffer's
            // worth of a file.
            if (!parse_size(optarg, opt.detect_size, SIZE_MAX / 2)) {
                complain("invalid detect size '%s'", optarg);
                usage_hint();
                return trouble_exit;
            }
            opt.detect_size_given = true;
            break;
        // Flushing here makes a failed write, such as one to a full disk, show up in the exit
        // status instead of getting lost at exit.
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
            // Reached with -x, say, which leaves 'x' in optopt, and with --bogus, which leaves it
            // at 0 but is a "--" word other than --help.
            usage_hint();
            return trouble_exit;
        default: usage_hint(); return trouble_exit;
        }
    }

    // The target's suffixes choose policies too.
    char name[ICVKIT_NAME_MAX * 4 + 1];
    // Used only to look for conflicts below. The bits are not merged into opt.flags, because
    // icvkit_open is handed opt.to with its suffixes still on it.
    int suffix_flags = 0;
    // Has to wait until the loop is over: -t may come before or after the options its suffixes can
    // clash with, and the last -t is the one that counts.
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

    // Options can only add bits to the raw word; none of them clears a bit that --flags set.
    opt.flags = (flags_given ? raw_flags : 0) | extra;
    // The word is matched without regard to case and is not handed to icvkit_open as a name: main
    // opens no handle when this is set.
    opt.auto_from = strcasecmp(opt.from.c_str(), "auto") == 0;
    for (int i = optind; i < argc; ++i)
        opt.inputs.emplace_back(argv[i]);
    // From here on there is at least one input, so the loops over the inputs need no case for an
    // empty list.
    if (opt.inputs.empty()) opt.inputs.emplace_back("-");
    return -1;
}

// ---------------------------------------------------------------------------
// Conversion.

class converter_run {
  public:
    // cd: the handle for every file; null with -f auto, which opens one per
    // file.
    converter_run(icvkit_t cd, const options &opt, sink &out, progress_bar &bar)
        : opt_(opt), out_(out), bar_(bar),
          in_(std::max(opt.read_size, opt.auto_from ? opt.detect_size : 0) + max_carry),
          // Room for four bytes out per byte in, so that calls rarely stop
          // for room: a call that does loses its count of non-identical
          // characters.
          obuf_(4 * opt.read_size + 4096), from_(opt.from) {
        // With -f auto the handle and everything derived from its flags stay at their initial
        // values until detect_and_convert calls use() for a file.
        if (cd) use(cd);
    }

    int status() const { return status_; }
    // Whether the output is whole: nothing stopped or failed.
    bool whole() const { return whole_; }

    // False when the whole run must stop (a conversion or write error).
    bool file(const std::string &arg) {
        // Returning true means "go on with the next file", not "this one went well"; failures are
        // kept in status_ and whole_.
        bool is_stdin = arg == "-";
        name_ = is_stdin ? "(standard input)" : arg;
        if (opt_.verbose) say(arg + ":");
        int fd = is_stdin ? STDIN_FILENO : ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            complain("%s: cannot open: %s", name_.c_str(), std::strerror(errno));
            fail(trouble_exit);
            // A file that cannot be opened does not stop the others, but fail() has cleared
            // whole_, so main will discard the output instead of committing it.
            return true;
        }
        // Only advice to the kernel. It fails on pipes, which does no harm, so the result is not
        // looked at.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool go_on = opt_.auto_from ? detect_and_convert(fd) : convert_fd(fd);
        // Standard input was not opened here and is left open.
        if (!is_stdin) ::close(fd);
        return go_on;
    }

  private:
    // Must run before convert_fd for each new handle, since the flags and the three booleans set
    // here steer the whole conversion.
    void use(icvkit_t cd) {
        cd_ = cd;
        int flags = 0;
        // The handle is asked because opt_.flags lacks what the target's suffixes asked for: with
        // "//IGNORE" the discard bit is found only here.
        icvkit_iconvctl(cd_, CTL_GET_FLAGS, &flags);
        all_flags_ = flags;
        // Dropping is done here, one sequence at a time, so that the dropped
        // sequences can be counted; the handle itself stops at each one.
        counting_drops_ = (flags & CVF_ILLEGAL_DISCARD) != 0;
        // All illegal-input policies go, not only discard; if one stayed, the handle would not
        // stop at the sequences that are to be counted. all_flags_ keeps the full word for
        // drop_one.
        handle_flags_ = counting_drops_ ? flags & ~illegal_policies : flags;
        if (counting_drops_) set_flags(handle_flags_);
        // With a policy for illegal input, the last call of a file asks the
        // handle to apply it to an incomplete character at the end too.
        end_policy_ = (flags & illegal_policies) != 0;
        nonid_policy_ = (flags & nonid_policies) != 0;
    }

    // Reads up to `want` bytes into in_; false on a read error (reported).
    bool read_head(int fd, size_t want, size_t &got, bool &eof) {
        got = 0;
        eof = false;
        // A pipe may return less than was asked for, so one read is not enough. The constructor
        // made in_ large enough for detect_size. If the file ends exactly at `want`, eof stays
        // false, because no read has returned 0 yet.
        while (got < want) {
            ssize_t n = ::read(fd, in_.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                complain("%s: read error: %s", name_.c_str(), std::strerror(errno));
                fail(trouble_exit);
                return false;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

    // The source -f auto converts a detected text with; empty for none.
    std::string choose(const icvkit_detection &d, std::string &why) const {
        if (d.by == ICVKIT_BY_ASCII) {
            // Such text reads the same in every candidate: take the one of
            // the other kind than the target, for which there is a module.
            const icvkit_encoding *to = icvkit_find_encoding(opt_.to_name.c_str());
            // A target that is not in the table counts as not Unicode, so a Unicode source is
            // looked for.
            bool to_unicode = to && (to->roles & ICVKIT_ROLE_UNICODE);
            // The first match in table order wins. With a Unicode target the Unicode entries are
            // skipped and the first other encoding that reads ASCII is taken; with any other
            // target it is the reverse.
            for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
                if (!(e->roles & ICVKIT_ROLE_READS_ASCII) ||
                    ((e->roles & ICVKIT_ROLE_UNICODE) != 0) == to_unicode)
                    continue;
                why = std::string("read as ") + e->name + ", as text of bytes below 0x80 is for " +
                      (to_unicode ? "a Unicode target" : "a target that is not Unicode");
                return e->name;
            }
            return "";
        }
        if (!d.encoding) return "";
        // The wider encoding is preferred because only the start of the file was seen: what
        // follows may use characters that the narrower one lacks.
        if (d.also) {
            why = std::string("read as ") + d.also->name + ", which maps the same cells the same" +
                  " and reads more besides";
            return d.also->name;
        }
        return d.encoding->name;
    }

    // -f auto: detects from the file's start, then converts it from there
    // with the handle for the chosen source (or copies it when that is the
    // target).
    bool detect_and_convert(int fd) {
        size_t got = 0;
        bool eof = false;
        // The read error is already reported and recorded, and nothing of this file has been
        // written, so the run goes on with the next one.
        if (!read_head(fd, opt_.detect_size, got, eof)) return true;
        icvkit_detection d;
        // eof tells the detector whether these bytes are the whole input or may be cut in the
        // middle of a character.
        icvkit_detect(in_.data(), got, eof, &d);
        std::string why;
        std::string chosen = choose(d, why);
        if (chosen.empty()) {
            complain("%s: -f auto: cannot tell the encoding of the first %zu bytes: %s",
                     name_.c_str(), got, d.reason);
            fail(conversion_exit);
            return true;
        }
        head_size_ = got;
        char target[ICVKIT_NAME_MAX + 1];
        // `chosen` is a name from the table while the user may have typed an alias, so the target
        // is brought to its canonical name before the two are compared.
        bool same = icvkit_canonical_name(opt_.to_name.c_str(), target, sizeof target) == 0 &&
                    chosen == target;
        if (opt_.verbose)
            say(name_ + ": -f auto chose " + chosen + " from the first " + std::to_string(got) +
                " bytes: " + d.reason + (why.empty() ? "" : "; " + why) +
                (same ? "; that is the target, so the bytes are copied unchanged" : ""));
        if (same) return copy_fd(fd, got);

        // The full opt_.to goes in here, suffixes included, so that policies asked for through
        // them reach the handle. A handle is opened and closed for each file, as each may have
        // another source.
        icvkit_t cd = icvkit_open(opt_.to.c_str(), chosen.c_str(), opt_.flags);
        if (cd == ICVKIT_INVALID) {
            complain("%s: -f auto chose %s, but cannot convert from %s to %s: %s", name_.c_str(),
                     chosen.c_str(), chosen.c_str(), opt_.to.c_str(), icvkit_last_error());
            fail(trouble_exit);
            return true;
        }
        print_notes();
        use(cd);
        from_ = chosen;
        // The head is still in in_, and the descriptor stands right behind it. Passing `got` makes
        // convert_fd treat those bytes as its first read, which also works on pipes that cannot be
        // rewound.
        bool go_on = convert_fd(fd, got);
        icvkit_close(cd);
        // The handle is gone now; the next file gets its own from use().
        cd_ = nullptr;
        return go_on;
    }

    // The head already in in_ and the rest of the file, unchanged.
    bool copy_fd(int fd, size_t head) {
        // A write error returns false and ends the run, since later files go to the same output; a
        // read error returns true, as it concerns this file only.
        bar_.add(head);
        if (!out_.write(in_.data(), head)) return fail(trouble_exit), false;
        for (;;) {
            // The head has been written by now, so its place in in_ can be reused.
            ssize_t n = ::read(fd, in_.data(), opt_.read_size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                complain("%s: read error: %s", name_.c_str(), std::strerror(errno));
                fail(trouble_exit);
                return true;
            }
            if (n == 0) return true;
            bar_.add(static_cast<uint64_t>(n));
            if (!out_.write(in_.data(), static_cast<size_t>(n))) return fail(trouble_exit), false;
        }
    }

    void print_notes() const {
        if (opt_.silent) return;
        std::string notes = icvkit_notes();
        for (size_t start = 0; start < notes.size();) {
            size_t nl = notes.find('\n', start);
            // The last note may lack its newline; the end of the text then serves as one.
            if (nl == std::string::npos) nl = notes.size();
            complain("%s", notes.substr(start, nl - start).c_str());
            start = nl + 1;
        }
    }

    // After the plain message for a stop: which other candidate would have
    // read on, judged on the input from its start (or the last 64 KiB
    // before the stop) through the stopping sequence.
    void hint(const char *p, size_t left, uint64_t base, bool last) {
        const char *begin = in_.data();
        // Valid because p still points into in_: flush() touches only the output buffer, and the
        // carry is moved only after convert_buffer has returned.
        size_t stop = static_cast<size_t>(p - begin);
        int flags = last ? ICVKIT_HINT_AT_END : 0;
        if (base == 0)
            flags |= ICVKIT_HINT_AT_START;
        else if (stop > hint_window)
            begin = p - hint_window;
        char text[2048];
        int n = icvkit_hint(from_.c_str(), begin, static_cast<size_t>(p + left - begin),
                            static_cast<size_t>(p - begin), flags, text, sizeof text);
        // No other candidate would have done better, so the plain message stands alone.
        if (n <= 0) return;
        if (opt_.auto_from)
            complain("%s: hint: -f auto chose %s from the first %zu bytes", name_.c_str(),
                     from_.c_str(), head_size_);
        std::string lines = text;
        for (size_t start = 0; start < lines.size();) {
            size_t nl = lines.find('\n', start);
            if (nl == std::string::npos) nl = lines.size();
            complain("%s: hint: %s", name_.c_str(), lines.substr(start, nl - start).c_str());
            start = nl + 1;
        }
    }

    void fail(int s) {
        // Statuses only rise: a usage or I/O failure (2) is not lowered by a later conversion
        // failure (1). whole_ is likewise never set back to true.
        status_ = std::max(status_, s);
        whole_ = false;
    }
    void set_flags(int f) { icvkit_iconvctl(cd_, CTL_SET_FLAGS, &f); }

    // The buffer counts as empty even after a failed write, so the same bytes are not tried again.
    // The failure itself is recorded here, and callers only have to pass the false on.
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
        // The handle sees only the free tail of the buffer, so several calls can fill it before a
        // flush is needed.
        size_t room = obuf_.size() - used_;
        size_t rc = end ? icvkit_iconv_end(cd_, in, left, &o, &room)
                        : icvkit_iconv(cd_, in, left, &o, &room);
        int err = errno;
        used_ = obuf_.size() - room;
        // On success the result is the count of non-identical input; the failure value is no count
        // and must not be added. Calls without input only finish the handle and are not counted
        // either.
        if (rc != ICV_FAILURE && in) nonid_ += rc;
        // Callers choose what to do by errno, so it is put back as the conversion call left it.
        errno = err;
        return rc;
    }

    // Writes what the handle holds back and returns it to its initial
    // state, so that nothing carries over into the next file.
    bool finish_handle() {
        for (;;) {
            // Null input asks the handle for whatever is pending, such as a shift sequence back to
            // the initial state.
            if (call(nullptr, nullptr) != ICV_FAILURE) return true;
            int err = errno;
            // No room in an empty buffer cannot be cured by flushing, and trying again would loop
            // forever; it is reported like any other error.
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
        // Puts the discard policy back for the length of this search, so that the handle itself
        // decides how many bytes the illegal sequence has.
        set_flags(all_flags_);
        bool dropped = false;
        // Should the handle answer EINVAL for one byte and take two, n goes from 1 to 2 and left
        // drops from, say, 10 to 8. Offering everything at once would let it drop many sequences
        // in one call, and they could not be counted.
        for (size_t n = 1; n <= left && n <= max_carry && !dropped;) {
            if (used_ == obuf_.size() && !flush()) break;
            const char *q = p;
            size_t qleft = n;
            // Only the very last bytes of the input may be announced as the end; a shorter offer
            // merely looks cut because n is still small.
            bool end = last && n == left;
            size_t rc = call(&q, &qleft, end);
            int err = errno;
            size_t took = n - qleft;
            // Bytes taken count even when the call failed: the sequence is behind us, and the main
            // loop will meet the error again from the new position.
            if (rc != ICV_FAILURE || took > 0) {
                p = q;
                left -= took;
                dropped = true;
                // Tells a cut character at the end of the input from an illegal sequence inside
                // it; the two are counted and worded separately.
                was_tail = end;
            } else if (err == E2BIG) {
                if (!flush()) break;
            } else if (err == EINVAL) {
                // What was offered so far could be the beginning of a longer sequence, so one more
                // byte is added.
                ++n;
            } else {
                break;
            }
        }
        // Every way out of the loop passes here. If the discard policy stayed on, later sequences
        // would vanish uncounted.
        set_flags(handle_flags_);
        return dropped;
    }

    // Converts one buffer; bytes of a character that continues in the next
    // read are left in `carry`. `last`: no read follows.
    bool convert_buffer(const char *&p, size_t &left, uint64_t base, bool last, size_t &carry) {
        bool end = last && end_policy_;
        while (left > 0) {
            // The call moves p and left past what it converted, even when it fails, so each round
            // resumes exactly at the trouble spot.
            if (call(&p, &left, end) != ICV_FAILURE) break;
            int err = errno;
            // Offset in the file, for messages: with base 262144 and p ten bytes into the buffer
            // it is 262154.
            uint64_t pos = base + static_cast<uint64_t>(p - in_.data());
            // Requires something to flush; a full-buffer error with an empty buffer falls through
            // to the last branch instead of repeating endlessly.
            if (err == E2BIG && used_ > 0) {
                if (!flush()) return false;
            } else if (err == EINVAL && !last && left <= max_carry) {
                // Longer leftovers than max_carry are not carried, since in_ has only that much
                // room beyond a full read; they end in the last branch as an error.
                carry = left; // an incomplete character: wait for the next read
                break;
            } else if (err == EINVAL && last && !(end && counting_drops_)) {
                // What was converted before the cut character is still written, so the output
                // holds everything up to it.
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
                // Writes the text converted so far before the message, so that the output reaches
                // up to the reported position.
                flush();
                complain("%s: cannot convert: %s at position %" PRIu64, name_.c_str(),
                         err == EILSEQ ? "illegal input sequence" : std::strerror(err), pos);
                // Only for an illegal sequence, where the wrong source is a likely cause; the
                // other errors say nothing about the encoding.
                if (err == EILSEQ) hint(p, left, base, last);
                fail(conversion_exit);
                return false;
            }
        }
        return true;
    }

    // head: bytes of the file's start already in in_.
    bool convert_fd(int fd, size_t head = 0) {
        uint64_t base = 0; // file offset of in_[0]
        size_t carry = 0;
        // The counters belong to one file, as the warnings at the end do; status_ and whole_
        // belong to the run.
        drops_ = tail_drops_ = nonid_ = 0;
        for (bool first = true;; first = false) {
            // New bytes go behind the carried ones. A head given by detect_and_convert takes the
            // place of the first read and already lies at the start of in_, where the carry is
            // still 0.
            ssize_t n = first && head ? static_cast<ssize_t>(head)
                                      : ::read(fd, in_.data() + carry, opt_.read_size);
            if (n < 0) {
                if (errno == EINTR) continue;
                complain("%s: read error: %s", name_.c_str(), std::strerror(errno));
                fail(trouble_exit);
                // Go on with the next file from a clean handle.
                return finish_handle() && flush();
            }
            bool last = n == 0;
            // At the end with bytes still carried, one more round runs with n = 0, so that the cut
            // character is handled as the last input.
            if (last && carry == 0) break;
            bar_.add(static_cast<uint64_t>(n));
            const char *p = in_.data();
            size_t left = carry + static_cast<size_t>(n);
            carry = 0;
            if (!convert_buffer(p, left, base, last, carry)) return false;
            // Advances by what was consumed, not by what was read. After 262144 bytes with 2 left
            // over, base grows by 262142, which is the offset of the first carried byte.
            base += static_cast<size_t>(p - in_.data());
            // memmove because the old and the new place may overlap in a small buffer. It must
            // follow the line above, which still needs p.
            if (carry) std::memmove(in_.data(), p, carry);
            if (!flush()) return false;
            if (last) break;
        }
        // Each file ends with the handle in its initial state, so with one handle for several
        // files the next one starts afresh.
        if (!finish_handle() || !flush()) return false;
        if (!opt_.silent) {
            if (drops_)
                complain("%s: warning: %" PRIu64 " illegal input sequence%s dropped", name_.c_str(),
                         drops_, drops_ == 1 ? "" : "s");
            if (tail_drops_)
                complain("%s: warning: incomplete character or shift sequence at end of buffer "
                         "dropped",
                         name_.c_str());
            // Only for -c, which promises to say how much was lost; with a discard asked for in
            // another way the loss is silent.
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
            // Raises the status without fail(): whole_ stays true, so the run goes on and an
            // output file is still committed, with exit status 1.
            status_ = std::max(status_, static_cast<int>(conversion_exit));
        }
        return true;
    }

    // Not owned: main closes the handle shared by all files, detect_and_convert the one it opened
    // for a single file.
    icvkit_t cd_ = nullptr;
    const options &opt_;
    sink &out_;
    progress_bar &bar_;
    // Holds the carried bytes first, then the new read. With the default sizes it has 262144 + 64
    // bytes.
    std::vector<char> in_;
    std::vector<char> obuf_;
    // Bytes of obuf_ waiting to be written; call() raises it and flush() sets it to 0.
    size_t used_ = 0;
    std::string name_;
    int all_flags_ = 0;
    // What the handle runs with between calls of drop_one; the same as all_flags_ unless drops are
    // counted.
    int handle_flags_ = 0;
    bool counting_drops_ = false;
    bool end_policy_ = false;
    bool nonid_policy_ = false;
    // The first two count sequences, nonid_ counts bytes of input, as the modules report it.
    uint64_t drops_ = 0, tail_drops_ = 0, nonid_ = 0;
    int status_ = ok_exit;
    bool whole_ = true;
    std::string from_;     // the source, for hints
    size_t head_size_ = 0; // what -f auto looked at
};

// The same for the callers outside converter_run, where no run exists yet.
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
    // Without --verbose, for a name the table lacks, or for one without aliases, the bare name is
    // returned; otherwise the result looks like "A (B, C)". The alias list ends at a null pointer.
    if (!e || !e->aliases[0]) return s;
    s += " (";
    for (const char *const *a = e->aliases; *a; ++a)
        s += std::string(a == e->aliases ? "" : ", ") + *a;
    return s + ")";
}

int list_conversions(const options &opt) {
    bool verbose = opt.verbose;
    // The callback captures nothing, so that it converts to a plain function pointer; the verbose
    // flag therefore travels through the context pointer.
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
    // An empty or failed search is an error with exit status 1, and the message shows the path
    // searched, since a wrong directory is a common reason.
    if (count <= 0) {
        complain("no conversions found; searched %s", icvkit_module_search_path());
        return conversion_exit;
    }
    return ok_exit;
}

// --detect: each file's answer and why, on standard output.
int detect_files(const options &opt) {
    int status = ok_exit;
    for (const std::string &in : opt.inputs) {
        bool is_stdin = in == "-";
        std::string name = is_stdin ? "(standard input)" : in;
        int fd = is_stdin ? STDIN_FILENO : ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            complain("%s: cannot open: %s", name.c_str(), std::strerror(errno));
            status = trouble_exit;
            continue;
        }
        std::string text;
        bool eof = false, failed = false;
        std::vector<char> buf(default_read_size);
        // Without --detect-size the whole file is gathered in memory before it is judged.
        while (!eof && !failed && (!opt.detect_size_given || text.size() < opt.detect_size)) {
            size_t want = buf.size();
            // Keeps the text from running over the limit: with --detect-size=300000 the first read
            // asks for 262144 bytes and, once it is filled, the next for 37856.
            if (opt.detect_size_given) want = std::min(want, opt.detect_size - text.size());
            ssize_t n = ::read(fd, buf.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                complain("%s: read error: %s", name.c_str(), std::strerror(errno));
                failed = true;
            } else if (n == 0) {
                eof = true;
            } else {
                text.append(buf.data(), static_cast<size_t>(n));
            }
        }
        if (!is_stdin) ::close(fd);
        if (failed) {
            status = trouble_exit;
            continue;
        }
        icvkit_detection d;
        // eof is true only if a read returned 0. When the limit ended the loop, the detector is
        // told that more may follow.
        icvkit_detect(text.data(), text.size(), eof, &d);
        std::string answer = d.by == ICVKIT_BY_ASCII ? "ASCII"
                             : d.encoding            ? d.encoding->name
                                                     : "none";
        if (d.also) answer += std::string(", also ") + d.also->name;
        std::printf("%s: %s (%s)\n", escaped(name).c_str(), answer.c_str(), d.reason);
        // A file that fits nothing gives 1, but does not lower the 2 left by an earlier file that
        // could not be read.
        if (d.by == ICVKIT_BY_NOTHING) status = std::max(status, static_cast<int>(conversion_exit));
    }
    if (std::fflush(stdout) != 0) {
        complain("write error on standard output: %s", std::strerror(errno));
        return trouble_exit;
    }
    return status;
}

// For the progress bar only. A single pipe, device or file that cannot be examined makes the total
// unknown, which is given as 0 rather than as a sum that would be too small.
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
    // -1 is the one value that means "go on"; 0 also ends the program here, as after --help.
    if (int rc = parse_options(argc, argv, opt); rc >= 0) return rc;

    // Has to come before anything that looks for modules, the listing included.
    if (!opt.module_path.empty() && icvkit_set_module_path(opt.module_path.c_str()) != 0) {
        complain("%s", icvkit_last_error());
        return trouble_exit;
    }
    // Both of these end the program before an output is opened, so -o has no effect on them;
    // --list wins when both are given.
    if (opt.list) return list_conversions(opt);
    if (opt.detect) return detect_files(opt);

    icvkit_t cd = nullptr;
    // Opened before the output, so that a mistyped encoding name fails without the output having
    // been touched.
    if (!opt.auto_from) {
        cd = icvkit_open(opt.to.c_str(), opt.from.c_str(), opt.flags);
        if (cd == ICVKIT_INVALID) {
            complain("cannot convert from %s to %s: %s", opt.from.c_str(), opt.to.c_str(),
                     icvkit_last_error());
            return trouble_exit;
        }
        print_notes(opt);
    }

    setup_signals();
    sink out;
    if (!out.open(opt.output)) {
        if (cd) icvkit_close(cd);
        return trouble_exit;
    }
    progress_bar bar;
    bool show = opt.progress == progress_mode::always ||
                (opt.progress == progress_mode::automatic && isatty(STDERR_FILENO));
    // The inputs are examined only when the bar will be shown.
    bar.start(show, show ? total_input_size(opt.inputs) : 0);

    int status;
    bool whole;
    {
        // Scoped so that the run and its buffers are gone before the handle it borrowed is closed;
        // status and whole are copied out for use afterwards.
        converter_run run(cd, opt, out, bar);
        for (const std::string &in : opt.inputs)
            if (!run.file(in)) break;
        status = run.status();
        whole = run.whole();
    }
    bar.finish(whole);
    // Null with -f auto, where each file's handle has already been closed.
    if (cd) icvkit_close(cd);

    // The status does not decide this: a run with replaced characters ends with 1 and is still
    // whole. A commit that fails turns any status into 2.
    if (whole) {
        if (!out.commit()) status = trouble_exit;
    } else {
        out.discard();
    }
    return status;
}
