// The module's own file: EUC-KR in, UCS-2 little-endian out.
#include "generic_iconv/pair.h"

#ifdef ICVKIT_FAST_LANE
#include "fastlane/euckr_ucs2le.h"
#endif

extern "C" ICV_EXPORT void *_icv_open(void) {
    return icv_open_pair(&euckr_desc, &ucs2le_desc);
}

ICV_PAIR_KERNELS(ICV_KERNEL(euckr_desc, ucs2le_desc, icv_fast_euckr_ucs2le));
