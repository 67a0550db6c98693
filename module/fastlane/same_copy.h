// The bulk kernels of an encoding into itself (a checking copy): the
// characters that reading and writing back leave as they are, copied as
// they are. ASCII goes eight bytes at a time where no ASCII character stops
// the call; every other character is checked by the encoding's own rule
// (Char::length: its length, 0 for one the loop must see: illegal, cut by
// the end of the input, or one whose writing the engine counts). Plain C++
// in both variants: a word of ASCII needs no vector instructions.
#ifndef ICVKIT_FASTLANE_SAME_COPY_H
#define ICVKIT_FASTLANE_SAME_COPY_H

#include <stdint.h>
#include <string.h>

#include "fastlane/kernel_common.h"

namespace fastlane {

template <class Char>
void copy_same(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
               size_t *outleft) {
    stops<unsigned> s;
    if (!make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const bool words = !s.any();
    while (c.inleft > 0 && c.outleft > 0) {
        if (words) {
            while (c.inleft >= 8 && c.outleft >= 8) {
                uint64_t w;
                memcpy(&w, c.in, 8);
                if (w & 0x8080808080808080ull) break;
                memcpy(c.out, &w, 8);
                c.advance(8, 8);
            }
            if (c.inleft == 0 || c.outleft == 0) break;
        }
        size_t n = 1;
        if (c.in[0] < 0x80) {
            if (s.hit(c.in[0])) break;
        } else if ((n = Char::length(st, c.in, c.inleft)) == 0) {
            break;
        }
        if (n > c.outleft) break;
        memcpy(c.out, c.in, n);
        c.advance(n, n);
    }
    c.finish(in, inleft, out, outleft);
}

// A two-byte Korean encoding over its direct index (D as the decoders of
// korean_to_unicode.h describe it): a cell with a value, outside the
// target's user-defined cells, whose writing the engine counts.
template <class D> struct korean_cell {
    static size_t length(const iconv_state *st, const unsigned char *p, size_t left) {
        if (left < 2) return 0;
        const unsigned l = p[0] - D::LEAD_FIRST, t = p[1] - D::TRAIL_FIRST;
        if (l >= D::LEADS || t >= D::TRAILS || D::index()[l * D::TRAILS + t] == 0) return 0;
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

// The kernel pair <key>_<key> over copy_same<Char>.
#define ICV_SAME_COPY_KERNEL(key, Char)                                                            \
    ICV_FAST_IMPLEMENTATION(key##_copy, fastlane::copy_same<Char>, fastlane::copy_same<Char>)      \
    ICV_FAST_PAIR(key##_##key, key##_copy)

#endif
