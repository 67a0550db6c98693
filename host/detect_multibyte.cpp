// Detection's scan of the strict variable-width Unicode form: whole blocks of
// 64 bytes tested at once by their byte classes, the rest a sequence at a
// time.

#include "internal.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace icvkit_host {
namespace {

inline bool ascii_block(const unsigned char *p) {
    uint64_t any = 0;
    for (int k = 0; k < 8; ++k) {
        uint64_t w;
        std::memcpy(&w, p + 8 * k, sizeof w);
        any |= w;
    }
    return (any & 0x8080808080808080ull) == 0;
}

#if defined(__SSE2__)
// The byte classes of 64 bytes, a bit per byte. Compared as signed bytes,
// 0x80-0xBF are those below -64 and the leads C2-F4 run from -62 to -12.
struct classes64 {
    uint64_t high = 0, cont = 0, lead = 0, lead3 = 0, lead4 = 0;
    uint64_t narrow = 0; // E0, ED, F0, F4: a lead whose second byte has a narrower range

    explicit classes64(const unsigned char *p) {
        auto bits = [](__m128i m, int k) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * k);
        };
        auto set = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            high |= bits(x, k);
            cont |= bits(_mm_cmpgt_epi8(set(-64), x), k);
            const __m128i below_f5 = _mm_cmpgt_epi8(set(0xF5 - 256), x);
            lead |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xC1 - 256)), below_f5), k);
            lead3 |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xDF - 256)), below_f5), k);
            lead4 |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, set(0xEF - 256)), below_f5), k);
            narrow |=
                bits(_mm_or_si128(
                         _mm_or_si128(_mm_cmpeq_epi8(x, set(0xE0)), _mm_cmpeq_epi8(x, set(0xED))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, set(0xF0)), _mm_cmpeq_epi8(x, set(0xF4)))),
                     k);
        }
    }
};

// Where whole blocks of 64 bytes stop being plainly valid in the strict
// variable-width form: the start of the block with a fault, or of the
// first that is not whole. The caller reads on from the start of the
// character there, one sequence at a time.
size_t multibyte_unicode_blocks(const unsigned char *p, size_t len) {
    size_t i = 0;
    uint64_t want1 = 0, want2 = 0, want3 = 0; // leads of the block before, by distance
    for (; i + 64 <= len; i += 64) {
        if ((want1 | want2 | want3) == 0 && ascii_block(p + i)) continue;
        const classes64 c(p + i);
        const uint64_t high = c.high, cont = c.cont, lead = c.lead, lead3 = c.lead3,
                       lead4 = c.lead4;
        // Each lead wants one, two or three continuation bytes after it.
        const uint64_t wanted =
            (lead << 1 | want1 >> 63) | (lead3 << 2 | want2 >> 62) | (lead4 << 3 | want3 >> 61);
        uint64_t fault = (wanted ^ cont) | (high & ~cont & ~lead);
        // The leads whose second byte has a narrower range.
        for (uint64_t m = c.narrow; m && !fault; m &= m - 1) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(m));
            if (at + 1 >= len) break;
            const unsigned lead_byte = p[at], second = p[at + 1];
            fault = (lead_byte == 0xE0 && second < 0xA0) || (lead_byte == 0xED && second > 0x9F) ||
                    (lead_byte == 0xF0 && second < 0x90) || (lead_byte == 0xF4 && second > 0x8F);
        }
        if (fault) break;
        want1 = lead;
        want2 = lead3;
        want3 = lead4;
    }
    // Back to the start of the last character before it, which may reach
    // into it: the blocks before hold whole sequences but that one.
    for (size_t k = 0; k < 3 && i > 0 && (p[i - 1] & 0xC0) == 0x80; ++k)
        --i;
    if (i > 0 && p[i - 1] >= 0xC0) --i;
    return i;
}
#endif

} // namespace

size_t multibyte_unicode_end(const unsigned char *p, size_t len, bool whole) {
#if defined(__SSE2__)
    size_t i = multibyte_unicode_blocks(p, len);
#else
    size_t i = 0;
#endif
    while (i < len) {
        i += ascii_end(p + i, len - i);
        if (i >= len) break;
        unsigned b = p[i];
        size_t n;
        unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0; // overlong below
            if (b == 0xED) hi = 0x9F; // surrogates above
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90; // overlong below
            if (b == 0xF4) hi = 0x8F; // past U+10FFFF above
        } else {
            return i;
        }
        for (size_t k = 1; k < n; ++k) {
            if (i + k >= len) return whole ? i : len;
            unsigned c = p[i + k];
            if (c < (k == 1 ? lo : 0x80u) || c > (k == 1 ? hi : 0xBFu)) return i;
        }
        i += n;
    }
    return len;
}

} // namespace icvkit_host
