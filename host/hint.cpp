// Hints for a conversion that stopped: which other candidates of the table
// read the bytes where it stopped, and as what.

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace icvkit_host {
namespace {

// The code point a two-byte candidate maps a cell to; 0 when it has none in
// its table.
unsigned cell_code_point(const icvkit_encoding &e, unsigned code) {
    const unsigned int(*first)[2] = e.cells;
    const unsigned int(*last)[2] = e.cells + e.ncells;
    auto at = std::lower_bound(first, last, code,
                               [](const unsigned int(&c)[2], unsigned v) { return c[0] < v; });
    return at != last && (*at)[0] == code ? (*at)[1] : 0;
}

bool user_cell(const icvkit_encoding &e, unsigned code) {
    for (const unsigned int(*r)[2] = e.user_cells; r && (*r)[0]; ++r)
        if (code >= (*r)[0] && code <= (*r)[1]) return true;
    return false;
}

std::string terminal_form(unsigned cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The code point for a message, and the character itself in the
// variable-width form terminals read; only the number for private use,
// which shows nothing useful, and for what is no character.
std::string char_text(unsigned cp) {
    char num[16];
    std::snprintf(num, sizeof num, "U+%04X", cp);
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0xF0000)
        return num;
    std::string c = terminal_form(cp);
    if (acts_on_text(cp)) {
        std::string esc;
        for (unsigned char b : c) {
            char x[5];
            std::snprintf(x, sizeof x, "\\x%02x", b);
            esc += x;
        }
        c = esc;
    }
    return std::string(num) + " '" + c + "'";
}

// How a hint names a place in the input: every position in hint text is
// written here.
std::string position_text(uint64_t offset) {
    return "position " + std::to_string(offset);
}

} // namespace
} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API int icvkit_hints(const icvkit_hint_input *in, char *text, size_t size) try {
    const icvkit_encoding *from = in ? row_named(in->fromcode) : nullptr;
    if (!in || !in->buf || in->stop >= in->len || !text || size == 0 || !from) {
        errno = EINVAL;
        return -1;
    }
    text[0] = 0;
    if (!(from->roles & ICVKIT_ROLE_DETECT) || from->rule == ICVKIT_RULE_MARK_ONLY) return 0;
    const auto *p = static_cast<const unsigned char *>(in->buf);
    const size_t len = in->len, stop = in->stop;
    const bool at_start = in->flags & ICVKIT_HINT_AT_START;
    const bool at_end = in->flags & ICVKIT_HINT_AT_END;

    // Where each rule can begin to read: the start of the input, or else
    // past the continuation bytes a sequence of the variable-width form cut
    // at buf's start left, and past the first byte below 0x80 for two-byte
    // cells (such a byte always ends a cell); where there is none before the
    // stop, at the stop, where the source's own cells begin.
    size_t unicode_begin = 0, cells_begin = 0;
    if (!at_start) {
        while (unicode_begin < stop && unicode_begin < 3 && (p[unicode_begin] & 0xC0) == 0x80)
            ++unicode_begin;
        cells_begin = stop;
        for (size_t i = 0; i < stop; ++i)
            if (p[i] < 0x80) {
                cells_begin = i + 1;
                break;
            }
    }
    size_t cell_end[max_cell_sets];
    cells_end(p + cells_begin, len - cells_begin, at_end, cell_end);
    // Whether the two-byte cells from there have one beginning at the stop.
    size_t i = cells_begin;
    while (i < stop)
        i += p[i] < 0x80 ? 1 : 2;
    const bool cell_at_stop = i == stop && p[stop] >= 0x80 && stop + 1 < len;
    const unsigned code = cell_at_stop ? (p[stop] << 8 | p[stop + 1]) : 0;

    // Whether the sequence of the variable-width form the stop falls in is
    // valid by itself, whatever came before it.
    size_t lead = stop;
    while (lead > 0 && stop - lead < 3 && (p[lead] & 0xC0) == 0x80)
        --lead;
    const bool sequence_at_stop = multibyte_unicode_end(p + lead, len - lead, at_end) > stop - lead;

    const std::span<const icvkit_encoding> rows = table();
    std::string lines, names;
    int count = 0;
    bool reads_on = false; // some candidate reads to the end of buf
    // Some candidate reads the bytes at the stop, though it stops before or
    // after them: then it is worth saying that none reads all.
    bool reads_there = false;
    // A two-byte candidate later in the table is named only where it reads
    // further than one named before it: the table's order is the order of
    // preference (such encodings read much of each other's text).
    size_t cells_named_end = 0;
    size_t order[max_rows];
    const size_t candidates = rule_order(order);
    for (size_t k = 0; k < candidates; ++k) {
        const icvkit_encoding &e = rows[order[k]];
        names += (names.empty() ? "" : ", ") + std::string(e.name);
        if (&e == from) continue;
        const unsigned cp = cell_at_stop ? cell_code_point(e, code) : 0;
        reads_there |= e.rule == ICVKIT_RULE_MULTIBYTE_UNICODE
                           ? sequence_at_stop
                           : cp || (cell_at_stop && user_cell(e, code));
        if (in->failed & (1ul << order[k])) continue;
        size_t end = 0;
        if (e.rule == ICVKIT_RULE_MULTIBYTE_UNICODE) {
            end = unicode_begin +
                  multibyte_unicode_end(p + unicode_begin, len - unicode_begin, at_end);
        } else {
            for (unsigned b = 0; b < table_cells.count; ++b)
                if (table_cells.row[b] == order[k]) end = cells_begin + cell_end[b];
        }
        // It stops before the stop or at it: no way on.
        if (end <= stop) continue;
        if (e.rule == ICVKIT_RULE_CELLS) {
            if (end <= cells_named_end) continue;
            cells_named_end = end;
        }
        std::string what;
        char head[160];
        if (e.rule == ICVKIT_RULE_CELLS && cp) {
            std::snprintf(head, sizeof head, "the two bytes there, %02X %02X, are %s in %s",
                          code >> 8, code & 0xFF, char_text(cp).c_str(), e.name);
            what = head;
        } else if (e.rule == ICVKIT_RULE_CELLS && cell_at_stop && user_cell(e, code)) {
            std::snprintf(head, sizeof head,
                          "the two bytes there, %02X %02X, are a user-defined cell of %s",
                          code >> 8, code & 0xFF, e.name);
            what = head;
        } else {
            what = std::string("the input up to there is valid ") + e.name;
        }
        if (end == len) {
            reads_on = true;
            lines += what + ": try -f " + e.name + "\n";
        } else {
            lines += what + ": -f " + e.name + " reads on to " + position_text(in->base + end) +
                     ", then stops too\n";
        }
        ++count;
    }
    if (!reads_on && reads_there) {
        lines += "none of " + names + " reads the whole input\n";
        ++count;
    }
    std::snprintf(text, size, "%s", lines.c_str());
    return count;
} catch (...) {
    errno = ENOMEM;
    return -1;
}

ICVKIT_HOST_API int icvkit_hint(const char *fromcode, const void *buf, size_t len, size_t stop,
                                int flags, char *text, size_t size) {
    const icvkit_hint_input in{fromcode, buf, len, stop, flags, 0, 0};
    return icvkit_hints(&in, text, size);
}

ICVKIT_HOST_API int icvkit_char_text(uint32_t cp, char *text, size_t size) try {
    std::string t = char_text(cp);
    if (text && size) std::snprintf(text, size, "%s", t.c_str());
    return static_cast<int>(t.size());
} catch (...) {
    errno = ENOMEM;
    return -1;
}

} // extern "C"
