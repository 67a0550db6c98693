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

} // namespace
} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API int icvkit_hint(const char *fromcode, const void *buf, size_t len, size_t stop,
                                int flags, char *text, size_t size) try {
    const icvkit_encoding *from = row_named(fromcode);
    if (!buf || stop >= len || !text || size == 0 || !from) {
        errno = EINVAL;
        return -1;
    }
    text[0] = 0;
    if (!(from->roles & ICVKIT_ROLE_DETECT) || from->rule == ICVKIT_RULE_MARK_ONLY) return 0;
    const auto *p = static_cast<const unsigned char *>(buf);
    bool pair = p[stop] >= 0x80 && stop + 1 < len;
    unsigned code = pair ? (p[stop] << 8 | p[stop + 1]) : 0;

    const std::span<const icvkit_encoding> rows = table();
    std::string lines;
    int count = 0;
    size_t order[max_rows];
    size_t candidates = rule_order(order);
    for (size_t k = 0; k < candidates; ++k) {
        const icvkit_encoding &e = rows[order[k]];
        if (&e == from) continue;
        char line[256];
        line[0] = 0;
        if (e.rule == ICVKIT_RULE_MULTIBYTE_UNICODE) {
            // The text before the stop and the stopping sequence: a reader of
            // two-byte cells may have taken a lead byte and its first
            // continuation byte for a cell and stopped only later.
            size_t begin = 0;
            if (!(flags & ICVKIT_HINT_AT_START))
                while (begin < stop && begin < 3 && (p[begin] & 0xC0) == 0x80)
                    ++begin;
            size_t through = stop + (pair ? 2 : 1);
            bool whole = (flags & ICVKIT_HINT_AT_END) && through == len;
            if (multibyte_unicode_end(p + begin, through - begin, whole) == through - begin)
                std::snprintf(line, sizeof line, "the input up to there is valid %s: try -f %s\n",
                              e.name, e.name);
        } else if (pair) {
            if (unsigned cp = cell_code_point(e, code))
                std::snprintf(line, sizeof line,
                              "the two bytes there, %02X %02X, are %s in %s: try -f %s\n",
                              code >> 8, code & 0xFF, char_text(cp).c_str(), e.name, e.name);
            else if (user_cell(e, code))
                std::snprintf(line, sizeof line,
                              "the two bytes there, %02X %02X, are a user-defined cell of %s: try "
                              "-f %s\n",
                              code >> 8, code & 0xFF, e.name, e.name);
        }
        if (line[0]) {
            lines += line;
            ++count;
        }
    }
    std::snprintf(text, size, "%s", lines.c_str());
    return count;
} catch (...) {
    errno = ENOMEM;
    return -1;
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
