// The module's own file: CP949 (Unified Hangul Code) in, UTF-16 little-endian out.
#include "generic_iconv/pair.h"

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_open_pair(&cp949_desc, &utf16le_desc);
}

ICV_PAIR_KERNELS();
