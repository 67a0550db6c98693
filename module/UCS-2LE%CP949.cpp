// The module's own file: UCS-2 little-endian in, CP949 out.
#include "generic_iconv/pair.h"

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_open_pair(&ucs2le_desc, &cp949_desc);
}

ICV_PAIR_KERNELS();
