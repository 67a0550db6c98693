// icvconv's command line: the options record it fills in, and the usage,
// help and version text.

#include "icvconv.h"

#include "icvkit/icv_module.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#ifndef ICVKIT_VERSION
// Keeps the file compiling when the build passes no version; -V then prints "icvconv (icvkit)
// unknown".
#define ICVKIT_VERSION "unknown"
#endif

namespace icvconv {

namespace {

// Ends a usage error: points to the help, and returns the exit status.
int usage_error() {
    // Callers print the specific complaint first, so this hint is the second line the user sees.
    complain("try '%s --help' or '%s --usage' for more information", prog, prog);
    return trouble_exit;
}

// What getopt rejected, said as every other message is (its own messages
// would start with argv[0], a path when run as one). `word` is the
// argument it stopped at.
void getopt_complaint(int c, const char *word) {
    // For a long option the whole word names the culprit. For a short one it may be a cluster such
    // as -sx, so the messages take the single letter from optopt instead.
    const bool long_form = std::strncmp(word, "--", 2) == 0;
    std::string name = word;
    // Cuts an attached value off the name: "--list=3" is reported as '--list'.
    if (long_form && name.find('=') != std::string::npos) name.erase(name.find('='));
    // getopt_long returns ':' for a missing argument only because the option string in
    // parse_options begins with a colon; without it this case would arrive as '?'.
    if (c == ':') {
        if (long_form)
            complain("option '%s' requires an argument", name.c_str());
        else
            complain("option requires an argument -- '%c'", optopt);
    } else if (!long_form) {
        complain("invalid option -- '%c'", optopt);
    } else if (optopt != 0) {
        // For a long option that was recognized but given a value it does not take, getopt leaves
        // that option's code in optopt: "--list=3" sets it to 'l'. An unknown or ambiguous word
        // leaves it 0, which works because parse_options clears optopt before each call.
        complain("option '%s' does not take an argument", name.c_str());
    } else {
        complain("unrecognized or ambiguous option '%s'", name.c_str());
    }
}

void print_usage() {
    std::printf("Usage: %s [-cslV?] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"
                "            [--to-code=NAME] [--output=FILE] [--replace] [--hex] [--unhex]\n"
                "            [--unhex-nonid] [--nonid=MODE] [--flags=N] [--silent] [--list]\n"
                "            [--verbose] [--module-path=DIR] [--progress[=WHEN]]\n"
                "            [--buffer-size=N] [--output-buffer-size=N] [--detect]\n"
                "            [--detect-size=N] [--bom] [--repair] [--dry-run] [--help]\n"
                "            [--usage] [--version]\n"
                "            [FILE...]\n"
                "       %s --rename [-f NAME] [-r] [--apply] PATH...\n",
                prog, prog);
}

// The form --rename writes names in: the table's variable-width form of
// Unicode.
const char *names_form() {
    // The table ends at the first null row. The first row that has both the detect role and the
    // multibyte Unicode rule wins, so the order of the table matters if several qualify.
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if ((e->roles & ICVKIT_ROLE_DETECT) && e->rule == ICVKIT_RULE_MULTIBYTE_UNICODE)
            return e->name;
    // A printable word rather than null, since print_help passes the result straight to a %s.
    return "(none)";
}

// The source --rename reads names in when -f does not say: what -f auto
// reads text of the default source as (its row's READ_AS), since files
// labelled so are most often in that one.
std::string default_names_source() {
    // A fresh record gives the built-in default source, whatever the command line has put into the
    // caller's options by now.
    const options defaults;
    const icvkit_encoding *e = icvkit_find_encoding(defaults.from.c_str());
    // Falls back to the default's own name when the table has no row for it or the row has no
    // READ_AS.
    return e && e->read_as ? e->read_as : defaults.from;
}

// Fills the text from a fresh options record and the same limits the parser checks against, so the
// defaults shown follow the code when they change, and are not altered by options given before
// --help.
void print_help() {
    const options defaults;
    // The arguments after the text must stay in the order of its conversions, with size_t values
    // for each %zu. The string that default_names_source() returns is a temporary, which lives
    // until the printf call is complete, so its c_str() is valid throughout.
    std::printf(
        "Usage: %s [OPTION...] [FILE...]\n"
        "Convert the text of the FILEs (standard input when none is given, or for -)\n"
        "from encoding FROM to encoding TO and write it to standard output.\n"
        "\n"
        " Input and output encodings:\n"
        "  -f, --from-code=NAME       encoding of the input (default %s);\n"
        "                             auto: detected per file from its start\n"
        "                             (see --detect-size); A,B: each line read with\n"
        "                             the first of them that reads it whole\n"
        "  -t, --to-code=NAME         encoding of the output (default: the locale's\n"
        "                             character set when known, else %s; here %s);\n"
        "                             may end in //IGNORE, //NON_IDENTICAL_DISCARD or\n"
        "                             //TRANSLIT\n"
        "\n"
        " Information:\n"
        "  -l, --list                 list the conversions found and exit (with\n"
        "                             --verbose, the other names of each encoding too)\n"
        "      --detect               tell the encoding of each FILE and why, convert\n"
        "                             nothing (exit 1 when one fits none)\n"
        "      --detect-size=N        bytes of each file that -f auto looks at (default\n"
        "                             %zu) and --detect (default: all); at most %zu\n"
        "\n"
        " File names:\n"
        "      --rename               the FILEs are PATHs whose names (the last part)\n"
        "                             are renamed from FROM (default %s) to %s\n"
        "                             when they are not valid %s and read whole\n"
        "                             in FROM; prints OLD -> NEW, renames nothing\n"
        "                             without --apply, never over an existing name\n"
        "  -r, --recursive            with --rename: what is in the directories too,\n"
        "                             never through a symbolic link\n"
        "      --apply                with --rename: do rename\n"
        " Mojibake:\n"
        "      --repair               undo mojibake line by line (Korean text read with\n"
        "                             the wrong encoding, once or twice): the input is\n"
        "                             the Unicode form -f names (default %s), and so\n"
        "                             is the output; says how many lines each chain\n"
        "                             repaired and how many were left\n"
        "      --dry-run              with --repair: print each repaired line's number\n"
        "                             and chain, write no text\n"
        "\n"
        " Output control:\n"
        "  -c                         omit illegal input and characters TO cannot hold\n"
        "                             (warns how much and the first such character,\n"
        "                             unless -s)\n"
        "      --replace              write TO's replacement character for illegal input\n"
        "      --hex                  write illegal input as IL--XX, one per byte\n"
        "      --unhex                turn IL--XX in the input back into the byte XX\n"
        "      --unhex-nonid          turn NI--XX in the input back into the byte XX\n"
        "                             (a restored byte goes out raw, as one byte)\n"
        "      --nonid=MODE           characters TO cannot hold: discard, hex or translit\n"
        "                             (without a mode: the module's replacement, a\n"
        "                             message with their count and the first of them,\n"
        "                             and exit status 1)\n"
        "      --flags=N              start from the raw behaviour flags word N\n"
        "  -o, --output=FILE          write to FILE, replaced only when all went well\n"
        "      --bom                  begin the output with TO's byte-order mark (a\n"
        "                             Unicode form; none added when the text begins\n"
        "                             with one)\n"
        "  -s, --silent               suppress warnings\n"
        "      --verbose              print each file name as it is converted, what\n"
        "                             -f auto chose and why, and at the end of a file\n"
        "                             what the policies did, when they did anything\n"
        "      --module-path=DIR      look for modules in DIR first (may be repeated)\n"
        "      --progress[=WHEN]      progress bar on standard error: auto (the default:\n"
        "                             on a terminal, for regular files of 8 MiB or more\n"
        "                             in all, never for a pipe), always or never;\n"
        "                             without WHEN: whenever standard error is a terminal\n"
        "      --buffer-size=N        read N bytes at a time (default %zu)\n"
        "      --output-buffer-size=N give each conversion call N bytes of output room\n"
        "                             (default 4 per byte read, and 4096 more); both\n"
        "                             sizes 1 to %zu, buffers grow as the input\n"
        "                             needs\n"
        "\n"
        "  -?, --help                 give this help list\n"
        "      --usage                give a short usage message\n"
        "  -V, --version              print program version\n"
        "\n"
        "At most one of -c (or //IGNORE), --replace and --hex, and at most one of\n"
        "--nonid, //TRANSLIT and //NON_IDENTICAL_DISCARD may be given.\n"
        "\n"
        "Modules are searched in the --module-path directories, then in those of\n"
        "ICVKIT_MODULE_PATH (colon-separated), then in\n"
        "%s%s.\n"
        "\n"
        "Output that used user-defined cells of TO, which other converters do not\n"
        "read, gets a warning at the end of the file.\n"
        "\n"
        "Exit status: 0 when everything converted (also when -c dropped input),\n"
        "1 when illegal or incomplete input stopped the conversion or characters had\n"
        "no form in TO, 2 for usage, open, read and write errors.\n",
        prog, defaults.from.c_str(), or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO)),
        defaults.to.c_str(), defaults.detect_size, max_detect_size, default_names_source().c_str(),
        names_form(), names_form(), or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO)),
        defaults.read_size, max_buffer_size,
        tree_module_dir() ? tree_module_dir() : icvkit_default_module_dir(),
        tree_module_dir() ? "\n(the modules of the build tree this icvconv runs from)" : "");
}

