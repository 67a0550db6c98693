// Bulk kernels between the forms of Unicode (UTF-8, UCS-2 and UTF-16 in
// either order): a scalar at a time, read and written without the engine's
// round through the descriptors. A kernel converts only what converts
// plainly and stops before anything else, which the loop then handles: an
// illegal or cut sequence, U+FEFF (a mark, or a character a checking copy
// keeps), U+FFFE and U+FFFF (refused by the 16-bit forms), a character
// beyond the Basic Multilingual Plane into UCS-2, NUL in string mode, the
// first character of a restoring sequence when its flag is set, and every
// character while a 16-bit word (the source's or the target's) is not yet
// settled. Both variants are the SSE2 code (eight 16-bit units at a time
// between two 16-bit forms, else a scalar at a time).
#ifndef ICVKIT_FASTLANE_UNICODE_COPY_H
#define ICVKIT_FASTLANE_UNICODE_COPY_H

#include "encodings/ucs_common.h"
#include "fastlane/same_copy.h"

namespace fastlane {

struct utf8_in {
    static constexpr bool UNITS = false;
    static bool ready(const iconv_state *, bool *) { return true; }
    static size_t read(bool, const unsigned char *p, size_t left, unsigned *cp) {
        const size_t n = utf8_length(p, left);
        static const unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        unsigned v = p[0] & lead_bits[n];
        for (size_t i = 1; i < n; i++)
            v = (v << 6) | (p[i] & 0x3F);
        *cp = v;
        return n;
    }
};

// 16-bit units in the order of the source's word, which the loop's first
// read assigns.
template <bool Astral> struct u16_in {
    static constexpr bool UNITS = true;
    static bool ready(const iconv_state *st, bool *little) {
        const uint32_t word = *(const uint32_t *)st->from_enc_udata;
        *little = (word & UCS_ENDIAN_FIELD) != 0;
        return (word & UCS_ORDER_FIELD) != 0;
    }
    static unsigned unit(bool little, const unsigned char *p) {
        return little ? (unsigned)(p[0] | (p[1] << 8)) : (unsigned)((p[0] << 8) | p[1]);
    }
    static size_t read(bool little, const unsigned char *p, size_t left, unsigned *cp) {
        if (left < 2) return 0;
        const unsigned u = unit(little, p);
        if (!ucs_is_surrogate(u)) {
            *cp = u;
            return 2;
        }
        if (!Astral || u > 0xDBFF || left < 4) return 0;
        const unsigned low = unit(little, p + 2);
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        return 4;
    }
};

struct utf8_out {
    static constexpr bool UNITS = false;
    static bool ready(const iconv_state *) { return true; }
    static size_t len(unsigned cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
    static void put(unsigned char *o, unsigned cp, size_t n) {
        static const unsigned char lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
        if (n == 1) {
            o[0] = (unsigned char)cp;
            return;
        }
        for (size_t i = n - 1; i > 0; i--) {
            o[i] = (unsigned char)(0x80 | (cp & 0x3F));
            cp >>= 6;
        }
        o[0] = (unsigned char)(lead_bits[n] | cp);
    }
};

// 16-bit units, no mark: only a target word that already holds this
// descriptor's own order with its mark done (as the Korean kernels' writer).
template <bool Little, bool Astral> struct u16_out {
    static constexpr bool UNITS = true, LITTLE = Little;
    static bool ready(const iconv_state *st) {
        const uint32_t word = *(const uint32_t *)st->to_enc_udata;
        return (word & UCS_ORDER_FIELD) && ((word & UCS_ENDIAN_FIELD) != 0) == Little &&
               (word & UCS_MARK_FIELD);
    }
    static size_t len(unsigned cp) { return cp < 0x10000 ? 2 : Astral ? 4 : 0; }
    static void put_unit(unsigned char *o, unsigned u) {
        o[0] = (unsigned char)(Little ? u : u >> 8);
        o[1] = (unsigned char)(Little ? u >> 8 : u);
    }
    static void put(unsigned char *o, unsigned cp, size_t n) {
        if (n == 2) {
            put_unit(o, cp);
            return;
        }
        put_unit(o, 0xD800 + ((cp - 0x10000) >> 10));
        put_unit(o + 2, 0xDC00 + (cp & 0x3FF));
    }
};

// The readers and writers by form.
using ucs2_in = u16_in<false>;
using utf16_in = u16_in<true>;
using ucs2le_out = u16_out<true, false>;
using ucs2be_out = u16_out<false, false>;
using utf16le_out = u16_out<true, true>;
using utf16be_out = u16_out<false, true>;

// 16-bit units to 16-bit units eight at a time (SSE2), while none of them is
// a surrogate, U+FEFF, U+FFFE, U+FFFF or a stop of the call (a stop that is
// none, 0x80, only sends U+0080 to the character-at-a-time path).
inline __m128i swap_bytes(__m128i x) {
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

inline void units8(cursor &c, bool in_little, bool out_little, const stops<unsigned> &s) {
    const __m128i high5 = _mm_set1_epi16((short)0xF800), surrogate = _mm_set1_epi16((short)0xD800);
    const __m128i mark = _mm_set1_epi16((short)0xFEFF), ffff = _mm_set1_epi16((short)0xFFFF);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i nul = _mm_set1_epi16((short)s.nul), illegal = _mm_set1_epi16((short)s.illegal);
    const __m128i nonid = _mm_set1_epi16((short)s.nonid);
    while (c.inleft >= 16 && c.outleft >= 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)c.in);
        const __m128i u = in_little ? x : swap_bytes(x);
        const __m128i bad =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(u, high5), surrogate),
                                      _mm_cmpeq_epi16(u, mark)),
                         _mm_cmpeq_epi16(_mm_or_si128(u, one), ffff));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(u, nul), _mm_cmpeq_epi16(u, illegal)),
                         _mm_cmpeq_epi16(u, nonid));
        if (_mm_movemask_epi8(_mm_or_si128(bad, stop)) != 0) return;
        _mm_storeu_si128((__m128i *)c.out, out_little ? u : swap_bytes(u));
        c.advance(16, 16);
    }
}

