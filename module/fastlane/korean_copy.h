// The copies between the two-byte Korean encodings (same_copy.h): a cell is
// copied when the source's direct index gives it a value and the target's
// gives the same code that value (so the target writes it with the same
// bytes), and it is none of the target's user-defined cells, whose writing
// the engine counts. Everything else (a cell only one of them has, a cell
// the other has at another code, an illegal or cut one) is left to the loop.
#ifndef ICVKIT_FASTLANE_KOREAN_COPY_H
#define ICVKIT_FASTLANE_KOREAN_COPY_H

#include "encodings/cp949_index.h"
#include "encodings/euckr_index.h"
#include "encodings/johab_index.h"
#include "fastlane/same_copy.h"

namespace fastlane {

struct euckr_cells {
    static constexpr unsigned LEAD_FIRST = EUCKR_INDEX_FIRST, LEADS = EUCKR_INDEX_SIDE;
    static constexpr unsigned TRAIL_FIRST = EUCKR_INDEX_FIRST, TRAILS = EUCKR_INDEX_SIDE;
    static const unsigned short *index() { return euckr_dbcs_index.v; }
};

struct cp949_cells {
    static constexpr unsigned LEAD_FIRST = CP949_INDEX_LEAD_FIRST, LEADS = CP949_INDEX_LEADS;
    static constexpr unsigned TRAIL_FIRST = CP949_INDEX_TRAIL_FIRST, TRAILS = CP949_INDEX_TRAILS;
    static const unsigned short *index() { return cp949_dbcs_index.v; }
};

struct johab_cells {
    static constexpr unsigned LEAD_FIRST = JOHAB_INDEX_LEAD_FIRST, LEADS = JOHAB_INDEX_LEADS;
    static constexpr unsigned TRAIL_FIRST = JOHAB_INDEX_TRAIL_FIRST, TRAILS = JOHAB_INDEX_TRAILS;
    static const unsigned short *index() { return johab_dbcs_index.v; }
};

// The value of the cell b0 b1 in D's index, 0 for none.
template <class D> inline unsigned cell_value(unsigned b0, unsigned b1) {
    const unsigned l = b0 - D::LEAD_FIRST, t = b1 - D::TRAIL_FIRST;
    return (l < D::LEADS && t < D::TRAILS) ? D::index()[l * D::TRAILS + t] : 0u;
}

template <class From, class To> struct korean_cell {
    static size_t length(const iconv_state *st, const unsigned char *p, size_t left) {
        if (left < 2) return 0;
        const unsigned v = cell_value<From>(p[0], p[1]);
        if (v == 0 || cell_value<To>(p[0], p[1]) != v) return 0;
        if (icv_pair_user_cells.enc == st->to_enc) {
            const unsigned code = (unsigned)(p[0] << 8) | p[1];
            for (const auto &r : icv_pair_user_cells.ranges) {
                if (r[1] == 0) break;
                if (code >= r[0] && code <= r[1]) return 0;
            }
        }
        return 2;
    }
};

} // namespace fastlane

#endif
