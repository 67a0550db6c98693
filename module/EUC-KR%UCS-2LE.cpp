// The module's own file: EUC-KR in, UCS-2 little-endian out.
#include <stdlib.h>

#include "encodings/encoding_common.h"

extern "C" ICV_EXPORT void *_icv_open(void) {
    iconv_state *st = (iconv_state *)calloc(1, sizeof(iconv_state));
    if (st == NULL) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    st->from_enc = &euckr_desc;
    st->to_enc = &ucs2le_desc;
    if (_generic_iconv_open(st) == 0) {
        // errno is what the failed private-data setup left (ENOMEM).
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return ICV_INVALID_HANDLE;
    }
    return st;
}
