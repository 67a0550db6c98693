// Bulk kernels: optional fast lanes for one pair of descriptors. The engine
// looks a kernel up by the two descriptor addresses and lets it convert the
// plain characters at the input position before each per-character cycle;
// the per-character loop itself knows no encoding.
#ifndef ICVKIT_FAST_KERNEL_H
#define ICVKIT_FAST_KERNEL_H

#include <stddef.h>

#include "icvkit/icv_engine.h"

// Converts characters from *in while they convert plainly and fit whole into
// the output, advancing all four pointers and counts past each character as
// the per-character loop would, and leaving st exactly as that loop would.
// It stops before the first character it does not handle; that character is
// then handled by one cycle of the loop. Called only with *inleft > 0,
// *outleft > 0, st->error == 0, no restoring flag, no composition table, no
// wide-character mode, no inc_to_inc and nothing held.
typedef void (*icv_fast_kernel_fn)(iconv_state *st, const unsigned char **in, size_t *inleft,
                                   unsigned char **out, size_t *outleft);

struct icv_fast_kernel {
    const encoding_desc *from;
    const encoding_desc *to;
    icv_fast_kernel_fn run;
};

// The registry, defined in fast_kernels.cpp; empty when built without the
// fast lane.
extern const icv_fast_kernel icv_fast_kernels[];
extern const size_t icv_fast_kernels_len;

#endif
