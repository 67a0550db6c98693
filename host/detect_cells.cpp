// Detection's pass over two-byte cells: every two-byte candidate of the
// names table tested at once against the cell bitmaps built with it.

#include "internal.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace icvkit_host {
namespace {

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
    return table_cells.cell[((lead[0] - 0x80u) << 8) | lead[1]];
}

// Candidates in `alive` that do not map the cell at offset i stop there.
inline void drop(unsigned &alive, unsigned m, size_t i, size_t *end) {
    if (unsigned dead = alive & ~m) {
        for (unsigned b = 0; b < table_cells.count; ++b)
            if (dead & (1u << b)) end[b] = i;
        alive &= m;
    }
}

} // namespace

// Korean text changes between ASCII
// and cells every few bytes, so blocks of 64 bytes find their leads with
// bit operations and look the cells up without a branch per byte; only a
// block where some candidate stops is walked again to say where.
bool cells_scan(const unsigned char *p, size_t len, lone_lead last, unsigned &alive, size_t *end) {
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
    if (!alive) return false;
    i += first_trails;
    while (alive && i < len) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 == len) {
            if (last == lone_lead::left) return true;
            // A lone lead byte at the end of a partial buffer may begin a cell.
            drop(alive, last == lone_lead::illegal ? 0 : table_cells.lead[p[i] - 0x80u], i, end);
            break;
        }
        drop(alive, cell_mask(p + i), i, end);
        i += 2;
    }
    return false;
}

void cells_end(const unsigned char *p, size_t len, bool whole, size_t *end) {
    unsigned alive = (1u << table_cells.count) - 1;
    for (unsigned b = 0; b < table_cells.count; ++b)
        end[b] = len;
    cells_scan(p, len, whole ? lone_lead::illegal : lone_lead::may_begin_a_cell, alive, end);
}

} // namespace icvkit_host
