// Lines of an input, for messages that say where in it something stands: the
// source's line feed (derived from its row of the names table) counted in
// the bytes as they are read, so that a byte offset can also be given as a
// line and a column. A caller runs it on every byte it converts, so the
// line feeds are counted with vectors of 16 or 32 bytes.

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace icvkit_host {
namespace {

// The line feed in each shape it takes: one byte, or a unit of two or four
// bytes in either order.
constexpr char lf_byte[] = {0x0A};
constexpr char lf_low_first[2][4] = {{0x0A, 0}, {0x0A, 0, 0, 0}};
constexpr char lf_high_first[2][4] = {{0, 0x0A}, {0, 0, 0, 0x0A}};

// Line feeds are counted a vector at a time: each unit compared as a lane of
// its width, the matches added up in byte lanes (a unit of w bytes adds w)
// and summed every so often, before a byte lane could wrap; the last one is
// then found from the end, where it is near.
template <size_t W> bool is_lf(const unsigned char *p, uint32_t unit) {
    uint32_t u = 0;
    std::memcpy(&u, p, W);
    return u == unit;
}

template <size_t W> size_t count_tail(const unsigned char *p, size_t n, uint32_t unit) {
    size_t total = 0;
    for (size_t i = 0; i + W <= n; i += W)
        total += is_lf<W>(p + i, unit);
    return total;
}

#if defined(__SSE2__)
template <size_t W> __m128i eq128(__m128i v, __m128i want) {
    if constexpr (W == 1) return _mm_cmpeq_epi8(v, want);
    if constexpr (W == 2) return _mm_cmpeq_epi16(v, want);
    return _mm_cmpeq_epi32(v, want);
}

template <size_t W> size_t count_sse2(const unsigned char *p, size_t n, uint32_t unit) {
    const __m128i want = W == 1   ? _mm_set1_epi8(static_cast<char>(unit))
                         : W == 2 ? _mm_set1_epi16(static_cast<short>(unit))
                                  : _mm_set1_epi32(static_cast<int>(unit));
    size_t bytes = 0, i = 0;
    while (n - i >= 64) {
        // Two vectors a round into each byte lane: 127 rounds before 255.
        const size_t rounds = std::min<size_t>((n - i) / 64, 127);
        __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (size_t k = 0; k < rounds; ++k, i += 64) {
            const auto *q = reinterpret_cast<const __m128i *>(p + i);
            a = _mm_sub_epi8(a, eq128<W>(_mm_loadu_si128(q), want));
            b = _mm_sub_epi8(b, eq128<W>(_mm_loadu_si128(q + 1), want));
            a = _mm_sub_epi8(a, eq128<W>(_mm_loadu_si128(q + 2), want));
            b = _mm_sub_epi8(b, eq128<W>(_mm_loadu_si128(q + 3), want));
        }
        const __m128i sums = _mm_add_epi64(_mm_sad_epu8(a, _mm_setzero_si128()),
                                           _mm_sad_epu8(b, _mm_setzero_si128()));
        bytes += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    return bytes / W + count_tail<W>(p + i, n - i, unit);
}

template <size_t W> [[gnu::target("avx2")]] __m256i eq256(__m256i v, __m256i want) {
    if constexpr (W == 1) return _mm256_cmpeq_epi8(v, want);
    if constexpr (W == 2) return _mm256_cmpeq_epi16(v, want);
    return _mm256_cmpeq_epi32(v, want);
}

template <size_t W>
[[gnu::target("avx2")]] size_t count_avx2(const unsigned char *p, size_t n, uint32_t unit) {
    const __m256i want = W == 1   ? _mm256_set1_epi8(static_cast<char>(unit))
                         : W == 2 ? _mm256_set1_epi16(static_cast<short>(unit))
                                  : _mm256_set1_epi32(static_cast<int>(unit));
    size_t bytes = 0, i = 0;
    while (n - i >= 128) {
        const size_t rounds = std::min<size_t>((n - i) / 128, 127);
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (size_t k = 0; k < rounds; ++k, i += 128) {
            const auto *q = reinterpret_cast<const __m256i *>(p + i);
            a = _mm256_sub_epi8(a, eq256<W>(_mm256_loadu_si256(q), want));
            b = _mm256_sub_epi8(b, eq256<W>(_mm256_loadu_si256(q + 1), want));
            a = _mm256_sub_epi8(a, eq256<W>(_mm256_loadu_si256(q + 2), want));
            b = _mm256_sub_epi8(b, eq256<W>(_mm256_loadu_si256(q + 3), want));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, _mm256_setzero_si256()),
                                              _mm256_sad_epu8(b, _mm256_setzero_si256()));
        __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
        bytes += static_cast<size_t>(_mm_cvtsi128_si32(s));
    }
    return bytes / W + count_sse2<W>(p + i, n - i, unit);
}

template <size_t W> size_t count_units(const unsigned char *p, size_t n, uint32_t unit) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? count_avx2<W>(p, n, unit) : count_sse2<W>(p, n, unit);
}
#else
template <size_t W> size_t count_units(const unsigned char *p, size_t n, uint32_t unit) {
    return count_tail<W>(p, n, unit);
}
#endif

// Line feeds among the units of w bytes at p (n a multiple of w, p at a
// unit's start): how many, and the end of the last (0 for none), looked for
// backwards by the unit's byte 0x0A.
template <size_t W>
size_t lf_units(const unsigned char *p, size_t n, const unsigned char *lf, size_t &last_end) {
    uint32_t unit = 0;
    std::memcpy(&unit, lf, W);
    last_end = 0;
    const size_t count = count_units<W>(p, n, unit);
    const size_t key = lf[0] ? 0 : W - 1;
    for (size_t end = n; count && end > 0;) {
        const auto *hit = static_cast<const unsigned char *>(memrchr(p, lf[key], end));
        if (!hit) break;
        const size_t off = static_cast<size_t>(hit - p);
        if (off % W == key && is_lf<W>(p + off - key, unit)) {
            last_end = off - key + W;
            break;
        }
        end = off;
    }
    return count;
}

// A source that reads its order from a mark: big-endian until its first
// unit, whole, shows the little-endian mark (U+FEFF, 0xFF first).
void decide_order(icvkit_lines &l, const unsigned char *p, size_t n) {
    const size_t w = l.lf_len;
    if (l.cut_len + n < w) return; // the first unit is not whole yet
    unsigned char head[4];
    std::memcpy(head, l.cut, l.cut_len);
    std::memcpy(head + l.cut_len, p, w - l.cut_len);
    const bool little =
        head[0] == 0xFF && head[1] == 0xFE && (w == 2 || (head[2] == 0 && head[3] == 0));
    if (little) std::memcpy(l.lf, l.lf_marked, w);
    l.lf_marked_len = 0;
}

void add_units(icvkit_lines &l, const unsigned char *p, size_t n) {
    if (l.lf_marked_len) decide_order(l, p, n);
    const size_t w = l.lf_len;
    if (l.cut_len) {
        // A unit cut by the end of the piece before.
        const size_t k = std::min(w - l.cut_len, n);
        std::memcpy(l.cut + l.cut_len, p, k);
        l.cut_len += static_cast<unsigned>(k);
        l.offset += k;
        p += k;
        n -= k;
        if (l.cut_len < w) return;
        if (std::memcmp(l.cut, l.lf, w) == 0) {
            ++l.line;
            l.line_start = l.offset;
        }
        l.cut_len = 0;
    }
    const size_t whole = n - n % w;
    size_t last_end = 0;
    const size_t count = w == 1   ? lf_units<1>(p, whole, l.lf, last_end)
                         : w == 2 ? lf_units<2>(p, whole, l.lf, last_end)
                                  : lf_units<4>(p, whole, l.lf, last_end);
    if (count) {
        l.line += count;
        l.line_start = l.offset + last_end;
    }
    // Bytes of a unit the next piece completes.
    std::memcpy(l.cut, p + whole, n - whole);
    l.cut_len = static_cast<unsigned>(n - whole);
    l.offset += n;
}

} // namespace

