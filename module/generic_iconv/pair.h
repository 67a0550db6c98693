// What a module's pair file builds on: the open that pairs two descriptors
// and the definitions each module gives the engine once (its kernel list and
// its plug-in path). Include it from the pair file only.
#ifndef ICVKIT_PAIR_H
#define ICVKIT_PAIR_H

#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"

#ifndef ICVKIT_TRANSLIT_PATH
#define ICVKIT_TRANSLIT_PATH "/usr/lib/iconv/64/cjkv_translit.so.1"
#endif

extern "C" ICV_HIDDEN const char icv_translit_path[] = ICVKIT_TRANSLIT_PATH;

// A fast-lane kernel entry; the whole entry vanishes from modules built
// without the fast lane. ICVKIT_FAST_LANE_BASELINE takes the baseline
// variant, so tests reach it on any machine.
#if defined(ICVKIT_FAST_LANE) && defined(ICVKIT_FAST_LANE_BASELINE)
#define ICV_KERNEL(from, to, fn) {&from, &to, fn##_baseline},
#elif defined(ICVKIT_FAST_LANE)
#define ICV_KERNEL(from, to, fn) {&from, &to, fn},
#else
#define ICV_KERNEL(from, to, fn)
#endif

// The pair's kernel list: ICV_PAIR_KERNELS(ICV_KERNEL(...) ...).
#define ICV_PAIR_KERNELS(...)                                                                      \
    extern "C" ICV_HIDDEN const icv_fast_kernel icv_pair_kernels[] = {__VA_ARGS__{NULL, NULL, NULL}}

// The handle of a module that reads `from` and writes `to`; in string mode
// (the private handle of _icv_iconvstr) from the start, so that the engine's
// open does not load a plug-in the handle could never use.
static inline void *icv_open_pair(const encoding_desc *from, const encoding_desc *to,
                                  int string_mode) {
    iconv_state *st = (iconv_state *)calloc(1, sizeof(iconv_state));
    if (st == NULL) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = from;
    st->to_enc = to;
    st->via_iconvstr = string_mode;
    if (_generic_iconv_open(st) == 0) {
        // errno is what the failed private-data setup left (ENOMEM).
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_INVALID_HANDLE;
    }
    return st;
}

#endif
