// The conversion calls: a converter opened on the module the names lead to,
// the module's operations forwarded to it, and the record of the last
// failure that every call of the host reports into.

#include "internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include <dlfcn.h>

namespace icvkit_host {
namespace {

thread_local char last_error[2048];

// Names checked and canonicalised, module found: everything an open or a
// one-shot conversion needs before the module is loaded.
bool resolve(const char *tocode, const char *fromcode, std::string &path, suffix_flags &suffix) {
    notes.clear();
    if (!tocode || !fromcode) {
        fail(EINVAL, "missing encoding name");
        return false;
    }
    std::string to;
    if (!split_tocode(tocode, to, suffix)) return false;
    if (!check_name("source", fromcode) || !check_name("target", to)) return false;
    if (!check_byte_order("source", false, fromcode) || !check_byte_order("target", true, to))
        return false;
    return find_module(canonical(fromcode), canonical(to), path);
}

} // namespace

// The message is formatted before errno is set so that nothing in between
// can change it.
void fail(int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
    errno = err;
}

} // namespace icvkit_host

using namespace icvkit_host;

struct icvkit_conv {
    void *dl;
    void *cd;
    entry_points ep;
};

namespace {

// Loads the module at `path` and opens its handle with `flags`; on failure
// nothing stays loaded.
bool open_conv(icvkit_conv &conv, const std::string &path, int flags) {
    conv.dl = load_module(path, conv.ep);
    if (!conv.dl) return false;
    errno = 0;
    conv.cd = flags ? conv.ep.open_attr(flags, nullptr) : conv.ep.open();
    if (conv.cd == ICV_INVALID_HANDLE) {
        int err = errno ? errno : EINVAL;
        fail(err, "module %s could not open a converter: %s", shown(path).c_str(),
             std::strerror(err));
        dlclose_keep_errno(conv.dl);
        return false;
    }
    return true;
}

// What the module's one-shot entry point honours; it masks every other flag
// away.
constexpr int string_mode_flags = CVF_SKIP_NUL | CVF_ILLEGAL_REPLACE;

// A one-shot conversion on a handle of its own, for flags the module's
// one-shot entry point would mask away: all of the input as the last there
// is, then the reset, with the result conventions of that entry point.
size_t iconvstr_on_handle(const std::string &path, int flags, const char *src, size_t *srcleft,
                          char *dst, size_t *dstleft) {
    icvkit_conv conv{};
    if (!open_conv(conv, path, flags)) return ICV_FAILURE;
    const char *in = src;
    char *out = dst;
    size_t r = icvkit_iconv_end(&conv, &in, srcleft, &out, dstleft);
    int err = errno;
    if (r != ICV_FAILURE) {
        if (conv.ep.iconv(conv.cd, nullptr, nullptr, &out, dstleft) == ICV_FAILURE) {
            r = ICV_FAILURE;
            err = errno;
        }
    } else if (err == EILSEQ || err == EINVAL) {
        // What the handle holds belongs to the text before the stop.
        conv.ep.iconv(conv.cd, nullptr, nullptr, &out, dstleft);
    }
    conv.ep.close(conv.cd);
    dlclose(conv.dl);
    errno = err;
    return r;
}

} // namespace

extern "C" {

ICVKIT_HOST_API icvkit_t icvkit_open(const char *tocode, const char *fromcode, int flags) try {
    std::string path;
    suffix_flags suffix;
    if (!resolve(tocode, fromcode, path, suffix)) return ICVKIT_INVALID;
    auto *conv = new icvkit_conv{};
    if (!open_conv(*conv, path, with_suffix_flags(flags, suffix))) {
        delete conv;
        return ICVKIT_INVALID;
    }
    return conv;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return ICVKIT_INVALID;
}

ICVKIT_HOST_API size_t icvkit_iconv(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    return cd->ep.iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICVKIT_HOST_API size_t icvkit_iconv_end(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    int on = 1;
    bool set = cd->ep.iconvctl(cd->cd, CTL_SET_END, &on) == 0;
    size_t r = cd->ep.iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
    int err = errno;
    if (set) {
        int off = 0;
        cd->ep.iconvctl(cd->cd, CTL_SET_END, &off);
    }
    errno = err;
    return r;
}

ICVKIT_HOST_API int icvkit_iconvctl(icvkit_t cd, int request, void *arg) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return -1;
    }
    return cd->ep.iconvctl(cd->cd, request, arg);
}

ICVKIT_HOST_API size_t icvkit_iconvstr(const char *tocode, const char *fromcode, const char *src,
                                       size_t *srcleft, char *dst, size_t *dstleft, int flags) try {
    std::string path;
    suffix_flags suffix;
    if (!resolve(tocode, fromcode, path, suffix)) return ICV_FAILURE;
    const int all = with_suffix_flags(flags, suffix);
    if (all & ~string_mode_flags) return iconvstr_on_handle(path, all, src, srcleft, dst, dstleft);
    entry_points ep;
    void *dl = load_module(path, ep);
    if (!dl) return ICV_FAILURE;
    size_t r = ep.iconvstr(src, srcleft, dst, dstleft, all);
    dlclose_keep_errno(dl);
    return r;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return ICV_FAILURE;
}

ICVKIT_HOST_API int icvkit_close(icvkit_t cd) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return -1;
    }
    cd->ep.close(cd->cd);
    dlclose_keep_errno(cd->dl);
    delete cd;
    return 0;
}

ICVKIT_HOST_API const char *icvkit_last_error(void) {
    return last_error;
}

} // extern "C"
