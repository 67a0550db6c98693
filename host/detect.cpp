// Detection: which of the table's candidates a text is, from its bytes alone.
// No module is loaded: the rules are the table's (a byte-order mark, the
// variable-width Unicode form, two-byte cells from the modules' generated
// tables), the data comes from its rows. The passes that test the rules are
// detect_multibyte.cpp and detect_cells.cpp; hint.cpp says what else a text
// that stopped a conversion may be.

#include "internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace icvkit_host {
namespace {

size_t row_of(const icvkit_encoding *e) {
    return static_cast<size_t>(e - table().data());
}

// Each candidate's end on the bytes, by row (0 for the others).
void rule_ends(const unsigned char *p, size_t len, bool whole, size_t *end) {
    size_t cell_end[max_cell_sets];
    cells_end(p, len, whole, cell_end);
    const std::span<const icvkit_encoding> rows = table();
    for (size_t i = 0; i < rows.size(); ++i)
        end[i] = detects(rows[i], ICVKIT_RULE_MULTIBYTE_UNICODE)
                     ? multibyte_unicode_end(p, len, whole)
                     : 0;
    for (unsigned b = 0; b < table_cells.count; ++b)
        end[table_cells.row[b]] = cell_end[b];
}

[[gnu::format(printf, 2, 3)]] void say(icvkit_detection &d, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(d.reason, sizeof d.reason, fmt, ap);
    va_end(ap);
}

} // namespace

const icvkit_encoding *row_named(const char *name) {
    if (!name) return nullptr;
    const std::span<const icvkit_encoding> rows = table();
    const icvkit_encoding *e = icvkit_find_encoding(name);
    return e && e >= rows.data() && e < rows.data() + rows.size() ? e : nullptr;
}

// The variable-width Unicode form first (text valid in it is seldom valid by
// chance), then the two-byte encodings in the table's order.
size_t rule_order(size_t *order) {
    const std::span<const icvkit_encoding> rows = table();
    size_t n = 0;
    for (unsigned rule : {ICVKIT_RULE_MULTIBYTE_UNICODE, ICVKIT_RULE_CELLS})
        for (size_t i = 0; i < rows.size(); ++i)
            if (detects(rows[i], rule)) order[n++] = i;
    return n;
}

} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API int icvkit_detect(const void *buf, size_t len, int whole, icvkit_detection *out) {
    if (!out || (!buf && len)) {
        errno = EINVAL;
        return -1;
    }
    icvkit_detection &d = *out;
    d = icvkit_detection{};
    const auto *p = static_cast<const unsigned char *>(buf ? buf : "");
    const std::span<const icvkit_encoding> rows = table();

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

    size_t order[max_rows];
    size_t candidates = rule_order(order);
    size_t first_high = ascii_end(p, len);
    if (first_high == len) {
        d.by = ICVKIT_BY_ASCII;
        for (size_t k = 0; k < candidates; ++k)
            d.valid |= 1ul << order[k];
        say(d, "all %zu bytes are below 0x80", len);
        return 0;
    }

    size_t end[max_rows];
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

} // extern "C"
