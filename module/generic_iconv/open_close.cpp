// Opening and closing a handle's engine part: the encodings' private data and
// the optional transliteration plug-in. Apart from the loop, as they run once
// per handle.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "encodings/encoding_common.h"
#include "generic_iconv/fast_kernel.h"
#include "generic_iconv/trusted_file.h"

namespace {

// The plug-in's file: an absolute path as it is, a relative one from the
// directory of this module's file, so that an install moved as a whole
// still finds the plug-in beside its modules. The loader names a module
// the host loaded through its checked descriptor "/proc/self/fd/N", whose
// link is the file that was checked; one loaded by a plain path has that
// path. NULL when there is no directory to start from or the path is too
// long. What the path names is still opened with the checks of a file to
// load.
const char *translit_file(char *buf, size_t size) {
    if (icv_translit_path[0] == '/') return icv_translit_path;
    Dl_info info;
    if (dladdr(icv_translit_path, &info) == 0 || info.dli_fname == NULL) return NULL;
    const char *module = info.dli_fname;
    char real[PATH_MAX];
    const ssize_t n = readlink(module, real, sizeof real - 1);
    if (n > 0 && real[0] == '/') {
        real[n] = '\0';
        module = real;
    }
    const char *slash = strrchr(module, '/');
    if (slash == NULL) return NULL;
    const int len =
        snprintf(buf, size, "%.*s/%s", (int)(slash - module), module, icv_translit_path);
    return len > 0 && (size_t)len < size ? buf : NULL;
}

} // namespace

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
        char buf[PATH_MAX];
        const char *file = translit_file(buf, sizeof buf);
        st->translit_handle = file ? icv_dlopen_trusted(file, RTLD_LAZY) : NULL;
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
