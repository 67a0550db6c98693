// Detection: which of the table's candidates a text is, from its bytes alone,
// and hints for a conversion that stopped. No module is loaded: the rules are
// the table's (a byte-order mark, the variable-width Unicode form, two-byte
// cells from the modules' generated tables), the data comes from its rows.

#include "icvkit/host.h"
#include "table.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#define ICVKIT_NAMES_CELL_TABLES
#include "encoding_names.inc"
#undef ICVKIT_NAMES_CELL_TABLES

constexpr icvkit_encoding rows[] = {
#include "encoding_names.inc"
};
constexpr size_t row_count = std::size(rows);
static_assert(row_count <= sizeof(unsigned long) * 8, "icvkit_detection.valid has a bit per row");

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

constexpr cell_sets build_cell_sets() {
    cell_sets s;
    for (size_t i = 0; i < row_count; ++i) {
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

constexpr cell_sets cells = build_cell_sets();
static_assert(cells.count <= max_cell_sets, "one bit per two-byte candidate");

inline bool all_below_0x80(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

inline bool ascii_block(const unsigned char *p) {
    uint64_t any = 0;
    for (int k = 0; k < 8; ++k) {
        uint64_t w;
        std::memcpy(&w, p + 8 * k, sizeof w);
        any |= w;
    }
    return (any & 0x8080808080808080ull) == 0;
}

// Where the bytes below 0x80 at the start of p end.
size_t ascii_end(const unsigned char *p, size_t len) {
    size_t i = 0;
    while (i + 8 <= len && all_below_0x80(p + i))
        i += 8;
    while (i < len && p[i] < 0x80)
        ++i;
    return i;
}

#if defined(__SSE2__)
// The byte classes of 64 bytes, a bit per byte. Compared as signed bytes,
// 0x80-0xBF are those below -64 and the leads C2-F4 run from -62 to -12.
struct classes64 {
    uint64_t high = 0, cont = 0, lead = 0, lead3 = 0, lead4 = 0;
    uint64_t narrow = 0; // E0, ED, F0, F4: a lead whose second byte has a narrower range

    explicit classes64(const unsigned char *p) {
        auto bits = [](__m128i m, int k) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * k);
        };
        auto set = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            high |= bits(x, k);
            cont |= bits(_mm_cmpgt_epi8(set(-64), x), k);
            const __m128i below_f5 = _mm_cmpgt_epi8(set(0xF5 - 256), x);
            lead |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xC1 - 256)), below_f5), k);
            lead3 |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xDF - 256)), below_f5), k);
            lead4 |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xEF - 256)), below_f5), k);
            narrow |=
                bits(_mm_or_si128(
                         _mm_or_si128(_mm_cmpeq_epi8(x, set(0xE0)), _mm_cmpeq_epi8(x, set(0xED))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, set(0xF0)), _mm_cmpeq_epi8(x, set(0xF4)))),
                     k);
        }
    }
};

// Where whole blocks of 64 bytes stop being plainly valid in the strict
// variable-width form: the start of the block with a fault, or of the
// first that is not whole. The caller reads on from the start of the
// character there, one sequence at a time.
size_t multibyte_unicode_blocks(const unsigned char *p, size_t len) {
    size_t i = 0;
    uint64_t want1 = 0, want2 = 0, want3 = 0; // leads of the block before, by distance
    for (; i + 64 <= len; i += 64) {
        if ((want1 | want2 | want3) == 0 && ascii_block(p + i)) continue;
        const classes64 c(p + i);
        const uint64_t high = c.high, cont = c.cont, lead = c.lead, lead3 = c.lead3,
                       lead4 = c.lead4;
        // Each lead wants one, two or three continuation bytes after it.
        const uint64_t wanted =
            (lead << 1 | want1 >> 63) | (lead3 << 2 | want2 >> 62) | (lead4 << 3 | want3 >> 61);
        uint64_t fault = (wanted ^ cont) | (high & ~cont & ~lead);
        // The leads whose second byte has a narrower range.
        for (uint64_t m = c.narrow; m && !fault; m &= m - 1) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(m));
            if (at + 1 >= len) break;
            const unsigned lead_byte = p[at], second = p[at + 1];
            fault = (lead_byte == 0xE0 && second < 0xA0) || (lead_byte == 0xED && second > 0x9F) ||
                    (lead_byte == 0xF0 && second < 0x90) || (lead_byte == 0xF4 && second > 0x8F);
        }
        if (fault) break;
        want1 = lead;
        want2 = lead3;
        want3 = lead4;
    }
    // Back to the start of the last character before it, which may reach
    // into it: the blocks before hold whole sequences but that one.
    for (size_t k = 0; k < 3 && i > 0 && (p[i - 1] & 0xC0) == 0x80; ++k)
        --i;
    if (i > 0 && p[i - 1] >= 0xC0) --i;
    return i;
}
#endif

