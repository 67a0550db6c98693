// What the host library's files share: the names table and the checks of
// names (names.cpp), the module search (module_search.cpp), loading
// (module_load.cpp), the failure record (conversion.cpp), how names are shown
// in messages (shown.cpp), and what the detection rules, its passes and the
// hints use in common.
#pragma once

#include "icvkit/host.h"
#include "icvkit/icv_module.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// Nothing here is exported; hidden, it is also reached without the GOT.
#pragma GCC visibility push(hidden)

namespace icvkit_host {

// Names.

// The names table: the rows of encoding_names.inc, in its order.
std::span<const icvkit_encoding> table();

// Names end up inside a file name, so only a small, path-free alphabet is
// accepted: no '/', no '%', nothing that a shell or a loader would read.
bool valid_name(std::string_view name);
bool same_name(std::string_view a, std::string_view b);
const icvkit_encoding *find_encoding(std::string_view name);
// The encoding a name the table does not hold most likely means
// (icvkit_suggest_encoding).
const icvkit_encoding *suggest_encoding(std::string_view name);
// An encoding's line feed (icvkit_line_feed), len bytes; null for none.
const char *line_feed(const icvkit_encoding *e, size_t &len);
// A valid name's canonical spelling; names the table does not know stay as
// given.
std::string canonical(std::string_view name);
// The flags of a target name's suffixes: those they always add, and those
// they add only when no other way for the same kind of character is chosen.
struct suffix_flags {
    int flags = 0;
    int unless_chosen = 0;
};
// Splits "NAME//SUFFIX//SUFFIX,SUFFIX" into the name and the suffixes' flags.
bool split_tocode(const char *tocode, std::string &name, suffix_flags &flags);
// A caller's flags with a target's suffixes added.
int with_suffix_flags(int flags, const suffix_flags &suffix);
// A name fit for a module file name, or a failure naming `what` it is.
bool check_name(const char *what, std::string_view name);
// A byte-order family name says nothing of the byte order: refused, naming
// the forms to choose from, rather than guessed; a source that reads its
// order from a mark is not refused as a source, only as a target.
bool check_byte_order(const char *what, bool target, std::string_view name);

// Failures.

// Names and paths go into messages that end up on terminals (shown.cpp):
// bytes that are not valid sequences of the variable-width Unicode form are
// shown as \xHH, and characters that act on the text around them as \xHH
// (below 0x80) or \uHHHH, so that they cannot drive the terminal or
// reorder the message.
std::string shown(std::string_view text);
// Controls (C0, DEL, C1), the line and paragraph separators and the
// bidirectional controls: characters that move or reorder the text around
// them rather than show.
bool acts_on_text(unsigned cp);
// Records the reason of a failure (icvkit_last_error) and sets errno.
[[gnu::format(printf, 2, 3)]] void fail(int err, const char *fmt, ...);

// Module search.

// What the calling thread's last search passed over (icvkit_notes).
extern thread_local std::string notes;
// The first usable module for the pair in search order; a failure naming the
// directories and the notes when there is none. The file stays open, as it
// was checked, for the calling thread's next load_module of that path.
bool find_module(const std::string &from, const std::string &to, std::string &path);
// The descriptor find_module left open for `path` (the caller's from now
// on), or -1.
int take_checked(const std::string &path);
// Opens a module file with the checks of a candidate; -1 and why not.
int open_module(const std::string &path, std::string &why);

// Loading.

using open_fn = decltype(&_icv_open);
using open_attr_fn = decltype(&_icv_open_attr);
using close_fn = decltype(&_icv_close);
using iconv_fn = decltype(&_icv_iconv);
using iconvctl_fn = decltype(&_icv_iconvctl);
using iconvstr_fn = decltype(&_icv_iconvstr);

struct entry_points {
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    close_fn close = nullptr;
    iconv_fn iconv = nullptr;
    iconvctl_fn iconvctl = nullptr;
    iconvstr_fn iconvstr = nullptr;
};

// Loads the module through the descriptor find_module checked (or, for a
// path it did not just find, one opened and checked now) and looks up every
// entry point; on failure nothing stays loaded.
void *load_module(const std::string &path, entry_points &ep);
// Releases one load of load_module, errno kept.
void dlclose_keep_errno(void *dl);

// Detection.

// icvkit_detection.valid has a bit per row.
constexpr size_t max_rows = sizeof(unsigned long) * 8;

constexpr bool detects(const icvkit_encoding &e, unsigned rule) {
    return (e.roles & ICVKIT_ROLE_DETECT) && e.rule == rule;
}

// All two-byte candidates share one segmentation (a byte from 0x80 leads a
// cell of two), so one pass tests them all: a mask per cell, a bit per
// candidate, indexed by the cell's code less 0x8000.
constexpr unsigned max_cell_sets = 8;
struct cell_sets {
    uint8_t cell[0x8000] = {};
    uint8_t lead[0x80] = {}; // the candidates with some cell under this lead
    size_t row[max_cell_sets] = {};
    unsigned count = 0;
};

constexpr void mark_cell(cell_sets &s, unsigned code, unsigned bit) {
    if (code < 0x8000 || code > 0xFFFF) return;
    s.cell[code - 0x8000] |= static_cast<uint8_t>(1u << bit);
    s.lead[(code >> 8) - 0x80] |= static_cast<uint8_t>(1u << bit);
}

// Built at compile time from the rows' cells, where the rows are constant.
constexpr cell_sets build_cell_sets(std::span<const icvkit_encoding> rows) {
    cell_sets s;
    for (size_t i = 0; i < rows.size(); ++i) {
        const icvkit_encoding &e = rows[i];
        if (!detects(e, ICVKIT_RULE_CELLS)) continue;
        unsigned bit = s.count++;
        s.row[bit] = i;
        for (size_t k = 0; k < e.ncells; ++k)
            mark_cell(s, e.cells[k][0], bit);
        for (const unsigned int(*r)[2] = e.user_cells; r && (*r)[0]; ++r)
            for (unsigned code = (*r)[0]; code <= (*r)[1]; ++code)
                mark_cell(s, code, bit);
    }
    return s;
}

// The names table's two-byte candidates (names.cpp builds them with it).
extern const cell_sets table_cells;

inline bool all_below_0x80(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

// Where the bytes below 0x80 at the start of p end.
inline size_t ascii_end(const unsigned char *p, size_t len) {
    size_t i = 0;
    while (i + 8 <= len && all_below_0x80(p + i))
        i += 8;
    while (i < len && p[i] < 0x80)
        ++i;
    return i;
}

// The offset of the first sequence the strict variable-width Unicode form
// does not allow, or len when it reads everything. A sequence cut by the end
// counts as valid unless the bytes are the whole input.
size_t multibyte_unicode_end(const unsigned char *p, size_t len, bool whole);

// What a lead byte alone at the end of the bytes is: illegal (the input
// ends there), valid when some cell begins with it (the bytes are only the
// input's start), or left for the caller to judge with the byte after it.
enum class lone_lead { illegal, may_begin_a_cell, left };

// One pass for every two-byte candidate whose bit is in `alive`, from a cell
// boundary: a candidate that meets a cell it does not map drops out of
// `alive`, its end (the offset of that cell) in end[bit]; the others' ends
// are left as they were. True when the last byte is a lead left for the
// caller (lone_lead::left).
bool cells_scan(const unsigned char *p, size_t len, lone_lead last, unsigned &alive, size_t *end);

// One pass for every two-byte candidate: each one's end (the offset of the
// first cell it does not map, or len), by bit of table_cells.
void cells_end(const unsigned char *p, size_t len, bool whole, size_t *end);

// The longest byte-order mark of a candidate that begins the `len` bytes at
// p; among marks of one length the first row's. NULL for none.
constexpr const icvkit_encoding *longest_mark(std::span<const icvkit_encoding> rows,
                                              const unsigned char *p, size_t len) {
    const icvkit_encoding *marked = nullptr;
    for (const icvkit_encoding &e : rows) {
        if (!(e.roles & ICVKIT_ROLE_DETECT) || !e.mark) continue;
        const size_t n = e.mark_len;
        if (n > len || (marked && n <= marked->mark_len)) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k)
            same = static_cast<unsigned char>(e.mark[k]) == p[k];
        if (same) marked = &e;
    }
    return marked;
}

// The longest mark a row may have: detection keeps this much of the input's
// start.
constexpr size_t max_mark_len = 8;

// The row of the table a name spells; NULL for none.
const icvkit_encoding *row_named(const char *name);

// The candidates with a rule, by row, in the order the rules are tried; how
// many there are.
size_t rule_order(size_t *order);

// Seven-bit text with shift bytes (ICVKIT_RULE_SHIFTED_CELLS), read as its
// reader reads it: the designator, SO to the cells and SI (or a line's end)
// back to ASCII, fed a piece at a time. An escape or a pair cut by the end
// of a piece waits in `pending` for the next.
struct shifted_scan {
    const icvkit_encoding *row = nullptr; // the first candidate with the rule; none: nullptr
    bool shifted = false;
    bool designated = false; // the designator was read
    unsigned char pending[4] = {};
    size_t pending_len = 0;
    uint64_t pending_at = 0;
    uint64_t stop = UINT64_MAX; // the first byte it cannot read; UINT64_MAX: none yet
    unsigned char stop_byte = 0;

    shifted_scan();
    void feed(const unsigned char *p, size_t len, uint64_t base);
    // Where it stops with the end judged: `whole`, an escape or pair cut at
    // the end is illegal.
    uint64_t end_stop(bool whole) const { return whole && pending_len ? pending_at : stop; }
};

} // namespace icvkit_host

#pragma GCC visibility pop
