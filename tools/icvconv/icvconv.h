// What icvconv's parts share: the options record the command line fills in,
// and the entry points main ties together.
//
// The tool knows no encoding: names, aliases and the defaults come from the
// host's table, and no byte is taken for a character of any particular
// encoding or width.
#pragma once

#include "messages.h"
#include "output.h"

#include "icvkit/host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace icvconv {

inline constexpr size_t default_read_size = 256 * 1024;
// How much of each file -f auto looks at.
inline constexpr size_t default_detect_size = 64 * 1024;
// The largest sizes the options take: what the tool may hold at once.
inline constexpr size_t max_buffer_size = 64u * 1024 * 1024;
inline constexpr size_t max_detect_size = 8u * 1024 * 1024;
// The output room of each conversion call when --output-buffer-size does
// not say: four bytes out per byte read, so that calls rarely stop for room.
inline constexpr size_t default_output_size(size_t read_size) {
    return 4 * read_size + 4096;
}

inline const char *or_none(const char *name) {
    return name ? name : "(none)";
}

// automatic, the default: on a terminal, for regular files of
// auto_progress_size or more in all (not for pipes); terminal (--progress):
// whenever standard error is a terminal.
// options.cpp: the target when -t is not given: the locale's character set
// when the names table has it (as iconv(1) writes the locale's), else the
// table's default target.
std::string default_target();

enum class progress_mode { never, automatic, terminal, always };
inline constexpr uint64_t auto_progress_size = 8u * 1024 * 1024;

struct options {
    std::string from = or_none(icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_FROM));
    std::string to = default_target();
    std::string to_name; // `to` without its suffixes, for messages
    std::string output;  // empty: standard output
    int flags = 0;
    bool silent = false;
    bool list = false;
    bool verbose = false;
    bool c_given = false;    // -c or //IGNORE: drop illegal and non-identical input, counted
    bool detect = false;     // --detect: tell each file's encoding, convert nothing
    bool auto_from = false;  // -f auto: each file's source detected from its start
    bool from_given = false; // -f
    bool to_given = false;   // -t
    bool repair = false;     // --repair: mojibake undone, the text in its own form
    bool dry_run = false;    // --dry-run: with --repair, tell what would be repaired
    bool bom_given = false;  // --bom: the output begins with the target's mark
    std::string bom;         // that mark's bytes (empty for a target the table does not know)
    size_t detect_size = default_detect_size;
    bool detect_size_given = false;
    progress_mode progress = progress_mode::automatic;
    std::string module_path;
    size_t read_size = default_read_size;
    size_t output_size = 0; // 0: default_output_size(read_size)
    std::vector<std::string> inputs;
    // -f A,B: each line read with the first of them that reads it whole
    // (empty for a single source).
    std::vector<std::string> sources;
    // --rename [-r] [--apply]: the names of the inputs (PATHs) renamed.
    bool rename = false;
    bool recursive = false;
    bool apply = false;
};

// options.cpp: fills in `opt` from the command line. Returns -1 to go on,
// otherwise the exit status (after help, usage or version text, or a usage
// error said on standard error).
int parse_options(int argc, char **argv, options &opt);

// options.cpp: whether the bar is drawn, for inputs of `total` bytes in all
// (0: not all regular files, or empty).
bool show_progress(progress_mode mode, uint64_t total);

// convert.cpp: converts the input files in turn into `out`, with a progress
// bar as the options ask. cd: the handle for every file; null with -f auto,
// which opens one per file.
struct conversion_result {
    int status;
    bool whole; // nothing stopped or failed: the output may be committed
};
// ls: with a list of sources, the line-wise conversion for every file (cd
// null then).
conversion_result convert_files(icvkit_t cd, const options &opt, sink &out,
                                icvkit_line_sources *ls = nullptr);

// line_sources.cpp: the line-wise conversion of -f A,B; null after saying
// why it cannot be opened.
icvkit_line_sources *open_line_sources(const options &opt);
// What the sources read in a file, for its end message: "lines read: 3 as
// A, 2 as B; ...".
std::string line_sources_summary(const icvkit_line_sources_result &r);
// "position N (line L, byte column C)" of a place the host counted.
std::string position_text(const icvkit_lines &at);

// The name an input argument goes by in messages ("-": standard input).
std::string input_name(const std::string &arg);
// Opens an input argument; -1 after saying why it cannot be opened.
int open_input(const std::string &arg, const std::string &name);
void close_input(int fd);
// One read, again when a signal interrupts it; -1 after saying why it failed.
ssize_t read_input(int fd, char *p, size_t n, const std::string &name);
// Reads up to `want` bytes into buf from offset `at`, growing buf only as
// far as the input fills it, so that a large limit costs only what the input
// holds. `all`: until `want` bytes or the end of the input (`eof`);
// otherwise one read's worth, also when a pipe gives less. False after a
// read error (said), with `got` what came before it.
bool read_into(int fd, std::vector<char> &buf, size_t at, size_t want, bool all,
               const std::string &name, size_t &got, bool &eof);

// hints.cpp: what the host's hints say after a conversion from `from`
// stopped. The input around the stop is in memory: `before` bytes up to it
// and `after` from it on, from input offset held_at; more is read from fd.
struct stop_point {
    int fd;
    const char *held;
    size_t before, after;
    uint64_t held_at;
    bool at_end;          // nothing follows in the input
    unsigned long failed; // rows of the table known to stop earlier in the run
};
std::string stop_hints(const std::string &from, const std::string &name, const stop_point &at,
                       size_t read_size);
// -f auto's detection of the `len` bytes at p (`whole`: all of the input)
// into d; returns the rows of the table whose rules stop in them.
unsigned long detect_start(const char *p, size_t len, bool whole, icvkit_detection &d);

// rename.cpp: --rename, the names of the PATHs (and under -r what is in
// them) that are not valid in the variable-width form of Unicode but read
// whole in the source, renamed to their form in it. Returns the exit status.
int rename_files(const options &opt);
// repair.cpp: --repair, each input's mojibake undone into `out` (null with
// --dry-run, which tells each repaired line on standard output instead).
// Returns the exit status.
int repair_files(const options &opt, sink *out);

// list.cpp: -l, the conversions the host finds. Returns the exit status.
int list_conversions(const options &opt);

// detect.cpp: --detect, each input's encoding and why, on standard output.
// Returns the exit status.
int detect_files(const options &opt);

// main.cpp: the module directory of the build tree this tool runs from, or
// null when it runs from anywhere else (installed).
const char *tree_module_dir();
// Where modules are looked for and how to name another directory, after a
// search found none.
void module_path_hint();
// main.cpp: the host's notes on what it loaded, one message a line, unless
// -s.
void print_notes(const options &opt);
// Each line of `text` as a message of its own, after `lead`.
void complain_lines(const std::string &lead, const std::string &text);
// False after saying why standard output could not be written.
bool flush_stdout();

} // namespace icvconv