// The offset of the first sequence the strict variable-width Unicode form
// does not allow, or len when it reads everything. A sequence cut by the end
// counts as valid unless the bytes are the whole input.
size_t multibyte_unicode_end(const unsigned char *p, size_t len, bool whole) {
#if defined(__SSE2__)
    size_t i = multibyte_unicode_blocks(p, len);
#else
    size_t i = 0;
#endif
    while (i < len) {
        i += ascii_end(p + i, len - i);
        if (i >= len) break;
        unsigned b = p[i];
        size_t n;
        unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0; // overlong below
            if (b == 0xED) hi = 0x9F; // surrogates above
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90; // overlong below
            if (b == 0xF4) hi = 0x8F; // past U+10FFFF above
        } else {
            return i;
        }
        for (size_t k = 1; k < n; ++k) {
            if (i + k >= len) return whole ? i : len;
            unsigned c = p[i + k];
            if (c < (k == 1 ? lo : 0x80u) || c > (k == 1 ? hi : 0xBFu)) return i;
        }
        i += n;
    }
    return len;
}

// Bit k set for each byte from 0x80 among the 64 at p.
inline uint64_t high_bits(const unsigned char *p) {
#if defined(__SSE2__)
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))) << (16 * k);
    }
    return m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        m |= static_cast<uint64_t>(p[k] >> 7) << k;
    return m;
#endif
}

// The lead bytes among 64 whose high bytes are `high`; `first_trails` when
// the first byte is the trail of a lead before them. A low byte always ends
// a cell (it is one by itself or a trail), so the high bytes after it pair
// up from the first: a lead is at an even distance from its run's start.
inline uint64_t lead_bits(uint64_t high, uint64_t first_trails) {
    constexpr uint64_t even = 0x5555555555555555ull;
    const uint64_t h = high & ~first_trails;
    const uint64_t starts = h & ~(h << 1);
    // Adding a run's start bit carries through the run and clears it.
    const uint64_t even_runs = h & ~(h + (starts & even));
    return (even_runs & even) | (h & ~even_runs & ~even);
}

inline unsigned cell_mask(const unsigned char *lead) {
    return cells.cell[((lead[0] - 0x80u) << 8) | lead[1]];
}

// Candidates in `alive` that do not map the cell at offset i stop there.
inline void drop(unsigned &alive, unsigned m, size_t i, size_t *end) {
    if (unsigned dead = alive & ~m) {
        for (unsigned b = 0; b < cells.count; ++b)
            if (dead & (1u << b)) end[b] = i;
        alive &= m;
    }
}

// One pass for every two-byte candidate: each one's end (the offset of the
// first cell it does not map, or len). Korean text changes between ASCII
// and cells every few bytes, so blocks of 64 bytes find their leads with
// bit operations and look the cells up without a branch per byte; only a
// block where some candidate stops is walked again to say where.
void cells_end(const unsigned char *p, size_t len, bool whole, size_t *end) {
    unsigned alive = (1u << cells.count) - 1;
    for (unsigned b = 0; b < cells.count; ++b)
        end[b] = len;
    size_t i = 0;
    uint64_t first_trails = 0;
    // The byte after a block is there for a lead at its end.
    for (; alive && i + 64 < len; i += 64) {
        const uint64_t leads = lead_bits(high_bits(p + i), first_trails);
        first_trails = leads >> 63;
        unsigned all = alive;
        for (uint64_t m = leads; m; m &= m - 1)
            all &= cell_mask(p + i + std::countr_zero(m));
        if (all != alive)
            for (uint64_t m = leads; m; m &= m - 1) {
                size_t at = i + static_cast<size_t>(std::countr_zero(m));
                drop(alive, cell_mask(p + at), at, end);
            }
    }
    if (!alive) return;
    i += first_trails;
    while (alive && i < len) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        unsigned m;
        if (i + 1 < len) {
            m = cell_mask(p + i);
        } else {
            // A lone lead byte at the end of a partial buffer may begin a cell.
            m = whole ? 0 : cells.lead[p[i] - 0x80u];
        }
        drop(alive, m, i, end);
        i += 2;
    }
}

size_t row_of(const icvkit_encoding *e) {
    return static_cast<size_t>(e - rows);
}

const icvkit_encoding *row_named(const char *name) {
    if (!name) return nullptr;
    const icvkit_encoding *e = icvkit_find_encoding(name);
    return e && e >= rows && e < rows + row_count ? e : nullptr;
}

// The candidates with a rule, in the order the rules are tried: the
// variable-width Unicode form first (text valid in it is seldom valid by
// chance), then the two-byte encodings in the table's order.
size_t rule_order(size_t *order) {
    size_t n = 0;
    for (unsigned rule : {ICVKIT_RULE_MULTIBYTE_UNICODE, ICVKIT_RULE_CELLS})
        for (size_t i = 0; i < row_count; ++i)
            if (detects(rows[i], rule)) order[n++] = i;
    return n;
}

