// What the bulk kernels of both directions share (korean_to_unicode.h,
// unicode_to_korean.h): the cursor over a call's input and output, the stops
// (the ASCII characters the per-character loop must see), and the macros
// that give an implementation its resolver and a pair its two kernel names,
// icv_fast_<from>_<to> and icv_fast_<from>_<to>_baseline, as
// ICV_KERNEL_DECLARE (generic_iconv/fast_kernel.h) declares them.
//
// Every kernel has two variants: SSE2 (the x86-64 baseline) and AVX-512,
// picked once at load time by an ifunc resolver; the _baseline name is
// always the SSE2 variant, so tests reach it on any machine.
#ifndef ICVKIT_FASTLANE_KERNEL_COMMON_H
#define ICVKIT_FASTLANE_KERNEL_COMMON_H

// GCC 12's AVX-512 intrinsics start from self-initialised "undefined"
// vectors, which -Wmaybe-uninitialized reports once they are inlined; the
// kernel objects include the kernel headers alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "fastlane/cpu.h"
#include "generic_iconv/fast_kernel.h"

namespace fastlane {

// A call's input and output position, written back once at its end.
struct cursor {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;

    void advance(size_t in_bytes, size_t out_bytes) {
        in += in_bytes;
        inleft -= in_bytes;
        out += out_bytes;
        outleft -= out_bytes;
    }
    void finish(const unsigned char **in_, size_t *inleft_, unsigned char **out_,
                size_t *outleft_) const {
        *in_ = in;
        *inleft_ = inleft;
        *out_ = out;
        *outleft_ = outleft;
    }
};

// ASCII characters that stop a kernel: NUL in string mode, and the first
// character of each prefix a restoring flag looks for. NONE is no ASCII
// character, and every vector test rejects it as not ASCII anyway. Value is
// the direction's own: each compiles to measurably fewer instructions with
// the width it compares with (bytes for Korean -> Unicode, whole units for
// Unicode -> Korean).
template <class Value> struct stops {
    static constexpr Value NONE = 0x80;
    Value nul = NONE, illegal = NONE, nonid = NONE;

    bool hit(unsigned ascii) const { return ascii == nul || ascii == illegal || ascii == nonid; }
    bool any() const { return nul != NONE || illegal != NONE || nonid != NONE; }

    // For lanes that look the stops up by a byte permute, once fill_table
    // has run: 0x80 at each stop of the ASCII range, else 0.
    alignas(64) unsigned char table[128];
    void fill_table() {
        __builtin_memset(table, 0, sizeof table);
        const Value each[3] = {nul, illegal, nonid};
        for (unsigned a : each)
            if (a < 0x80) table[a] = 0x80;
    }
};

// The stops of a call; false when the kernel cannot run at all: a prefix
// that does not begin with an ASCII character (none does today) could begin
// at any character.
template <class Value> inline bool make_stops(const iconv_state *st, stops<Value> &s) {
    if (st->via_iconvstr) s.nul = 0;
    if (st->flags & CVF_ILLEGAL_UNHEX) {
        const unsigned first = st->from_enc->illegal_prefix[0];
        s.illegal = (Value)first;
        if (first >= 0x80) return false;
    }
    if (st->flags & CVF_NONID_UNHEX) {
        const unsigned first = st->from_enc->non_id_prefix[0];
        s.nonid = (Value)first;
        if (first >= 0x80) return false;
    }
    return true;
}

} // namespace fastlane

// One implementation's resolver, icv_resolve_<impl> (the AVX-512 variant
// where the CPU runs it, else the SSE2 one), and icv_sse2_<impl>, the SSE2
// variant under a C name for the _baseline names to alias. The variants are
// functions of the kernel signature. Not static: an ifunc must name a
// defined function and an alias a defined symbol; the version script keeps
// the names local to the module.
#define ICV_FAST_IMPLEMENTATION(impl, sse2_variant, avx512_variant)                                \
    extern "C" ICV_RESOLVER_ATTRS icv_fast_kernel_fn icv_resolve_##impl() {                        \
        return icv_cpu_runs_avx512_variant() ? avx512_variant : sse2_variant;                      \
    }                                                                                              \
    extern "C" void icv_sse2_##impl(const iconv_state *st, const unsigned char **in,               \
                                    size_t *inleft, unsigned char **out, size_t *outleft) {        \
        sse2_variant(st, in, inleft, out, outleft);                                                \
    }

// The two kernel names of the pair <from>_<to> over an implementation, with
// no code of their own: an ifunc on its resolver and an alias of its SSE2
// variant.
#define ICV_FAST_PAIR(from_to, impl)                                                               \
    ICV_KERNEL_DECLARE(icv_fast_##from_to);                                                        \
    extern "C" decltype(icv_fast_##from_to) icv_fast_##from_to                                     \
        __attribute__((ifunc("icv_resolve_" #impl)));                                              \
    extern "C" decltype(icv_fast_##from_to##_baseline) icv_fast_##from_to##_baseline               \
        __attribute__((alias("icv_sse2_" #impl)));

#endif
