// Opening and closing a handle's engine part: the encodings' private data and
// the optional transliteration plug-in. Apart from the loop, as they run once
// per handle.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"
#include "generic_iconv/trusted_file.h"

extern "C" ICV_EXPORT int _generic_iconv_open(iconv_state *st) {
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    // clang-format off
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    // clang-format on
    int ok = 1;
    if (st->from_enc->init_udata) ok = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata && ok) ok = st->to_enc->init_udata(&st->to_enc_udata) > 0;
    // The plug-in is optional: a missing library or symbol is not an error,
    // and one that fails the checks of a file to load is as good as missing.
    // A string-mode handle never transliterates (its flags are masked), so it
    // loads none.
    if (ok && !st->via_iconvstr) {
        const int saved_errno = errno;
        st->translit_handle = icv_dlopen_trusted(icv_translit_path, RTLD_LAZY);
        if (st->translit_handle != NULL)
            st->translit = (icv_translit_fn)dlsym(st->translit_handle, "transliterate");
        errno = saved_errno;
    }
    return ok;
}

extern "C" ICV_EXPORT void _generic_iconv_close(iconv_state *st) {
    if (st->from_enc_udata != NULL) {
        free(st->from_enc_udata);
        st->from_enc_udata = NULL;
    }
    if (st->to_enc_udata != NULL) {
        free(st->to_enc_udata);
        st->to_enc_udata = NULL;
    }
    if (st->translit_handle != NULL) {
        icv_dlclose_trusted(st->translit_handle);
        st->translit_handle = NULL;
        st->translit = NULL;
    }
}
