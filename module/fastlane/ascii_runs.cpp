// The kernels between a Korean encoding and a single-byte one, either way
// (see generic_iconv/fast_kernel.h): runs of ASCII, which every one of them
// reads and writes as the same bytes, sixteen at a time, then byte by byte
// up to the first byte from 0x80, which the per-character loop takes (a
// Korean cell, a character of the single-byte encoding). It stops before
// NUL in string mode and the first character of a restoring sequence when
// its flag is set. One object for every such pair: it reads no encoding's
// data (the single-byte header only lends it its ASCII blocks).
#include "fastlane/single_byte_copy.h"

namespace {

using fastlane::cursor;
using stops = fastlane::stops<unsigned char>;

void run(const iconv_state *st, const unsigned char **in, size_t *inleft, unsigned char **out,
         size_t *outleft) {
    stops s;
    if (!fastlane::make_stops(st, s)) return;
    cursor c{*in, *inleft, *out, *outleft};
    const sb2sb::ascii_blocks blocks(s);
    while (blocks.one(c)) {
    }
    while (c.inleft > 0 && c.outleft > 0 && c.in[0] < 0x80 && !s.hit(c.in[0])) {
        c.out[0] = c.in[0];
        c.advance(1, 1);
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace

extern "C" ICV_RESOLVER_ATTRS icv_fast_kernel_fn icv_resolve_ascii_runs() {
    return run;
}
extern "C" void icv_sse2_ascii_runs(const iconv_state *st, const unsigned char **in, size_t *inleft,
                                    unsigned char **out, size_t *outleft) {
    run(st, in, inleft, out, outleft);
}

#define ICV_ASCII_RUNS_BOTH_WAYS(korean)                                                           \
    ICV_FAST_PAIR(korean##_latin1, ascii_runs)                                                     \
    ICV_FAST_PAIR(korean##_cp1252, ascii_runs)                                                     \
    ICV_FAST_PAIR(latin1_##korean, ascii_runs)                                                     \
    ICV_FAST_PAIR(cp1252_##korean, ascii_runs)

ICV_ASCII_RUNS_BOTH_WAYS(euckr)
ICV_ASCII_RUNS_BOTH_WAYS(cp949)
ICV_ASCII_RUNS_BOTH_WAYS(johab)
