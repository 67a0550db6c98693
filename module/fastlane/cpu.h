// The one question the bulk kernels ask of the CPU: does it run their AVX-512
// variants? Asked by every ifunc resolver, and by the tests, which must know
// what the resolvers pick. Resolvers run while the loader relocates the
// module, before any sanitizer or coverage runtime is ready: nothing they call
// may be instrumented, hence ICV_RESOLVER_ATTRS on the check too.
#ifndef ICVKIT_FASTLANE_CPU_H
#define ICVKIT_FASTLANE_CPU_H

#if defined(__clang__)
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined")))
#endif

// The instructions the AVX-512 variants of both directions are built for.
#define ICV_AVX512                                                                                 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

#if defined(__x86_64__)
#include <cpuid.h>

// AVX-512 F, BW, VL, VBMI and VBMI2 with BMI1/2 and POPCNT (what ICV_AVX512
// names), and an OS that saves the opmask and 512-bit registers.
ICV_RESOLVER_ATTRS static inline bool icv_cpu_runs_avx512_variant() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool osxsave = (c >> 27) & 1, popcnt = (c >> 23) & 1;
    if (!osxsave || !popcnt) return false;
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    // The OS saves SSE, AVX, the opmask registers and all 512-bit state.
    if ((xlo & 0xE6u) != 0xE6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool bmi1 = (b >> 3) & 1, bmi2 = (b >> 8) & 1, f = (b >> 16) & 1, bw = (b >> 30) & 1,
               vl = (b >> 31) & 1, vbmi = (c >> 1) & 1, vbmi2 = (c >> 6) & 1;
    return bmi1 && bmi2 && f && bw && vl && vbmi && vbmi2;
}
#else
// Elsewhere there are no variants to pick.
static inline bool icv_cpu_runs_avx512_variant() {
    return false;
}
#endif

#endif
