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
#include <new>
#include <algorithm>

namespace icvkit_host {
namespace {

size_t row_of(const icvkit_encoding *e) {
    return static_cast<size_t>(e - table().data());
}

[[gnu::format(printf, 2, 3)]] void say(icvkit_detection &d, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(d.reason, sizeof d.reason, fmt, ap);
    va_end(ap);
}

constexpr uint64_t reads_all = UINT64_MAX;

// The length of the sequence a valid lead of the variable-width form begins.
size_t sequence_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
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

// Each rule's progress over the bytes fed so far. A character cut by the end
// of a piece waits in `carry` (the variable-width form) or `lead` (a
// two-byte cell) for the next piece, so that each rule sees the bytes as one
// run, whatever the pieces.
struct icvkit_detector {
    uint64_t fed = 0;
    unsigned char head[max_mark_len] = {}; // the input's start, for the marks
    uint64_t first_high = reads_all;       // offset of the first byte from 0x80

    // The variable-width form: where it stopped and the byte there.
    uint64_t unicode_stop = reads_all;
    unsigned char unicode_byte = 0;
    unsigned char carry[4] = {};
    size_t carry_len = 0;
    uint64_t carry_at = 0;

    // The two-byte candidates, by bit of table_cells.
    unsigned alive = (1u << table_cells.count) - 1;
    uint64_t cell_stop[max_cell_sets] = {};
    unsigned char cell_byte[max_cell_sets] = {};
    bool lead_left = false;
    unsigned char lead = 0;
    uint64_t lead_at = 0;

    // Seven-bit text with shift bytes.
    shifted_scan shifted;

    void feed(const unsigned char *p, size_t len) {
        if (fed < max_mark_len)
            std::memcpy(head + fed, p, std::min<uint64_t>(len, max_mark_len - fed));
        if (first_high == reads_all) {
            size_t a = ascii_end(p, len);
            if (a < len) first_high = fed + a;
        }
        feed_unicode(p, len);
        feed_cells(p, len);
        shifted.feed(p, len, fed);
        fed += len;
    }

    void unicode_stops(uint64_t at, unsigned char byte) {
        unicode_stop = at;
        unicode_byte = byte;
    }

    void feed_unicode(const unsigned char *p, size_t len) {
        if (unicode_stop != reads_all || len == 0) return;
        size_t i = 0;
        if (carry_len) {
            // The character the last piece cut, with what this one adds.
            const size_t need = sequence_length(carry[0]);
            const size_t k = std::min(len, need - carry_len);
            unsigned char seq[4];
            std::memcpy(seq, carry, carry_len);
            std::memcpy(seq + carry_len, p, k);
            const size_t have = carry_len + k;
            if (multibyte_unicode_end(seq, have, have == need) != have)
                return unicode_stops(carry_at, carry[0]);
            if (have < need) {
                std::memcpy(carry, seq, have);
                carry_len = have;
                return;
            }
            carry_len = 0;
            i = k;
        }
        const unsigned char *q = p + i;
        const size_t m = len - i;
        const size_t e = multibyte_unicode_end(q, m, false);
        if (e < m) return unicode_stops(fed + i + e, q[e]);
        // A character cut by the end: back over its continuation bytes to
        // its lead.
        size_t j = m;
        for (size_t k = 0; k < 3 && j > 0 && (q[j - 1] & 0xC0) == 0x80; ++k)
            --j;
        if (j > 0 && q[j - 1] >= 0xC0 && j - 1 + sequence_length(q[j - 1]) > m) {
            carry_len = m - (j - 1);
            std::memcpy(carry, q + j - 1, carry_len);
            carry_at = fed + i + j - 1;
        }
    }

    // The candidates that drop out of `alive` between `before` and now
    // stopped at their end[] within the bytes at p, fed + at.
    void cells_stop(unsigned before, const size_t *end, const unsigned char *p, uint64_t at) {
        for (unsigned b = 0; b < table_cells.count; ++b)
            if ((before & ~alive) & (1u << b)) {
                cell_stop[b] = at + end[b];
                cell_byte[b] = p[end[b]];
            }
    }

    void feed_cells(const unsigned char *p, size_t len) {
        if (!alive || len == 0) return;
        size_t i = 0;
        size_t end[max_cell_sets] = {};
        if (lead_left) {
            lead_left = false;
            const unsigned char cell[2] = {lead, p[0]};
            unsigned before = alive;
            alive &= table_cells.cell[((cell[0] - 0x80u) << 8) | cell[1]];
            cells_stop(before, end, &lead, lead_at);
            i = 1;
        }
        unsigned before = alive;
        if (alive && cells_scan(p + i, len - i, lone_lead::left, alive, end)) {
            lead_left = true;
            lead = p[len - 1];
            lead_at = fed + len - 1;
        }
        cells_stop(before, end, p + i, fed + i);
    }

