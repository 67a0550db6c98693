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

// What the two encodings offer for composition: <descriptor>_compose, which
// only encodings that compose define (weak: NULL for the others).
#define ICVKIT_CAT2(a, b) a##b
#define ICVKIT_CAT(a, b) ICVKIT_CAT2(a, b)
#define ICVKIT_FROM_COMPOSE ICVKIT_CAT(ICVKIT_PAIR_FROM, _compose)
#define ICVKIT_TO_COMPOSE ICVKIT_CAT(ICVKIT_PAIR_TO, _compose)
extern "C" {
extern const icv_compose_offer ICVKIT_FROM_COMPOSE __attribute__((weak, visibility("hidden")));
#ifndef ICVKIT_PAIR_SAME
extern const icv_compose_offer ICVKIT_TO_COMPOSE __attribute__((weak, visibility("hidden")));
#endif
}

// The tables of the pair under the bits. Reading: the source's own
// sequences (composed with ICV_COMPOSE_EIGHT_BYTE, else only counted), or,
// with ICV_COMPOSE_DECOMPOSED, the target's code point sequences when the
// source reads code points. Writing: the target's sequences for its
// composed incs, by the eight-byte bit. None for an encoding into itself.
extern "C" ICV_HIDDEN void icv_module_compose(iconv_state *st, int bits) {
#ifdef ICVKIT_PAIR_SAME
    (void)bits;
    icv_compose_set(st, NULL, 0, 0, NULL, NULL, 0);
#else
    const icv_compose_offer *from = &ICVKIT_FROM_COMPOSE;
    const icv_compose_offer *to = &ICVKIT_TO_COMPOSE;
    const compose_entry *read = NULL, *write = NULL;
    size_t read_len = 0, write_len = 0;
    int count_only = 0;
    size_t (*span)(const unsigned char *, size_t) = NULL;
    if (from != NULL && from->read_len > 0) {
        read = from->read;
        read_len = from->read_len;
        count_only = !(bits & ICV_COMPOSE_EIGHT_BYTE);
        span = from->kernel_span;
    } else if (from != NULL && from->code_point_incs && to != NULL && to->decomposed_len > 0 &&
               (bits & ICV_COMPOSE_DECOMPOSED)) {
        read = to->decomposed;
        read_len = to->decomposed_len;
    }
    if (to != NULL) {
        write = (bits & ICV_COMPOSE_EIGHT_BYTE) ? to->write_on : to->write_off;
        write_len = (bits & ICV_COMPOSE_EIGHT_BYTE) ? to->write_on_len : to->write_off_len;
    }
    icv_compose_set(st, read, read_len, count_only, span, write, write_len);
#endif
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
    st->compose_bits = ICV_COMPOSE_DECOMPOSED;
    icv_module_compose(st, st->compose_bits);
    return st;
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_module_open(0);
}
