// The module layer: the one source compiled once per module, for the pair
// the build names (ICVKIT_PAIR_FROM and ICVKIT_PAIR_TO, the two descriptors;
// ICVKIT_PAIR_SAME when they are one, so that the handle keeps U+FEFF as a
// character) with its bulk kernel (ICVKIT_PAIR_KERNEL, when the module has one), the
// target's user-defined cells (ICVKIT_PAIR_TO_USER_CELLS, when it has any)
// and the path of the transliteration plug-in it loads (ICVKIT_TRANSLIT_PATH;
// a relative one is taken from the module's own directory).
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"

#if !defined(ICVKIT_PAIR_FROM) || !defined(ICVKIT_PAIR_TO)
#error "a module is built for a pair: define ICVKIT_PAIR_FROM and ICVKIT_PAIR_TO"
#endif

#ifndef ICVKIT_TRANSLIT_PATH
#define ICVKIT_TRANSLIT_PATH "icvkit_translit.so"
#endif

extern "C" {
extern const encoding_desc ICVKIT_PAIR_FROM;
extern const encoding_desc ICVKIT_PAIR_TO;
}

extern "C" ICV_HIDDEN const char icv_translit_path[] = ICVKIT_TRANSLIT_PATH;

#ifdef ICVKIT_PAIR_KERNEL
extern "C" ICV_HIDDEN icv_fast_kernel_t ICVKIT_PAIR_KERNEL;
extern "C" ICV_HIDDEN const icv_fast_kernel icv_pair_kernels[] = {
    {&ICVKIT_PAIR_FROM, &ICVKIT_PAIR_TO, ICVKIT_PAIR_KERNEL}, {NULL, NULL, NULL}};
#else
extern "C" ICV_HIDDEN const icv_fast_kernel icv_pair_kernels[] = {{NULL, NULL, NULL}};
#endif

#ifdef ICVKIT_PAIR_TO_USER_CELLS
extern "C" ICV_HIDDEN const icv_user_cells icv_pair_user_cells = {
    &ICVKIT_PAIR_TO, {ICVKIT_PAIR_TO_USER_CELLS, {0, 0}}};
#else
extern "C" ICV_HIDDEN const icv_user_cells icv_pair_user_cells = {NULL, {{0, 0}}};
#endif

// The handle of the pair; in string mode (the private handle of
// _icv_iconvstr) from the start, so that the engine's open does not load a
// plug-in the handle could never use.
extern "C" ICV_HIDDEN void *icv_module_open(int string_mode) {
    iconv_state *st = (iconv_state *)calloc(1, sizeof(iconv_state));
    if (st == NULL) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = &ICVKIT_PAIR_FROM;
    st->to_enc = &ICVKIT_PAIR_TO;
    st->via_iconvstr = string_mode;
#ifdef ICVKIT_PAIR_SAME
    // An encoding converted into itself is a checking copy: U+FEFF stays.
    st->keep_marks = 1;
#endif
    if (_generic_iconv_open(st) == 0) {
        // errno is what the failed private-data setup left (ENOMEM).
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_INVALID_HANDLE;
    }
    return st;
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_module_open(0);
}
