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

// The length of the valid UTF-8 character at p (left > 0 bytes there) as
// strictly as the reader takes it (no overlong form, no surrogate, nothing
// above U+10FFFF), 0 when there is none or the input ends within it.
inline size_t utf8_length(const unsigned char *p, size_t left) {
    const unsigned lead = p[0];
    if (lead < 0x80) return 1;
    size_t n;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

// ASCII eight bytes at a time, for a call that no ASCII character stops.
inline void ascii_words(cursor &c) {
    while (c.inleft >= 8 && c.outleft >= 8) {
        uint64_t w;
        memcpy(&w, c.in, 8);
        if (w & 0x8080808080808080ull) break;
        memcpy(c.out, &w, 8);
        c.advance(8, 8);
    }
}

template <class Char>
void copy_same(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
               size_t *outleft) {
    stops<unsigned> s;
    if (!make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const bool words = !s.any();
    while (c.inleft > 0 && c.outleft > 0) {
        if (words) {
            ascii_words(c);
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