// Reads a 32-bit flags word, written signed or unsigned. Base 0 lets it be decimal, hexadecimal
// with 0x or octal with a leading 0, so "010" is 8 here though parse_size reads it as 10. On
// failure `flags` keeps its value.
bool parse_flags_word(const char *text, int &flags) {
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a stale value would look like a bad
    // number.
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    // `end == text` catches text without digits, the empty string included; `*end` catches
    // trailing characters, as in "12k". The range runs from INT_MIN to UINT32_MAX so that both
    // spellings of a word with the top bit set are accepted.
    if (errno || end == text || *end || v < INT_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    // Going through uint32_t keeps the bit pattern: "-1", "0xffffffff" and "4294967295" all give
    // -1, and "0x80000000" gives INT_MIN.
    flags = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

// Reads a decimal size from 1 to `max`, with no unit suffixes. `size` is written only on success,
// so a rejected argument leaves the default in place.
bool parse_size(const char *text, size_t &size, size_t max) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the value round: "-18446744073709551615" would come
    // out as 1 and pass the range test, hence the look at the first character. Zero is refused
    // because a buffer of no bytes could make no progress.
    if (errno || end == text || *end || v == 0 || v > max || text[0] == '-') return false;
    size = static_cast<size_t>(v);
    return true;
}

// One policy per group: the option that chose it first, for the message
// when another one tries.
class policy_choice {
  public:
    // The argument is the one other spelling that may stand together with -c; null means the group
    // has no such pair. Only the pointer is kept, so the text must outlive the object, as a string
    // literal does.
    explicit policy_choice(const char *also_ok_with_c) : with_c_(also_ok_with_c) {}
    // Records the first choice and accepts a later one only if it has the same text or both belong
    // to the -c pair. After --replace, a -c is refused; after -c, a //IGNORE passes. On false the
    // messages are already out, and the caller has only to return trouble_exit.
    bool choose(const std::string &by) {
        if (by_.empty() || by_ == by || (compatible(by_) && compatible(by))) {
            if (by_.empty()) by_ = by;
            return true;
        }
        complain("conflicting options: %s and %s", by_.c_str(), by.c_str());
        // The status is dropped because this function returns a bool; callers return the same
        // trouble_exit themselves.
        usage_error();
        return false;
    }
    // Lets parse_options tell "no policy named" from "one named", which decides whether -c also
    // drops characters the target cannot hold.
    bool chosen() const { return !by_.empty(); }

  private:
    // With a null partner this is false for every text, so such a group accepts nothing but an
    // exact repeat. Even --nonid=translit with //TRANSLIT conflicts, since choices are compared by
    // their text and not by their effect.
    bool compatible(const std::string &s) const { return with_c_ && (s == "-c" || s == with_c_); }
    const char *with_c_;
    std::string by_;
};

// --bom: the target's mark from the names table. A target the table does not
// know is left to the open, which says so (or finds a module of its own, and
// main refuses the mark then).
bool take_mark(options &opt) {
    // Looks up the name without its suffixes, so to_name must have been set from
    // icvkit_split_tocode before this runs.
    const icvkit_encoding *to = icvkit_find_encoding(opt.to_name.c_str());
    if (!to) return true;
    if (to->mark) {
        // Copied by length, not as a C string: a byte-order mark may contain zero bytes, as those
        // of UTF-32 do.
        opt.bom.assign(to->mark, to->mark_len);
        return true;
    }
    // Collects the names that do have a mark, separated by ", ", so that the message can offer
    // alternatives.
    std::string marked;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if (e->mark) marked += std::string(marked.empty() ? "" : ", ") + e->name;
    complain("--bom: %s has no byte-order mark (these have one: %s)", opt.to_name.c_str(),
             marked.c_str());
    return false;
}

// --rename takes names, not text: the options of a conversion make no
// sense with it, and -r and --apply none without it.
int check_rename(options &opt, int operands) {
    // Returns -1 to go on, or the exit status to end with. Status 0 is a valid ending elsewhere in
    // the parser, so "go on" needs a value outside the statuses.
    if (!opt.rename) {
        if (opt.recursive || opt.apply) {
            complain("%s goes with --rename", opt.recursive ? "-r" : "--apply");
            return usage_error();
        }
        return -1;
    }
    // The first match in this order is the one named; later conflicts show up only once it is
    // removed. The flags test needs opt.flags already combined from the options, and null at the
    // end means that nothing conflicts.
    const char *other = !opt.output.empty()                         ? "-o"
                        : opt.list                                  ? "-l"
                        : opt.detect                                ? "--detect"
                        : opt.bom_given                             ? "--bom"
                        : opt.flags != 0                            ? "a policy"
                        : opt.from.find(',') != std::string::npos   ? "a list of sources"
                        : strcasecmp(opt.from.c_str(), "auto") == 0 ? "-f auto"
                                                                    : nullptr;
    if (other) {
        complain("--rename does not go with %s", other);
        return usage_error();
    }
    // A conversion without operands reads standard input, but a rename has no such default, so
    // this must be caught before parse_options puts "-" into the inputs.
    if (operands == 0) {
        complain("--rename: no PATH given");
        return usage_error();
    }
    // Replaces the conversion default only when -f was absent; a source the user named stays, even
    // if it equals that default.
    if (!opt.from_given) opt.from = default_names_source();
    return -1;
}

} // namespace

