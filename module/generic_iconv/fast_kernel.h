// Bulk kernels: optional fast lanes for one pair of descriptors. A module
// registers the kernel of its pair (pair.cpp); the engine looks one up by the
// two descriptor addresses and lets it convert the plain characters at the
// input position before each per-character cycle. The engine itself names
// no encoding.
#ifndef ICVKIT_FAST_KERNEL_H
#define ICVKIT_FAST_KERNEL_H

#include <stddef.h>

#include "icvkit/icv_engine.h"

// Converts characters from *in while they convert plainly and fit whole into
// the output, advancing all four pointers and counts past each character as
// the per-character loop would. It stops before the first character it does
// not handle, which one cycle of the loop then handles: an illegal,
// incomplete or non-identical character, NUL in string mode, any character
// whose writing or reading would change an encoding's private data (the
// first character after an open or a reset, for a 16-bit form that decides
// its byte order then), and, while a restoring flag is set, a character equal
// to the first of that flag's prefix (from_enc->illegal_prefix[0] for
// CVF_ILLEGAL_UNHEX, from_enc->non_id_prefix[0] for CVF_NONID_UNHEX), and any
// character whose target mapping gives a composed inc (ICV_INC_COMPOSED and
// up). The state is read-only to a kernel: the engine does its own
// bookkeeping after the kernel returns. Called only with *inleft > 0,
// *outleft > 0, st->error == 0, no wide-character mode, no inc_to_inc and
// nothing held; with a reading table only when every character that can
// begin one of its sequences is one the kernel stops before anyway, or with
// *inleft cut before the first place the offer's span allows one
// (icv_compose_set).
typedef void icv_fast_kernel_t(const iconv_state *st, const unsigned char **in, size_t *inleft,
                               unsigned char **out, size_t *outleft);
typedef icv_fast_kernel_t *icv_fast_kernel_fn;

struct icv_fast_kernel {
    const encoding_desc *from;
    const encoding_desc *to;
    icv_fast_kernel_fn run; // NULL ends the list
};

#define ICV_HIDDEN __attribute__((visibility("hidden")))

// Declares the kernel `name` (the variant the CPU runs best, picked once at
// load time) and `name##_baseline` (the variant every CPU of the
// architecture runs, for tests), so that the kernel objects and their tests
// declare a kernel with this alone.
#define ICV_KERNEL_DECLARE(name)                                                                   \
    extern "C" ICV_HIDDEN icv_fast_kernel_t name;                                                  \
    extern "C" ICV_HIDDEN icv_fast_kernel_t name##_baseline

// Defined once per module, by pair.cpp: the kernels of the pair, ending
// with an entry whose run is NULL, and the path of the transliteration
// plug-in the module loads.
extern "C" ICV_HIDDEN const icv_fast_kernel icv_pair_kernels[];
extern "C" ICV_HIDDEN const char icv_translit_path[];
// The user-defined cells of the module's target (pair.cpp, from the
// encodings table): inc ranges, first and last, ending with {0, 0}. The
// engine counts what it writes there.
struct icv_user_cells {
    const encoding_desc *enc;
    unsigned int ranges[8][2];
};
extern "C" ICV_HIDDEN const icv_user_cells icv_pair_user_cells;
// The module's open of its pair (pair.cpp): string_mode 1 for the private
// handle of _icv_iconvstr, 0 for _icv_open.
extern "C" ICV_HIDDEN void *icv_module_open(int string_mode);
// The module's choice of composition tables for its pair under the
// ICV_COMPOSE_* bits (pair.cpp), and the engine's setting of them
// (conversion_loop.cpp).
extern "C" ICV_HIDDEN void icv_module_compose(iconv_state *st, int bits);
extern "C" ICV_HIDDEN void icv_compose_set(iconv_state *st, const compose_entry *read,
                                           size_t read_len, int count_only,
                                           size_t (*span)(const unsigned char *, size_t),
                                           const compose_entry *write, size_t write_len);

#endif
