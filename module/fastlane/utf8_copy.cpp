// The bulk kernel of UTF-8 into itself, icv_fast_utf8_utf8: the checking
// copy's valid characters copied as they are, which is what reading each
// with the UTF-8 reader (U+FEFF kept, as in that module) and writing it back
// gives. ASCII goes eight bytes at a time where no ASCII character stops the
// call; every other sequence is checked as strictly as the reader checks it
// (no overlong form, no surrogate, nothing above U+10FFFF) and the kernel
// stops before one that is illegal or cut by the end of the input. Plain
// C++ in both variants: a word of ASCII needs no vector instructions.
#include <stdint.h>
#include <string.h>

#include "fastlane/kernel_common.h"

namespace {

// The length of the valid UTF-8 character at p, 0 when there is none or
// the input ends within it (the loop then says which).
inline size_t valid_length(const unsigned char *p, size_t left) {
    const unsigned lead = p[0];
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
    if (left < n) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

void copy_utf8(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
               size_t *outleft) {
    fastlane::stops<unsigned> s;
    if (!fastlane::make_stops(st, s)) return;
    fastlane::cursor c{*in, *inleft, *out, *outleft};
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
        } else if ((n = valid_length(c.in, c.inleft)) == 0) {
            break;
        }
        if (n > c.outleft) break;
        memcpy(c.out, c.in, n);
        c.advance(n, n);
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace

ICV_FAST_IMPLEMENTATION(utf8_copy, copy_utf8, copy_utf8)
ICV_FAST_PAIR(utf8_utf8, utf8_copy)