// Picks the output encoding when no -t is given: the locale's character set if the table knows it,
// else the table's default target. It changes the process-wide locale for a moment, so it should
// not run while another thread depends on the locale.
std::string default_target() {
    // The locale's own, as iconv(1) takes it; the process goes back to the C
    // locale, so that the tool's messages and numbers stay the same in every
    // locale. (newlocale would leave the process's locale alone, but with
    // LOCPATH set it leaks what it parsed, which sanitizer builds report.)
    const icvkit_encoding *e = nullptr;
    // nl_langinfo answers for the locale in force, so it has to be asked between the two setlocale
    // calls. If the environment names a locale that cannot be set, `e` stays null and the default
    // below applies.
    if (setlocale(LC_ALL, "")) e = icvkit_find_encoding(nl_langinfo(CODESET));
    setlocale(LC_ALL, "C");
    // `e` is a table row rather than text owned by the locale, so it can still be read after the
    // switch back.
    return e ? e->name : or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO));
}

// Decides whether a bar is drawn. `total` counts only in automatic mode; the other modes ignore
// the size of the input.
bool show_progress(progress_mode mode, uint64_t total) {
    switch (mode) {
    case progress_mode::never: return false;
    case progress_mode::always: return true;
    case progress_mode::terminal: return isatty(STDERR_FILENO);
    // Both conditions must hold: a large input with standard error sent to a file gets no bar, and
    // neither does a small one on a terminal.
    case progress_mode::automatic: return total >= auto_progress_size && isatty(STDERR_FILENO);
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return false;
}

// Fills `opt` and returns -1 when there is work to do, or the exit status when help, version or an
// error ends the run; `opt` may then be half filled. The checks after the getopt loop wait for it
// because options may come in any order, and they build on each other: the target name before the
// mark, the policies before the flags, the flags before check_rename.
int parse_options(int argc, char **argv, options &opt) {
    enum {
        // Codes for options without a letter start above the range of a char, so they cannot
        // collide with the letters getopt_long returns through the same int.
        o_replace = 256,
        o_hex,
        o_unhex,
        o_unhex_nonid,
        o_nonid,
        o_flags,
        o_module_path,
        o_progress,
        o_buffer_size,
        o_output_buffer_size,
        o_verbose,
        o_usage,
        o_detect,
        o_detect_size,
        o_bom,
        o_rename,
        o_apply,
        o_repair,
        o_dry_run,
    };
    // A row that gives a letter shares that letter's case in the switch below. The null flag
    // pointers make getopt_long return the last column, and the all-zero row ends the table.
    // --help returns '?', which is also getopt's error code, so that case has to tell the two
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
        {"output-buffer-size", required_argument, nullptr, o_output_buffer_size},
        {"verbose", no_argument, nullptr, o_verbose},
        {"detect", no_argument, nullptr, o_detect},
        {"repair", no_argument, nullptr, o_repair},
        {"dry-run", no_argument, nullptr, o_dry_run},
        {"detect-size", required_argument, nullptr, o_detect_size},
        {"bom", no_argument, nullptr, o_bom},
        {"rename", no_argument, nullptr, o_rename},
        {"apply", no_argument, nullptr, o_apply},
        {"recursive", no_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, '?'},
        {"usage", no_argument, nullptr, o_usage},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // The status after help, usage or version text.
    auto printed = [] { return std::fflush(stdout) == 0 ? ok_exit : trouble_exit; };
    // One tracker for each exclusive group: what to do with illegal input, where -c and //IGNORE
    // count as the same choice, and what to do with characters the target cannot hold, which has
    // no such pair.
    policy_choice illegal("//IGNORE"), nonid(nullptr);
    // Policy bits gather here, apart from the raw word of --flags, so that it makes no difference
    // which comes first on the command line.
    int extra = 0;
    bool flags_given = false;
    int raw_flags = 0;
    // Silences getopt's own messages; getopt_complaint words them instead.
    opterr = 0;
    for (;;) {
        // getopt does not reset optopt on success. A value left from an earlier call would make a
        // later --help look like a rejected option.
        optopt = 0;
        // There is no leading '+', so GNU getopt moves operands behind the options, and "FILE -t
        // NAME" works unless POSIXLY_CORRECT is set.
        int c = getopt_long(argc, argv, ":f:t:o:crslV?", longs, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'f':
            opt.from = optarg;
            opt.from_given = true;
            break;
        case 't':
            opt.to = optarg;
            opt.to_given = true;
            break;
        case 'o':
            // An empty output name already has a meaning: check_rename takes it as no -o given,
            // and sink::open takes an empty path as standard output. Letting it through would send
            // the text there without a word.
            if (!*optarg) {
                complain("empty output file name");
                return usage_error();
            }
            opt.output = optarg;
            break;
        case 'c':
            if (!illegal.choose("-c")) return trouble_exit;
            // Only noted here; whether -c also drops characters the target cannot hold is settled
            // after the loop, since a --nonid may still follow.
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
        // The two unhex options bypass the policy trackers: they act on marks in the input and
        // combine with any policy.
        case o_unhex: extra |= CVF_ILLEGAL_UNHEX; break;
        case o_unhex_nonid: extra |= CVF_NONID_UNHEX; break;
        case o_nonid: {
            // The modes are matched exactly, in lower case; 0 stands for an unknown one.
            int f = !std::strcmp(optarg, "discard")    ? CVF_NONID_DISCARD
                    : !std::strcmp(optarg, "hex")      ? CVF_NONID_HEX
                    : !std::strcmp(optarg, "translit") ? CVF_NONID_TRANSLIT
                                                       : 0;
            if (!f) {
                complain("invalid --nonid mode '%s' (discard, hex or translit)", optarg);
                return usage_error();
            }
            if (!nonid.choose(std::string("--nonid=") + optarg)) return trouble_exit;
            extra |= f;
            break;
        }
        case o_flags:
            // A repeated --flags replaces the earlier word; the two are not combined.
            if (!parse_flags_word(optarg, raw_flags)) {
                complain("invalid flags word '%s'", optarg);
                return usage_error();
            }
            flags_given = true;
            break;
        case o_module_path:
            // Repeated directories are joined in the order given: "--module-path=a
            // --module-path=b" yields "a:b".
            if (!opt.module_path.empty()) opt.module_path += ':';
            opt.module_path += optarg;
            break;
        case o_progress:
            // An optional argument counts only when attached with '='. In "--progress always" the
            // bar gets the terminal mode and "always" becomes an input file.
            if (!optarg)
                opt.progress = progress_mode::terminal;
            else if (!std::strcmp(optarg, "auto"))
                opt.progress = progress_mode::automatic;
            else if (!std::strcmp(optarg, "always"))
                opt.progress = progress_mode::always;
            else if (!std::strcmp(optarg, "never"))
                opt.progress = progress_mode::never;
            else {
                complain("invalid --progress value '%s' (auto, always or never)", optarg);
                return usage_error();
            }
            break;
        case o_buffer_size:
            if (!parse_size(optarg, opt.read_size, max_buffer_size)) {
                complain("invalid buffer size '%s' (1 to %zu bytes)", optarg, max_buffer_size);
                return usage_error();
            }
            break;
        case o_output_buffer_size:
            if (!parse_size(optarg, opt.output_size, max_buffer_size)) {
                complain("invalid output buffer size '%s' (1 to %zu bytes)", optarg,
                         max_buffer_size);
                return usage_error();
            }
            break;
        case o_verbose: opt.verbose = true; break;
        case o_detect: opt.detect = true; break;
        case o_detect_size:
            if (!parse_size(optarg, opt.detect_size, max_detect_size)) {
                complain("invalid detect size '%s' (1 to %zu bytes)", optarg, max_detect_size);
                return usage_error();
            }
            // Remembered separately because the size alone cannot show whether the user chose it,
            // and --detect has a different default from -f auto.
            opt.detect_size_given = true;
            break;
        case o_bom: opt.bom_given = true; break;
        case o_rename: opt.rename = true; break;
        case o_apply: opt.apply = true; break;
        case 'r': opt.recursive = true; break;
        case o_repair: opt.repair = true; break;
        case o_dry_run: opt.dry_run = true; break;
        // Ends the parse at once, so options further along are not looked at. The status is 0 only
        // if standard output could be flushed, otherwise 2.
        case o_usage: print_usage(); return printed();
        case 'V': std::printf("%s (icvkit) %s\n", prog, ICVKIT_VERSION); return printed();
        case '?': {
            // getopt answers '?' for -?, --help and for what it does not know;
            // only the last sets optopt or comes from a "--" word it rejected.
            // "--hel" is --help as getopt abbreviates it ("--he" could be --hex).
            const std::string_view word = argv[optind - 1];
            // Five characters is the shortest abbreviation accepted: "--hel" and "--help" pass,
            // while "--he" does not.
            const bool help_word = word.size() >= 5 && std::string_view("--help").starts_with(word);
            // For -? optopt is 0 and the word has no "--", so help is printed. For -x optopt is
            // 'x', and for --xyz it is 0 but the word is no form of --help; both go on to the
            // complaint.
            if (optopt == 0 && (help_word || !word.starts_with("--"))) {
                print_help();
                return printed();
            }
            getopt_complaint(c, argv[optind - 1]);
            return usage_error();
        }
        case ':': getopt_complaint(c, argv[optind - 1]); return usage_error();
        default: return usage_error();
        }
    }

    // The target's suffixes choose policies too.
    char name[ICVKIT_NAME_MAX * 4 + 1];
    // Splits a target such as "NAME//TRANSLIT" into the bare name and the flags its suffixes stand
    // for. Those flags serve only the checks below and are not merged into opt.flags; opt.to keeps
    // the full text.
    int suffix_flags = 0;
    if (icvkit_split_tocode(opt.to.c_str(), name, sizeof name, &suffix_flags) != 0) {
        complain("%s", icvkit_last_error());
        return usage_error();
    }
    opt.to_name = name;
    // //IGNORE is -c: its dropping of characters TO cannot hold is no
    // choice of its own either (the host leaves it out when another way is
    // chosen), so the suffixes' CVF_NONID_DISCARD with it counts as its.
    const bool ignore = (suffix_flags & CVF_ILLEGAL_DISCARD) != 0;
    if (ignore && !illegal.choose("//IGNORE")) return trouble_exit;
    if (ignore) opt.c_given = true;
    if ((suffix_flags & CVF_NONID_TRANSLIT) && !nonid.choose("//TRANSLIT")) return trouble_exit;
    if ((suffix_flags & CVF_NONID_DISCARD) && !ignore && !nonid.choose("//NON_IDENTICAL_DISCARD"))
        return trouble_exit;
    // -c drops characters TO cannot hold too, unless another way was chosen.
    if (opt.c_given && !nonid.chosen()) extra |= CVF_NONID_DISCARD;

    if (opt.bom_given && !take_mark(opt)) return usage_error();

    // --repair writes the text in the form it reads: the source names it.
    if (opt.dry_run && !opt.repair) {
        complain("--dry-run goes with --repair");
        return usage_error();
    }
    if (opt.repair) {
        // Tests whether -t was given, not what opt.to holds, since a target is present by default
        // as well.
        if (opt.to_given || opt.bom_given) {
            complain("conflicting options: --repair and %s (the output is in the form of "
                     "the input, -f)",
                     opt.to_given ? "-t" : "--bom");
            return usage_error();
        }
        // Without -f, a repair reads the table's default target encoding and not the usual default
        // source, which is meant for conversions.
        if (!opt.from_given) opt.from = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_TO));
    }

    // Option bits are added to the raw word and cannot clear any in it; the raw word itself does
    // not pass through the policy trackers.
    opt.flags = (flags_given ? raw_flags : 0) | extra;
    // Placed after opt.flags, which it tests, and before auto_from and the source list, because it
    // may replace opt.from.
    if (int rc = check_rename(opt, argc - optind); rc >= 0) return rc;
    opt.auto_from = strcasecmp(opt.from.c_str(), "auto") == 0;
    if (opt.from.find(',') != std::string::npos) {
        // Splits "A,B" at its commas: the first pass takes "A" and moves start to 2, the second
        // finds no comma, takes "B" and stops. An empty part is kept as an empty name, so "A,"
        // gives "A" and "".
        for (size_t start = 0;;) {
            const size_t comma = opt.from.find(',', start);
            // With no comma left the length is npos minus start, which substr cuts down to the
            // rest of the string.
            opt.sources.push_back(opt.from.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        for (const std::string &s : opt.sources)
            if (strcasecmp(s.c_str(), "auto") == 0) {
                // Detection decides for a whole file from its start; a list
                // already names what the lines may be.
                complain("-f %s: auto cannot be one of a list of sources", opt.from.c_str());
                return usage_error();
            }
    }
    // optind now points at the first operand, since getopt_long has moved them all behind the
    // options.
    for (int i = optind; i < argc; ++i)
        opt.inputs.emplace_back(argv[i]);
    if (opt.inputs.empty()) opt.inputs.emplace_back("-");
    return -1;
}

} // namespace icvconv