template <class In, class Out>
void convert_unicode(const iconv_state *st, const unsigned char **in, size_t *inleft,
                     unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    bool little = false;
    if (!make_stops(st, s) || !In::ready(st, &little) || !Out::ready(st)) return;
    cursor c{*in, *inleft, *out, *outleft};
    while (c.inleft > 0 && c.outleft > 0) {
        if constexpr (In::UNITS && Out::UNITS) {
            units8(c, little, Out::LITTLE, s);
            if (c.inleft == 0 || c.outleft == 0) break;
        }
        unsigned cp;
        const size_t n = In::read(little, c.in, c.inleft, &cp);
        if (n == 0 || (cp < 0x80 && s.hit(cp))) break;
        if (cp == UCS_BOM || cp == 0xFFFE || cp == 0xFFFF) break;
        const size_t m = Out::len(cp);
        if (m == 0 || m > c.outleft) break;
        Out::put(c.out, cp, m);
        c.advance(n, m);
    }
    c.finish(in, inleft, out, outleft);
}

} // namespace fastlane

// The kernel pair <from>_<to> over convert_unicode<In, Out>.
#define ICV_UNICODE_KERNEL(from, to, In, Out)                                                      \
    namespace {                                                                                    \
    using from##_##to##_in = In;                                                                   \
    using from##_##to##_out = Out;                                                                 \
    }                                                                                              \
    ICV_FAST_IMPLEMENTATION(from##_##to##_unicode,                                                 \
                            (fastlane::convert_unicode<from##_##to##_in, from##_##to##_out>),      \
                            (fastlane::convert_unicode<from##_##to##_in, from##_##to##_out>))      \
    ICV_FAST_PAIR(from##_##to, from##_##to##_unicode)

#endif
