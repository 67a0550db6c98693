/*
 * The module alone on a file, any pair: through _icv_iconv in 4 MiB input
 * buffers. A character cut at the end of a buffer (EINVAL) is carried over
 * to the next one; a full output buffer (E2BIG) is written and the call
 * repeated.
 *
 * usage: icvkit_convfile MODULE.so INPUT OUTPUT
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "icvkit/icv_module.h"

#define CHUNK ((size_t)4 << 20)
#define OCHUNK (3 * CHUNK)

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODULE.so INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* POSIX lets a dlsym result become a function pointer; ISO C needs a copy. */
    void *(*open_fn)(void) = NULL;
    void (*close_fn)(void *) = NULL;
    size_t (*iconv_fn)(void *, const char **, size_t *, char **, size_t *) = NULL;
    void *sym = dlsym(lib, "_icv_open");
    if (sym) memcpy(&open_fn, &sym, sizeof sym);
    sym = dlsym(lib, "_icv_close");
    if (sym) memcpy(&close_fn, &sym, sizeof sym);
    sym = dlsym(lib, "_icv_iconv");
    if (sym) memcpy(&iconv_fn, &sym, sizeof sym);
    if (!open_fn || !close_fn || !iconv_fn) {
        fprintf(stderr, "%s: missing entry points\n", argv[1]);
        return 1;
    }
    FILE *in = fopen(argv[2], "rb");
    FILE *out = fopen(argv[3], "wb");
    if (in == NULL || out == NULL) {
        perror(in == NULL ? argv[2] : argv[3]);
        return 1;
    }
    void *cd = open_fn();
    if (cd == ICV_INVALID_HANDLE) {
        perror("_icv_open");
        return 1;
    }
    char *ibuf = malloc(CHUNK);
    char *obuf = malloc(OCHUNK);
    if (ibuf == NULL || obuf == NULL) {
        perror("malloc");
        return 1;
    }
    size_t held = 0;
    int status = 0;
    long offset = 0; /* of ibuf[0] in the input */
    for (;;) {
        const size_t got = fread(ibuf + held, 1, CHUNK - held, in);
        const int at_end = got == 0;
        size_t il = held + got;
        if (il == 0) break;
        const char *ip = ibuf;
        size_t r;
        int err = 0; /* errno of the last call, before fwrite can change it */
        do {
            char *op = obuf;
            size_t ol = OCHUNK;
            r = iconv_fn(cd, &ip, &il, &op, &ol);
            err = errno;
            if (fwrite(obuf, 1, OCHUNK - ol, out) != OCHUNK - ol) {
                perror(argv[3]);
                status = 1;
                break;
            }
        } while (r == ICV_FAILURE && err == E2BIG);
        if (status != 0) break;
        if (r == ICV_FAILURE && (err != EINVAL || at_end)) {
            fprintf(stderr, "%s: conversion stopped at byte %ld: %s\n", argv[2],
                    offset + (long)(ip - ibuf), strerror(err));
            status = 1;
            break;
        }
        offset += (long)(ip - ibuf);
        memmove(ibuf, ip, il);
        held = il;
    }
    close_fn(cd);
    free(ibuf);
    free(obuf);
    if (fclose(out) != 0) status = 1;
    fclose(in);
    return status;
}
