// The module's own file: UCS-2 little-endian in, EUC-KR out.
#include "generic_iconv/pair.h"

ICV_KERNEL_DECLARE(icv_fast_ucs2le_euckr);

extern "C" ICV_HIDDEN void *icv_pair_open(int string_mode) {
    return icv_open_pair(&ucs2le_desc, &euckr_desc, string_mode);
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_pair_open(0);
}

ICV_PAIR_KERNELS(ICV_KERNEL(ucs2le_desc, euckr_desc, icv_fast_ucs2le_euckr));
