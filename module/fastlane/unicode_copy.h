// Bulk kernels between the forms of Unicode (UTF-8, UCS-2, UTF-16 and UTF-32
// in either order, and the sources that take their order from a mark once
// the loop's first read has decided it): a scalar at a time, read and written
// without the engine's round through the descriptors. A kernel converts only
// what converts plainly and stops before anything else, which the loop then
// handles: an illegal or cut sequence, U+FEFF (a mark, or a character a
// checking copy keeps), U+FFFE and U+FFFF (refused by the 16- and 32-bit
// forms), a character beyond the Basic Multilingual Plane into UCS-2, NUL in
// string mode, the first character of a restoring sequence when its flag is
// set, and every character while a word (the source's or the target's) is
// not yet settled. Both variants are the SSE2 code: eight units at a time
// between two forms of fixed width while none is a surrogate or above the
// BMP, sixteen ASCII bytes at a time out of UTF-8, eight ASCII units at a
// time into it, else a scalar at a time.
#ifndef ICVKIT_FASTLANE_UNICODE_COPY_H
#define ICVKIT_FASTLANE_UNICODE_COPY_H

#include "encodings/ucs_common.h"
#include "fastlane/same_copy.h"

namespace fastlane {

// Readers and writers say their WIDTH: bytes per unit, 0 for UTF-8.
struct utf8_in {
    static constexpr size_t WIDTH = 0;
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

// The order of a source's word, which the loop's first read assigns (from a
// mark, for a source that takes its order from one).
inline bool source_order(const iconv_state *st, bool *little) {
    const uint32_t word = *(const uint32_t *)st->from_enc_udata;
    *little = (word & UCS_ENDIAN_FIELD) != 0;
    return (word & UCS_ORDER_FIELD) != 0;
}

// 16-bit units in the order of the source's word.
template <bool Astral> struct u16_in {
    static constexpr size_t WIDTH = 2;
    static bool ready(const iconv_state *st, bool *little) { return source_order(st, little); }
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

// 32-bit units in the order of the source's word.
struct u32_in {
    static constexpr size_t WIDTH = 4;
    static bool ready(const iconv_state *st, bool *little) { return source_order(st, little); }
    static size_t read(bool little, const unsigned char *p, size_t left, unsigned *cp) {
        if (left < 4) return 0;
        const unsigned u =
            little
                ? (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24
                : (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3];
        if (!ucs_is_scalar(u)) return 0;
        *cp = u;
        return 4;
    }
};

struct utf8_out {
    static constexpr size_t WIDTH = 0;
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

// A target word that already holds the descriptor's own order with its mark
// done (as the Korean kernels' writers); any other is the writer's to settle.
template <bool Little> inline bool target_settled(const iconv_state *st) {
    const uint32_t word = *(const uint32_t *)st->to_enc_udata;
    return (word & UCS_ORDER_FIELD) && ((word & UCS_ENDIAN_FIELD) != 0) == Little &&
           (word & UCS_MARK_FIELD);
}

// 16-bit units, no mark.
template <bool Little, bool Astral> struct u16_out {
    static constexpr size_t WIDTH = 2;
    static constexpr bool LITTLE = Little;
    static bool ready(const iconv_state *st) { return target_settled<Little>(st); }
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

// 32-bit units, no mark.
template <bool Little> struct u32_out {
    static constexpr size_t WIDTH = 4;
    static constexpr bool LITTLE = Little;
    static bool ready(const iconv_state *st) { return target_settled<Little>(st); }
    static size_t len(unsigned) { return 4; }
    static void put(unsigned char *o, unsigned cp, size_t) { ucs_put_unit<4>(o, cp, Little); }
};

// The readers and writers by form.
using ucs2_in = u16_in<false>;
using utf16_in = u16_in<true>;
using utf32_in = u32_in;
using ucs2le_out = u16_out<true, false>;
using ucs2be_out = u16_out<false, false>;
using utf16le_out = u16_out<true, true>;
using utf16be_out = u16_out<false, true>;
using utf32le_out = u32_out<true>;
using utf32be_out = u32_out<false>;

inline __m128i swap_bytes(__m128i x) {
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// The stops of a call as 16-bit lanes (a stop that is none, 0x80, only sends
// U+0080 to the character-at-a-time path).
struct stop_lanes {
    __m128i nul, illegal, nonid;
    explicit stop_lanes(const stops<unsigned> &s)
        : nul(_mm_set1_epi16((short)s.nul)), illegal(_mm_set1_epi16((short)s.illegal)),
          nonid(_mm_set1_epi16((short)s.nonid)) {}
    __m128i hits(__m128i u) const {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(u, nul), _mm_cmpeq_epi16(u, illegal)),
                            _mm_cmpeq_epi16(u, nonid));
    }
};

// Eight units at p as 16-bit lanes in machine order; false when one of them
// is above the BMP or not a scalar there (a 32-bit unit with high bits).
template <size_t Width> inline bool load8(const unsigned char *p, bool little, __m128i *u) {
    if constexpr (Width == 2) {
        const __m128i x = _mm_loadu_si128((const __m128i *)p);
        *u = little ? x : swap_bytes(x);
        return true;
    } else {
        __m128i a = _mm_loadu_si128((const __m128i *)p);
        __m128i b = _mm_loadu_si128((const __m128i *)(p + 16));
        if (!little) {
            // Bytes within each half, then the halves.
            a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(swap_bytes(a), 0xB1), 0xB1);
            b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(swap_bytes(b), 0xB1), 0xB1);
        }
        const __m128i high = _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
        // Every unit below 0x10000: shifted into the signed range, packed
        // without saturation, shifted back.
        const __m128i bias = _mm_set1_epi32(0x8000);
        *u = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                           _mm_set1_epi16((short)0x8000));
        return true;
    }
}

// Eight BMP units out in the writer's form.
template <class Out> inline void store8(unsigned char *o, __m128i u) {
    if constexpr (Out::WIDTH == 2) {
        _mm_storeu_si128((__m128i *)o, Out::LITTLE ? u : swap_bytes(u));
    } else {
        const __m128i zero = _mm_setzero_si128();
        if constexpr (Out::LITTLE) {
            _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(u, zero));
            _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(u, zero));
        } else {
            const __m128i s = swap_bytes(u);
            _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(zero, s));
            _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(zero, s));
        }
    }
}

