// The module's own file: EUC-KR in, UCS-2 big-endian out.
#include "generic_iconv/pair.h"

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_open_pair(&euckr_desc, &ucs2be_desc);
}

ICV_PAIR_KERNELS();
