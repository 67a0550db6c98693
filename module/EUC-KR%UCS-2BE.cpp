// The module's own file: EUC-KR in, UCS-2 big-endian out.
#include "generic_iconv/pair.h"

ICV_KERNEL_DECLARE(icv_fast_euckr_ucs2be);

extern "C" ICV_HIDDEN void *icv_pair_open(int string_mode) {
    return icv_open_pair(&euckr_desc, &ucs2be_desc, string_mode);
}

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_pair_open(0);
}

ICV_PAIR_KERNELS(ICV_KERNEL(euckr_desc, ucs2be_desc, icv_fast_euckr_ucs2be));
