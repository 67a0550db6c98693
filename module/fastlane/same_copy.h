// The bulk kernels that copy characters as they are: those of an encoding
// into itself (a checking copy), and those of two encodings that write the
// same character with the same bytes. ASCII goes eight bytes at a time where no ASCII character
// stops the call; every other character is checked by the encoding's own rule (Char::length: its
// length, 0 for one the loop must see: illegal, cut by the end of the input, or one whose writing
// the engine counts). Plain C++ in both variants: a word of ASCII needs no vector instructions.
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

} // namespace fastlane

// The kernel pair <from>_<to> over copy_same<Char>.
#define ICV_COPY_KERNEL(from, to, Char)                                                            \
    ICV_FAST_IMPLEMENTATION(from##_##to##_copy, fastlane::copy_same<Char>,                         \
                            fastlane::copy_same<Char>)                                             \
    ICV_FAST_PAIR(from##_##to, from##_##to##_copy)

#endif