// Units to units eight at a time, while none of them is a surrogate, U+FEFF,
// U+FFFE, U+FFFF, beyond the BMP or a stop of the call.
// The lanes of BMP units that are a surrogate, U+FEFF, U+FFFE or U+FFFF.
inline __m128i odd_units(__m128i u) {
    const __m128i high5 = _mm_set1_epi16((short)0xF800), surrogate = _mm_set1_epi16((short)0xD800);
    const __m128i mark = _mm_set1_epi16((short)0xFEFF), ffff = _mm_set1_epi16((short)0xFFFF);
    return _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(u, high5), surrogate), _mm_cmpeq_epi16(u, mark)),
        _mm_cmpeq_epi16(_mm_or_si128(u, _mm_set1_epi16(1)), ffff));
}

template <class In, class Out> inline void units8(cursor &c, bool little, const stop_lanes &s) {
    while (c.inleft >= 8 * In::WIDTH && c.outleft >= 8 * Out::WIDTH) {
        __m128i u;
        if (!load8<In::WIDTH>(c.in, little, &u)) return;
        if (_mm_movemask_epi8(_mm_or_si128(odd_units(u), s.hits(u))) != 0) return;
        store8<Out>(c.out, u);
        c.advance(8 * In::WIDTH, 8 * Out::WIDTH);
    }
}

// UTF-8 to units, sixteen ASCII bytes at a time.
template <class Out> inline void ascii_from_utf8(cursor &c, const stop_lanes &s) {
    const __m128i zero = _mm_setzero_si128();
    while (c.inleft >= 16 && c.outleft >= 16 * Out::WIDTH) {
        const __m128i v = _mm_loadu_si128((const __m128i *)c.in);
        if (_mm_movemask_epi8(v) != 0) return;
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        if (_mm_movemask_epi8(_mm_or_si128(s.hits(lo), s.hits(hi))) != 0) return;
        store8<Out>(c.out, lo);
        store8<Out>(c.out + 8 * Out::WIDTH, hi);
        c.advance(16, 16 * Out::WIDTH);
    }
}

// UTF-8 to units, the characters of one to three bytes in one tight loop,
// up to the first it leaves to the general path (four bytes, or anything the
// kernel does not convert) or to the next run of sixteen ASCII bytes.
template <class Out> inline void utf8_bmp_chars(cursor &c, const stops<unsigned> &s) {
    constexpr size_t W = Out::WIDTH;
    const unsigned char *p = c.in, *const end = c.in + c.inleft;
    unsigned char *o = c.out;
    const unsigned char *const oend = c.out + c.outleft;
    while (p < end && (size_t)(oend - o) >= W) {
        const unsigned b0 = p[0];
        unsigned cp;
        size_t n;
        if (b0 < 0x80) {
            if (s.hit(b0)) break;
            cp = b0;
            n = 1;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            if (end - p < 3) break;
            const unsigned b1 = p[1], b2 = p[2];
            if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) break;
            cp = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            // Overlong forms and surrogates are illegal; U+FEFF, U+FFFE and
            // U+FFFF are the loop's.
            if (cp < 0x800 || (cp - 0xD800) < 0x800 || cp == UCS_BOM || cp >= 0xFFFE) break;
            n = 3;
        } else if (b0 >= 0xC2 && b0 < 0xE0) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) break;
            cp = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
            n = 2;
        } else {
            break;
        }
        Out::put(o, cp, W);
        p += n;
        o += W;
        if (b0 < 0x80 && end - p >= 16 && p[0] < 0x80 && p[15] < 0x80) break;
    }
    c.advance((size_t)(p - c.in), (size_t)(o - c.out));
}

