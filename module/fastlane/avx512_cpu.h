// What an ifunc resolver of a bulk kernel asks of the CPU before it picks the
// AVX-512 variant. Resolvers run while the loader relocates the module,
// before any sanitizer or coverage runtime is ready: nothing they call may
// be instrumented.
#ifndef ICVKIT_FASTLANE_AVX512_CPU_H
#define ICVKIT_FASTLANE_AVX512_CPU_H

#include <cpuid.h>

#if defined(__clang__)
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define ICV_RESOLVER_ATTRS __attribute__((no_sanitize("address", "undefined")))
#endif

// The instructions the AVX-512 variants are built for.
#define ICV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))

// AVX-512 F, BW, VL and VBMI2 with BMI1/2 and POPCNT, and an OS that saves
// the opmask and 512-bit registers.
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
               vl = (b >> 31) & 1, vbmi2 = (c >> 6) & 1;
    return bmi1 && bmi2 && f && bw && vl && vbmi2;
}

#endif
