// The copies between the two-byte Korean encodings and of each into itself
// (the stops and ASCII words as in same_copy.h): a cell is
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

// The lead bytes of the target's user-defined cells, as bits, so that a
// block tests eight cells at once and a cell with any other lead needs no
// look at the ranges.
struct user_leads {
    uint64_t bits[4] = {0, 0, 0, 0};
    explicit user_leads(const iconv_state *st) {
        if (icv_pair_user_cells.enc != st->to_enc) return;
        for (const auto &r : icv_pair_user_cells.ranges) {
            if (r[1] == 0) break;
            for (unsigned lead = r[0] >> 8; lead <= r[1] >> 8 && lead < 0x100; lead++)
                bits[lead >> 6] |= 1ull << (lead & 63);
        }
    }
    bool has(unsigned lead) const { return (bits[lead >> 6] >> (lead & 63)) & 1; }
};

// Whether the cell at p (two bytes there, a lead from 0x80) is copied.
template <class From, class To>
inline bool copies(const iconv_state *st, const user_leads &user, const unsigned char *p) {
    const unsigned v = cell_value<From>(p[0], p[1]);
    if (v == 0 || cell_value<To>(p[0], p[1]) != v) return false;
    return !user.has(p[0]) || korean_cell<From, To>::length(st, p, 2) != 0;
}

// Eight two-byte cells in a row at c.in (16 bytes there and room for 16)
// that both indexes give the same value, none with a lead of a user-defined
// cell: copied whole. False, and nothing done, otherwise.
template <class From, class To> inline bool copy8(cursor &c, const user_leads &user) {
    const unsigned char *const p = c.in;
    bool all = true;
    for (int i = 0; i < 8; i++)
        all &= p[2 * i] >= 0x80 && !user.has(p[2 * i]);
    if (!all) return false;
    for (int i = 0; i < 8; i++) {
        const unsigned v = cell_value<From>(p[2 * i], p[2 * i + 1]);
        all &= v != 0 && cell_value<To>(p[2 * i], p[2 * i + 1]) == v;
    }
    if (!all) return false;
    memcpy(c.out, p, 16);
    c.advance(16, 16);
    return true;
}

// The copies between the two-byte Korean encodings: ASCII eight bytes at a
// time where no ASCII character stops the call, eight cells at a time, and
// up to eight characters one at a time after a block that did not go.
template <class From, class To>
void copy_korean(const iconv_state *st, const unsigned char **in, size_t *inleft,
                 unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    if (!make_stops(st, s)) return;
    const user_leads user(st);
    cursor c{*in, *inleft, *out, *outleft};
    const bool words = !s.any();
    for (;;) {
        if (words) {
            ascii_words(c);
        }
        while (c.inleft >= 16 && c.outleft >= 16 && copy8<From, To>(c, user)) {
        }
        int i = 0;
        for (; i < 8 && c.inleft > 0 && c.outleft > 0; i++) {
            const unsigned b0 = c.in[0];
            if (b0 < 0x80) {
                if (s.hit(b0)) break;
                c.out[0] = (unsigned char)b0;
                c.advance(1, 1);
                continue;
            }
            if (c.inleft < 2 || c.outleft < 2 || !copies<From, To>(st, user, c.in)) break;
            memcpy(c.out, c.in, 2);
            c.advance(2, 2);
        }
        if (i < 8) break;
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace fastlane

// The kernel pair <from>_<to> over copy_korean<From, To>.
#define ICV_KOREAN_COPY_KERNEL(from, to, From, To)                                                 \
    ICV_FAST_IMPLEMENTATION(from##_##to##_copy, (fastlane::copy_korean<From, To>),                 \
                            (fastlane::copy_korean<From, To>))                                     \
    ICV_FAST_PAIR(from##_##to, from##_##to##_copy)

#endif
