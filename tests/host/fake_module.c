/*
 * A stand-in converter module that writes 'Z' for every input byte and logs
 * the handles and arguments it is given, so tests can see what the host layer
 * forwards, and tells where it was found as a module would. Built once with
 * every entry point and once without _icv_iconvstr.
 */
#define _GNU_SOURCE
#include "icvkit/icv_module.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* _icv_open_attr fails with ENOMEM for this flags word. */
#define FAKE_FAIL_FLAGS 0x40000000

struct fake_log {
    void *opened;
    void *iconv_cd;
    void *ctl_cd;
    void *closed_cd;
    int ctl_request;
    void *ctl_arg;
    int open_flags;
    int opens_plain;
    int opens_attr;
};

__attribute__((visibility("default"))) struct fake_log fake_log;

struct fake {
    int flags;
};

static void *fake_open(int flags) {
    if (flags == FAKE_FAIL_FLAGS) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    struct fake *f = calloc(1, sizeof *f);
    if (!f) {
        errno = ENOMEM;
        return ICV_INVALID_HANDLE;
    }
    f->flags = flags;
    fake_log.opened = f;
    fake_log.open_flags = flags;
    return f;
}

void *_icv_open(void) {
    fake_log.opens_plain++;
    return fake_open(0);
}

void *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    fake_log.opens_attr++;
    return fake_open(flags);
}

void _icv_close(void *cd) {
    fake_log.closed_cd = cd;
    free(cd);
}

static size_t fake_convert(const char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft) {
    while (*inbytesleft > 0) {
        if (*outbytesleft == 0) {
            errno = E2BIG;
            return (size_t)-1;
        }
        *(*outbuf)++ = 'Z';
        --*outbytesleft;
        ++*inbuf;
        --*inbytesleft;
    }
    return 0;
}

size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    fake_log.iconv_cd = cd;
    if (!inbuf || !*inbuf) return 0;
    return fake_convert(inbuf, inbytesleft, outbuf, outbytesleft);
}

int _icv_iconvctl(void *cd, int request, void *arg) {
    struct fake *f = cd;
    fake_log.ctl_cd = cd;
    fake_log.ctl_request = request;
    fake_log.ctl_arg = arg;
    if (request == CTL_GET_FLAGS) {
        *(int *)arg = f->flags;
        return 0;
    }
    if (request == CTL_SET_FLAGS) {
        f->flags = *(int *)arg;
        return 0;
    }
    errno = ENOTSUP;
    return -1;
}

#ifndef FAKE_NO_ICONVSTR
size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst, size_t *dst_left, int flags) {
    (void)flags;
    const char *in = src;
    char *out = dst;
    return fake_convert(&in, src_left, &out, dst_left);
}
#endif

/* The file this module was loaded from, as icv_module.h says a module finds
 * it: the name dladdr gives, read as a link where it is one (the host's
 * /proc/self/fd/N). Its length, or -1. */
__attribute__((visibility("default"))) ssize_t fake_where(char *buf, size_t size) {
    Dl_info info;
    if (size == 0 || !dladdr(&fake_log, &info) || !info.dli_fname) return -1;
    ssize_t n = readlink(info.dli_fname, buf, size - 1);
    if (n < 0 && errno == EINVAL) {
        n = (ssize_t)strlen(info.dli_fname);
        if ((size_t)n >= size) return -1;
        memcpy(buf, info.dli_fname, (size_t)n);
    }
    if (n < 0 || (size_t)n >= size) return -1;
    buf[n] = '\0';
    return n;
}