// Each candidate's end on the bytes, by row (row_count for the others).
void rule_ends(const unsigned char *p, size_t len, bool whole, size_t *end) {
    size_t cell_end[max_cell_sets];
    cells_end(p, len, whole, cell_end);
    for (size_t i = 0; i < row_count; ++i)
        end[i] = detects(rows[i], ICVKIT_RULE_MULTIBYTE_UNICODE)
                     ? multibyte_unicode_end(p, len, whole)
                     : 0;
    for (unsigned b = 0; b < cells.count; ++b)
        end[cells.row[b]] = cell_end[b];
}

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

// The character itself for a message, in the variable-width form terminals
// read; nothing for controls and private use, which show nothing useful.
std::string shown_char(unsigned cp) {
    std::string s;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xE000 && cp <= 0xF8FF) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0xFFFF)
        return s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return " '" + s + "'";
}

[[gnu::format(printf, 2, 3)]] void say(icvkit_detection &d, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(d.reason, sizeof d.reason, fmt, ap);
    va_end(ap);
}

} // namespace

std::span<const icvkit_encoding> icvkit_host::table() {
    return rows;
}

extern "C" {

ICVKIT_HOST_API int icvkit_detect(const void *buf, size_t len, int whole, icvkit_detection *out) {
    if (!out || (!buf && len)) {
        errno = EINVAL;
        return -1;
    }
    icvkit_detection &d = *out;
    d = icvkit_detection{};
    const auto *p = static_cast<const unsigned char *>(buf ? buf : "");

    // The longest mark that begins the text decides.
    const icvkit_encoding *marked = nullptr;
    for (const icvkit_encoding &e : rows) {
        if (!(e.roles & ICVKIT_ROLE_DETECT) || !e.mark) continue;
        const size_t n = e.mark_len;
        if (n <= len && std::memcmp(p, e.mark, n) == 0 && (!marked || n > marked->mark_len))
            marked = &e;
    }
    if (marked) {
        d.by = ICVKIT_BY_MARK;
        d.encoding = marked;
        d.valid = 1ul << row_of(marked);
        say(d, "it begins with the byte-order mark of %s", marked->name);
        return 0;
    }

    size_t order[row_count];
    size_t candidates = rule_order(order);
    size_t first_high = ascii_end(p, len);
    if (first_high == len) {
        d.by = ICVKIT_BY_ASCII;
        for (size_t k = 0; k < candidates; ++k)
            d.valid |= 1ul << order[k];
        say(d, "all %zu bytes are below 0x80", len);
        return 0;
    }

    size_t end[row_count];
    rule_ends(p, len, whole != 0, end);
    for (size_t k = 0; k < candidates; ++k)
        if (end[order[k]] == len) d.valid |= 1ul << order[k];

    for (size_t k = 0; k < candidates; ++k) {
        const icvkit_encoding &e = rows[order[k]];
        if (end[order[k]] != len) continue;
        d.by = ICVKIT_BY_RULE;
        d.encoding = &e;
        const icvkit_encoding *wider = row_named(e.read_as);
        if (wider && (d.valid & (1ul << row_of(wider)))) d.also = wider;
        // Name the candidate tried before it that got furthest.
        const icvkit_encoding *before = nullptr;
        for (size_t j = 0; j < k; ++j)
            if (!before || end[order[j]] > end[row_of(before)]) before = &rows[order[j]];
        std::string tail = before ? "; not " + std::string(before->name) + " (stops at offset " +
                                        std::to_string(end[row_of(before)]) + ")"
                                  : "";
        if (e.rule == ICVKIT_RULE_CELLS && d.also)
            say(d, "every two-byte cell is one %s maps, and %s reads them the same%s", e.name,
                d.also->name, tail.c_str());
        else if (e.rule == ICVKIT_RULE_CELLS && wider)
            say(d,
                "every two-byte cell is one %s maps; %s does not read it all (stops at offset "
                "%zu)%s",
                e.name, wider->name, end[row_of(wider)], tail.c_str());
        else if (e.rule == ICVKIT_RULE_CELLS)
            say(d, "every two-byte cell is one %s maps%s", e.name, tail.c_str());
        else
            say(d, "valid %s from the first byte above 0x7F (offset %zu)%s%s", e.name, first_high,
                whole ? "" : ", a character cut at the end counted", tail.c_str());
        return 0;
    }

    d.by = ICVKIT_BY_NOTHING;
    for (size_t k = 0; k < candidates; ++k)
        if (!d.furthest || end[order[k]] > d.offset) {
            d.furthest = &rows[order[k]];
            d.offset = end[order[k]];
        }
    if (d.furthest)
        say(d, "no candidate reads it all: %s got furthest, to the byte 0x%02X at offset %zu",
            d.furthest->name, p[d.offset], d.offset);
    else
        say(d, "no candidate to try");
    return 0;
}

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

    std::string lines;
    int count = 0;
    size_t order[row_count];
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
                              "the two bytes there, %02X %02X, are U+%04X%s in %s: try -f %s\n",
                              code >> 8, code & 0xFF, cp, shown_char(cp).c_str(), e.name, e.name);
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

} // extern "C"
