// The module's own file: UTF-16 little-endian in, CP949 (Unified Hangul Code) out.
#include "generic_iconv/pair.h"

ICV_KERNEL_DECLARE(icv_fast_utf16le_cp949);

extern "C" ICV_HIDDEN void *icv_pair_open(int string_mode) {
    return icv_open_pair(&utf16le_desc, &cp949_desc, string_mode);
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_pair_open(0);
}

ICV_PAIR_KERNELS(ICV_KERNEL(utf16le_desc, cp949_desc, icv_fast_utf16le_cp949));
