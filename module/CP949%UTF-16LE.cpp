// The module's own file: CP949 (Unified Hangul Code) in, UTF-16 little-endian out.
#include "generic_iconv/pair.h"

ICV_KERNEL_DECLARE(icv_fast_cp949_utf16le);

extern "C" ICV_HIDDEN void *icv_pair_open(int string_mode) {
    return icv_open_pair(&cp949_desc, &utf16le_desc, string_mode);
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_pair_open(0);
}

ICV_PAIR_KERNELS(ICV_KERNEL(cp949_desc, utf16le_desc, icv_fast_cp949_utf16le));
