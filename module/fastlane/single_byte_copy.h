// Bulk kernels between two single-byte encodings (see
// generic_iconv/fast_kernel.h), one object per pair (latin1_to_cp1252.cpp
// and the others): ASCII in blocks of sixteen bytes (any byte, from an
// encoding into itself), every other byte
// through the source's map to its code point and the target's map back to a
// byte. It stops before NUL in string mode, the first character of a
// restoring sequence when its flag is set, and a byte whose character the
// target lacks, for the per-character loop.
#ifndef ICVKIT_FASTLANE_SINGLE_BYTE_COPY_H
#define ICVKIT_FASTLANE_SINGLE_BYTE_COPY_H

#include "encodings/single_byte_common.h"
#include "fastlane/kernel_common.h"

namespace sb2sb {

using fastlane::cursor;
using stops = fastlane::stops<unsigned char>;

// Sixteen bytes of ASCII that are no stop, copied, while the input and the
// room hold them; byte-wide lanes of the stops for the test.
struct ascii_blocks {
    __m128i p0, p1, p2;
    explicit ascii_blocks(const stops &s)
        : p0(_mm_set1_epi8((char)s.nul)), p1(_mm_set1_epi8((char)s.illegal)),
          p2(_mm_set1_epi8((char)s.nonid)) {}
    // False, and nothing done, unless a whole block went. AnyByte: bytes
    // from 0x80 go too (an encoding into itself writes every byte as it
    // reads it).
    template <bool AnyByte = false> bool one(cursor &c) const {
        if (c.inleft < 16 || c.outleft < 16) return false;
        const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
        const int bad =
            (AnyByte ? 0 : _mm_movemask_epi8(v)) |
            _mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, p0), _mm_cmpeq_epi8(v, p1)), _mm_cmpeq_epi8(v, p2)));
        if (bad != 0) return false;
        _mm_storeu_si128((__m128i *)c.out, v);
        c.advance(16, 16);
        return true;
    }
};

// Same: the pair is an encoding into itself (given, not compared: the
// maps' addresses are no constant expression in every build).
template <const single_byte_map &From, const single_byte_map &To, bool Same>
void run(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
         size_t *outleft) {
    stops s;
    if (!fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const ascii_blocks blocks(s);
    for (;;) {
        if (blocks.one<Same>(c)) continue;
        // Sixteen bytes (or what is left) one at a time.
        const size_t n = c.inleft < 16 ? c.inleft : 16;
        for (size_t i = 0; i < n; i++) {
            if (c.outleft == 0) return c.finish(in, inleft, out, outleft);
            const unsigned b = c.in[0];
            int t = (int)b;
            if (b < 0x80) {
                if (s.hit(b)) return c.finish(in, inleft, out, outleft);
            } else {
                t = To.byte_of(From.to_unicode[b]);
                if (t < 0) return c.finish(in, inleft, out, outleft);
            }
            c.out[0] = (unsigned char)t;
            c.advance(1, 1);
        }
        if (c.inleft == 0) return c.finish(in, inleft, out, outleft);
    }
}

} // namespace sb2sb

// The kernel of one pair, <from>_<to> with their keys; SSE2 serves both
// variants.
#define ICV_SB2SB_KERNEL(from, to, from_map, to_map, same)                                         \
    ICV_FAST_IMPLEMENTATION(from##_##to, (sb2sb::run<from_map, to_map, same>),                     \
                            (sb2sb::run<from_map, to_map, same>))                                  \
    ICV_FAST_PAIR(from##_##to, from##_##to)

#endif