// The form of the family a source that takes its order from a mark names,
// in one order (little: the one whose mark begins with 0xFF), or nullptr.
const icvkit_encoding *marked_form(const icvkit_encoding &e, bool little) {
    for (const icvkit_encoding &f : table())
        if (*f.family && std::strcmp(f.family, e.name) == 0 && f.mark && f.mark_len >= 2 &&
            (static_cast<unsigned char>(f.mark[0]) == 0xFF) == little)
            return &f;
    return nullptr;
}

const char *line_feed(const icvkit_encoding *e, size_t &len) {
    len = 0;
    if (!e) return nullptr;
    // Without a mark such a source is big-endian.
    if (e->roles & ICVKIT_ROLE_SOURCE_ONLY)
        if (const icvkit_encoding *big = marked_form(*e, false)) return line_feed(big, len);
    len = 1;
    if (!*e->family || !e->mark || (e->mark_len != 2 && e->mark_len != 4)) return lf_byte;
    // The mark is U+FEFF in one unit: its 0xFF byte is the unit's low one.
    const int wide = e->mark_len == 4;
    const auto *mark = reinterpret_cast<const unsigned char *>(e->mark);
    if (mark[0] == 0xFF) {
        len = e->mark_len;
        return lf_low_first[wide];
    }
    if (mark[e->mark_len - 1] == 0xFF) {
        len = e->mark_len;
        return lf_high_first[wide];
    }
    return lf_byte;
}

} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API const char *icvkit_line_feed(const icvkit_encoding *e, size_t *len) {
    size_t n = 0;
    const char *lf = line_feed(e, n);
    if (len) *len = n;
    return lf;
}

