// The common module entry points. They reach the module's own _icv_open and
// the engine only through exported names, so any module built from these
// sources pairs its own descriptors.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"

extern "C" ICV_EXPORT void *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    void *cd = _icv_open();
    if (cd != ICV_INVALID_HANDLE) ((iconv_state *)cd)->flags = flags;
    return cd;
}

// The all-ones handle is what a failed open returned: calls on it fail with
// EBADF, as they do on NULL, instead of touching memory that is not a record.
static inline bool bad_handle(const void *cd) {
    return cd == NULL || cd == ICV_INVALID_HANDLE;
}

extern "C" ICV_EXPORT void _icv_close(void *cd) {
    if (bad_handle(cd)) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close((iconv_state *)cd);
    free(cd);
}

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
    if (cd == ICV_INVALID_HANDLE) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    return _generic_iconv((iconv_state *)cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The counts of the last call, as much of them as the caller's record holds.
static int get_counts(const iconv_state *st, icv_counts *out) {
    const size_t size = out->size;
    if (size < offsetof(icv_counts, illegal_discarded) + sizeof(out->illegal_discarded)) {
        errno = EINVAL;
        return -1;
    }
    const size_t n = size < sizeof(icv_counts) ? size : sizeof(icv_counts);
    const size_t skip = offsetof(icv_counts, illegal_discarded);
    memcpy((unsigned char *)out + skip, (const unsigned char *)&st->counts + skip, n - skip);
    return 0;
}

extern "C" ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
    if (bad_handle(cd)) {
        errno = EBADF;
        return -1;
    }
    ICV_ASSERT(cd != NULL && arg != NULL);
    iconv_state *st = (iconv_state *)cd;
    int *value = (int *)arg;
    switch ((unsigned int)request) {
    case CTL_GET_FLAGS: *value = st->flags; return 0;
    case CTL_GET_DISCARD: *value = (st->flags & CVF_DISCARD_GROUP) != 0; return 0;
    case CTL_GET_TRANSLIT: *value = (st->flags & CVF_TRANSLIT_GROUP) != 0; return 0;
    case CTL_SET_FLAGS: st->flags = *value; return 0;
    case CTL_SET_DISCARD:
        st->flags = *value ? (st->flags | CVF_DISCARD_GROUP) : (st->flags & ~CVF_DISCARD_GROUP);
        return 0;
    case CTL_SET_TRANSLIT:
        st->flags = *value ? (st->flags | CVF_TRANSLIT_GROUP) : (st->flags & ~CVF_TRANSLIT_GROUP);
        return 0;
    case CTL_GET_INFO: *value = st->conv_info; return 0;
    case CTL_SET_END: st->input_ends = *value != 0; return 0;
    case CTL_GET_COUNTS: return get_counts(st, (icv_counts *)arg);
    case CTL_SET_NONID_STOP: st->nonid_stop = *value != 0; return 0;
    default: errno = ENOTSUP; return -1;
    }
}

extern "C" ICV_EXPORT size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst,
                                           size_t *dst_left, int flags) {
    // Opened in string mode from the start: the masked flags can never ask
    // for the plug-in, so it is not loaded.
    void *cd = icv_module_open(1);
    if (cd == ICV_INVALID_HANDLE) return ICV_FAILURE;
    iconv_state *st = (iconv_state *)cd;
    st->flags = flags & (CVF_SKIP_NUL | CVF_ILLEGAL_REPLACE);

    const char *in = src;
    char *out = dst;
    size_t result = _icv_iconv(cd, &in, src_left, &out, dst_left);
    const int error = st->error;
    if (error == 0) {
        // Whatever the handle still holds belongs to the string, and so do
        // the target's closing bytes (a stateful one's return to its initial
        // state): when they do not fit, the call fails with E2BIG.
        if (_icv_iconv(cd, NULL, src_left, &out, dst_left) == ICV_FAILURE) result = ICV_FAILURE;
    } else if (error == EILSEQ || error == EINVAL) {
        (void)_icv_iconv(cd, NULL, src_left, &out, dst_left);
        errno = error;
    }
    const int saved_errno = errno; // closing must not change what the caller sees
    _icv_close(cd);
    errno = saved_errno;
    return result;
}
