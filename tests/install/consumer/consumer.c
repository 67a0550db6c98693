/* Converts through the installed host layer from C; built with the flags of
 * pkg-config. argv[1] is the module directory pkg-config names: the host must
 * find it by itself. */
#include <icvkit/host.h>
#include <icvkit/icv_module.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char *want = realpath(argv[1], NULL);
    char *got = realpath(icvkit_default_module_dir(), NULL);
    if (!want || !got || strcmp(want, got) != 0) {
        fprintf(stderr, "the host looks for modules in %s, not in %s\n",
                icvkit_default_module_dir(), argv[1]);
        return 1;
    }
    free(want);
    free(got);
    icvkit_t cd = icvkit_open("UCS2LE", "euckr", 0);
    if (cd == ICVKIT_INVALID) {
        fprintf(stderr, "open: %s\n", icvkit_last_error());
        return 1;
    }
    const char *in = "A\xB0\xA1";
    size_t inleft = 3;
    char out[8];
    char *op = out;
    size_t outleft = sizeof out;
    size_t rc = icvkit_iconv(cd, &in, &inleft, &op, &outleft);
    icvkit_close(cd);
    if (rc == ICV_FAILURE || inleft != 0 || sizeof out - outleft != 4 ||
        memcmp(out, "A\0\0\xAC", 4) != 0) {
        fprintf(stderr, "wrong conversion\n");
        return 1;
    }
    puts("consumer_c: ok");
    return 0;
}