    // Each row's stop, with the end of the input judged: `whole`, a cut
    // character is illegal; otherwise a lone lead counts when some cell
    // begins with it.
    void stops(bool whole, uint64_t *stop, unsigned char *byte) const {
        const std::span<const icvkit_encoding> rows = table();
        uint64_t u = unicode_stop;
        unsigned char ub = unicode_byte;
        if (u == reads_all && carry_len && whole) {
            u = carry_at;
            ub = carry[0];
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            stop[r] = detects(rows[r], ICVKIT_RULE_MULTIBYTE_UNICODE) ? u : 0;
            byte[r] = ub;
        }
        unsigned left = alive;
        if (lead_left) left &= whole ? 0 : table_cells.lead[lead - 0x80u];
        for (unsigned b = 0; b < table_cells.count; ++b) {
            const size_t r = table_cells.row[b];
            const bool dropped_here = (alive & ~left) & (1u << b);
            stop[r] = dropped_here ? lead_at : (alive & (1u << b)) ? reads_all : cell_stop[b];
            byte[r] = dropped_here ? lead : cell_byte[b];
        }
        if (shifted.row) {
            const size_t r = row_of(shifted.row);
            stop[r] = shifted.end_stop(whole);
            byte[r] = whole && shifted.pending_len ? shifted.pending[0] : shifted.stop_byte;
        }
    }

    void result(bool whole, icvkit_detection &d) const;
};

void icvkit_detector::result(bool whole, icvkit_detection &d) const {
    d = icvkit_detection{};
    const std::span<const icvkit_encoding> rows = table();
    const size_t len = static_cast<size_t>(fed);

    // The longest mark that begins the text decides.
    if (const icvkit_encoding *marked =
            longest_mark(rows, head, std::min<uint64_t>(fed, max_mark_len))) {
        d.by = ICVKIT_BY_MARK;
        d.encoding = marked;
        d.valid = 1ul << row_of(marked);
        say(d, "it begins with the byte-order mark of %s", marked->name);
        return;
    }

    // Seven-bit text that holds the designator and reads whole is that
    // encoding's before it is ASCII.
    if (shifted.row && shifted.designated && shifted.end_stop(whole) == reads_all) {
        d.by = ICVKIT_BY_RULE;
        d.encoding = shifted.row;
        d.valid = 1ul << row_of(shifted.row);
        say(d, "seven-bit text with the designator ESC $ ) C, and its shift bytes and cells read "
               "whole");
        return;
    }

    size_t order[max_rows];
    size_t candidates = rule_order(order);
    if (first_high == reads_all) {
        d.by = ICVKIT_BY_ASCII;
        for (size_t k = 0; k < candidates; ++k)
            d.valid |= 1ul << order[k];
        say(d, "all %zu bytes are below 0x80", len);
        return;
    }

    uint64_t stop[max_rows];
    unsigned char byte[max_rows];
    stops(whole, stop, byte);
    size_t end[max_rows];
    for (size_t r = 0; r < rows.size(); ++r)
        end[r] = stop[r] == reads_all ? len : static_cast<size_t>(stop[r]);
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
            say(d, "valid %s from the first byte above 0x7F (offset %zu)%s%s", e.name,
                static_cast<size_t>(first_high),
                whole ? "" : ", a character cut at the end counted", tail.c_str());
        return;
    }

    d.by = ICVKIT_BY_NOTHING;
    unsigned char at = 0;
    for (size_t k = 0; k < candidates; ++k)
        if (!d.furthest || end[order[k]] > d.offset) {
            d.furthest = &rows[order[k]];
            d.offset = end[order[k]];
            at = byte[order[k]];
        }
    if (d.furthest)
        say(d, "no candidate reads it all: %s got furthest, to the byte 0x%02X at offset %zu",
            d.furthest->name, at, d.offset);
    else
        say(d, "no candidate to try");
}

extern "C" {

ICVKIT_HOST_API int icvkit_detect(const void *buf, size_t len, int whole, icvkit_detection *out) {
    if (!out || (!buf && len)) {
        errno = EINVAL;
        return -1;
    }
    icvkit_detector det;
    det.feed(static_cast<const unsigned char *>(buf ? buf : ""), len);
    det.result(whole != 0, *out);
    return 0;
}

ICVKIT_HOST_API icvkit_detector *icvkit_detector_new(void) {
    icvkit_detector *det = new (std::nothrow) icvkit_detector;
    if (!det) errno = ENOMEM;
    return det;
}

ICVKIT_HOST_API int icvkit_detector_feed(icvkit_detector *det, const void *buf, size_t len) {
    if (!det || (!buf && len)) {
        errno = EINVAL;
        return -1;
    }
    if (len) det->feed(static_cast<const unsigned char *>(buf), len);
    return 0;
}

ICVKIT_HOST_API int icvkit_detector_result(const icvkit_detector *det, int whole,
                                           icvkit_detection *out) {
    if (!det || !out) {
        errno = EINVAL;
        return -1;
    }
    det->result(whole != 0, *out);
    return 0;
}

ICVKIT_HOST_API uint64_t icvkit_detector_stop(const icvkit_detector *det, size_t index) {
    if (!det || index >= table().size()) return 0;
    uint64_t stop[max_rows];
    unsigned char byte[max_rows];
    det->stops(false, stop, byte);
    return stop[index];
}

ICVKIT_HOST_API uint64_t icvkit_detector_size(const icvkit_detector *det) {
    return det ? det->fed : 0;
}

ICVKIT_HOST_API void icvkit_detector_free(icvkit_detector *det) {
    delete det;
}

} // extern "C"
