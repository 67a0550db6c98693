// Detection's reading of seven-bit text with shift bytes: ESC $ ) C
// designates the cells, SO shifts to them (pairs of bytes 0x21-0x7E, each
// with 0x80 added a cell of the row's table or user-defined rows), SI or a
// line's end back to ASCII. Such text is rare and ends at its first byte from
// 0x80, so a byte at a time is enough.

#include "internal.h"

#include <algorithm>

namespace icvkit_host {
namespace {

constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;
constexpr unsigned char designator[] = {ESC, '$', ')', 'C'};

bool maps_cell(const icvkit_encoding &e, unsigned code) {
    const unsigned int(*first)[2] = e.cells;
    const unsigned int(*last)[2] = e.cells + e.ncells;
    auto at = std::lower_bound(first, last, code,
                               [](const unsigned int(&c)[2], unsigned v) { return c[0] < v; });
    if (at != last && (*at)[0] == code) return true;
    for (const unsigned int(*r)[2] = e.user_cells; r && (*r)[0]; ++r)
        if (code >= (*r)[0] && code <= (*r)[1]) return true;
    return false;
}

bool pair_byte(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}

} // namespace

shifted_scan::shifted_scan() {
    for (const icvkit_encoding &e : table())
        if (detects(e, ICVKIT_RULE_SHIFTED_CELLS)) {
            row = &e;
            break;
        }
}

void shifted_scan::feed(const unsigned char *p, size_t len, uint64_t base) {
    if (!row) return;
    for (size_t i = 0; i < len && stop == UINT64_MAX; ++i) {
        const unsigned char b = p[i];
        const uint64_t at = base + i;
        if (pending_len > 0 && pending[0] == ESC) {
            if (b != designator[pending_len]) {
                stop = pending_at;
                stop_byte = ESC;
            } else if (++pending_len == sizeof designator) {
                pending_len = 0;
                designated = true;
            }
            continue;
        }
        if (pending_len > 0) {
            const unsigned code = (pending[0] | 0x80u) << 8 | (b | 0x80u);
            if (!pair_byte(b) || !maps_cell(*row, code)) {
                stop = pending_at;
                stop_byte = pending[0];
            }
            pending_len = 0;
            continue;
        }
        bool bad = b >= 0x80;
        if (b == ESC || (shifted && pair_byte(b))) {
            pending[0] = b;
            pending_len = 1;
            pending_at = at;
        } else if (b == SO) {
            bad = !designated;
            shifted = true;
        } else if (b == SI || b == '\n' || b == '\r') {
            shifted = false;
        } else if (shifted) {
            bad = true; // the other controls, space and DEL
        }
        if (bad) {
            stop = at;
            stop_byte = b;
        }
    }
}

} // namespace icvkit_host
