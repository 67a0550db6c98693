// Opening and closing a handle's engine part: the encodings' private data and
// the optional transliteration plug-in. Apart from the loop, as they run once
// per handle.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"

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
    // The plug-in is optional: a missing library or symbol is not an error.
    // A string-mode handle never transliterates (its flags are masked), and
    // where no file is there a failing dlopen would only cost time.
    struct stat sb;
    if (!st->via_iconvstr && stat(icv_translit_path, &sb) == 0) {
        st->translit_handle = dlopen(icv_translit_path, RTLD_LAZY);
        if (st->translit_handle != NULL)
            st->translit = (icv_translit_fn)dlsym(st->translit_handle, "transliterate");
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
        dlclose(st->translit_handle);
        st->translit_handle = NULL;
        st->translit = NULL;
    }
}