// Units to UTF-8, eight at a time while all are in the BMP and none is odd
// or a stop: eight ASCII bytes, eight three-byte characters, or each unit in
// its length. Needs 24 bytes of room.
template <class In, bool Little> inline void units_to_utf8(cursor &c, const stop_lanes &s) {
    const __m128i zero = _mm_setzero_si128();
    while (c.inleft >= 8 * In::WIDTH && c.outleft >= 24) {
        __m128i u;
        if (!load8<In::WIDTH>(c.in, Little, &u)) return;
        if (_mm_movemask_epi8(_mm_or_si128(odd_units(u), s.hits(u))) != 0) return;
        const int ascii = _mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xFF80)), zero));
        if (ascii == 0xFFFF) {
            _mm_storel_epi64((__m128i *)c.out, _mm_packus_epi16(u, u));
            c.advance(8 * In::WIDTH, 8);
            continue;
        }
        const int narrow = _mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16((short)0xF800)), zero));
        if (narrow == 0) {
            // Eight three-byte characters: each one's bytes in a 32-bit lane,
            // stored four bytes at a time in order, each store's fourth byte
            // overwritten by the next; the last stores three.
            const __m128i low6 = _mm_set1_epi32(0x3F);
            alignas(16) uint32_t words[8];
            for (int h = 0; h < 2; h++) {
                const __m128i x = h ? _mm_unpackhi_epi16(u, zero) : _mm_unpacklo_epi16(u, zero);
                const __m128i w = _mm_or_si128(
                    _mm_or_si128(_mm_srli_epi32(x, 12), _mm_set1_epi32(0x8080E0)),
                    _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(x, 6), low6), 8),
                                 _mm_slli_epi32(_mm_and_si128(x, low6), 16)));
                _mm_store_si128((__m128i *)(words + 4 * h), w);
            }
            for (int i = 0; i < 7; i++)
                memcpy(c.out + 3 * i, &words[i], 4);
            memcpy(c.out + 21, &words[7], 3);
            c.advance(8 * In::WIDTH, 24);
            continue;
        }
        alignas(16) uint16_t units[8];
        _mm_store_si128((__m128i *)units, u);
        size_t w = 0;
        for (unsigned unit : units) {
            const size_t n = utf8_out::len(unit);
            utf8_out::put(c.out + w, unit, n);
            w += n;
        }
        c.advance(8 * In::WIDTH, w);
    }
}

// The blocks of a pair of forms, if it has any.
template <class In, class Out, bool Little>
inline void blocks(cursor &c, const stops<unsigned> &s, const stop_lanes &lanes) {
    if constexpr (In::WIDTH != 0 && Out::WIDTH != 0) {
        units8<In, Out>(c, Little, lanes);
    } else if constexpr (In::WIDTH == 0 && Out::WIDTH != 0) {
        ascii_from_utf8<Out>(c, lanes);
        utf8_bmp_chars<Out>(c, s);
    } else if constexpr (In::WIDTH != 0 && Out::WIDTH == 0) {
        units_to_utf8<In, Little>(c, lanes);
    }
}

// The source's order is a template argument: every unit read and every
// block is built for one order.
template <class In, class Out, bool Little>
void convert_in_order(cursor &c, const stops<unsigned> &s) {
    const stop_lanes lanes(s);
    while (c.inleft > 0 && c.outleft > 0) {
        blocks<In, Out, Little>(c, s, lanes);
        if (c.inleft == 0 || c.outleft == 0) break;
        unsigned cp;
        const size_t n = In::read(Little, c.in, c.inleft, &cp);
        if (n == 0 || (cp < 0x80 && s.hit(cp))) break;
        if (cp == UCS_BOM || cp == 0xFFFE || cp == 0xFFFF) break;
        const size_t m = Out::len(cp);
        if (m == 0 || m > c.outleft) break;
        Out::put(c.out, cp, m);
        c.advance(n, m);
    }
}

template <class In, class Out>
void convert_unicode(const iconv_state *st, const unsigned char **in, size_t *inleft,
                     unsigned char **out, size_t *outleft) {
    stops<unsigned> s;
    bool little = false;
    if (!make_stops(st, s) || !In::ready(st, &little) || !Out::ready(st)) return;
    cursor c{*in, *inleft, *out, *outleft};
    if (In::WIDTH == 0 || !little)
        convert_in_order<In, Out, false>(c, s);
    else
        convert_in_order<In, Out, true>(c, s);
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
