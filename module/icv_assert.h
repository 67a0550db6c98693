// Assertions for broken calling contracts. Unlike assert(3) they stay on in
// every build type: a broken contract must never run on silently.
#ifndef ICVKIT_ICV_ASSERT_H
#define ICVKIT_ICV_ASSERT_H

#include <stdio.h>
#include <stdlib.h>

[[noreturn]] __attribute__((cold, noinline)) static inline void
icv_assert_fail(const char *expr, const char *file, int line, const char *func) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}

#define ICV_ASSERT(expr) ((expr) ? (void)0 : icv_assert_fail(#expr, __FILE__, __LINE__, __func__))

#endif