ICVKIT_HOST_API int icvkit_lines_start(icvkit_lines *lines, const char *encoding) {
    if (!lines || !encoding) {
        errno = EINVAL;
        return -1;
    }
    *lines = icvkit_lines{};
    lines->line = 1;
    size_t n = 0;
    const icvkit_encoding *e = find_encoding(encoding);
    // A source that takes its order from a mark: the little-endian line feed
    // too, for an input that begins with that mark.
    if (e && (e->roles & ICVKIT_ROLE_SOURCE_ONLY))
        if (const icvkit_encoding *little = marked_form(*e, true)) {
            size_t len = 0;
            const char *little_lf = line_feed(little, len);
            std::memcpy(lines->lf_marked, little_lf, len);
            lines->lf_marked_len = static_cast<unsigned>(len);
        }
    const char *lf = line_feed(e, n);
    if (!lf) {
        lf = lf_byte;
        n = 1;
    }
    std::memcpy(lines->lf, lf, n);
    lines->lf_len = static_cast<unsigned>(n);
    return 0;
}

ICVKIT_HOST_API void icvkit_lines_add(icvkit_lines *lines, const void *buf, size_t len) {
    // Not started (or not by icvkit_lines_start): nothing to count with.
    if (!lines || !buf || len == 0 ||
        (lines->lf_len != 1 && lines->lf_len != 2 && lines->lf_len != 4))
        return;
    const auto *p = static_cast<const unsigned char *>(buf);
    add_units(*lines, p, len);
}

ICVKIT_HOST_API int icvkit_position_text(const icvkit_lines *lines, char *text, size_t size) {
    if (!lines) {
        errno = EINVAL;
        return -1;
    }
    return std::snprintf(text, size,
                         "position %" PRIu64 " (line %" PRIu64 ", byte column %" PRIu64 ")",
                         lines->offset, lines->line, lines->offset - lines->line_start + 1);
}

} // extern "C"
