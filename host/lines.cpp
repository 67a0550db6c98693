// Lines of an input, for messages that say where in it something stands: the
// source's line feed (derived from its row of the names table) counted in
// the bytes as they are read, so that a byte offset can also be given as a
// line and a column. A caller runs it on every byte it converts, so the
// count of single-byte line feeds goes sixteen bytes a step.

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace icvkit_host {
namespace {

// The line feed in each shape it takes: one byte, or a unit of two or four
// bytes in either order.
constexpr char lf_byte[] = {0x0A};
constexpr char lf_low_first[2][4] = {{0x0A, 0}, {0x0A, 0, 0, 0}};
constexpr char lf_high_first[2][4] = {{0, 0x0A}, {0, 0, 0, 0x0A}};

// How many of the n bytes at p are b.
size_t count_byte(const unsigned char *p, size_t n, unsigned char b) {
    size_t total = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(static_cast<char>(b));
    while (n - i >= 16) {
        // Each lane counts to 255 at most before it would wrap.
        const size_t blocks = std::min<size_t>((n - i) / 16, 255);
        __m128i acc = _mm_setzero_si128();
        for (size_t k = 0; k < blocks; ++k, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, want));
        }
        const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        total += p[i] == b;
    return total;
}

void add_bytes(icvkit_lines &l, const unsigned char *p, size_t n) {
    const unsigned char lf = l.lf[0];
    if (const size_t count = count_byte(p, n, lf)) {
        const auto *last = static_cast<const unsigned char *>(memrchr(p, lf, n));
        l.line += count;
        l.line_start = l.offset + static_cast<uint64_t>(last - p) + 1;
    }
    l.offset += n;
}

// A line feed of w bytes counts only where a unit begins: at a multiple of w
// from the input's start. A unit cut by the end of one piece is kept and
// completed from the next.
void add_units(icvkit_lines &l, const unsigned char *p, size_t n) {
    const size_t w = l.lf_len;
    if (l.cut_len) {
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
    // The byte 0x0A of the unit is looked for; the rest of it is checked.
    const size_t key = l.lf[0] ? 0 : w - 1;
    const size_t whole = n - n % w;
    for (size_t at = 0; at < whole;) {
        const void *hit = std::memchr(p + at, l.lf[key], whole - at);
        if (!hit) break;
        const size_t off = static_cast<size_t>(static_cast<const unsigned char *>(hit) - p);
        const size_t unit = off - off % w;
        if (off % w == key && std::memcmp(p + unit, l.lf, w) == 0) {
            ++l.line;
            l.line_start = l.offset + unit + w;
            at = unit + w;
        } else {
            at = off + 1;
        }
    }
    std::memcpy(l.cut, p + whole, n - whole);
    l.cut_len = static_cast<unsigned>(n - whole);
    l.offset += n;
}

} // namespace

const char *line_feed(const icvkit_encoding *e, size_t &len) {
    len = 0;
    if (!e) return nullptr;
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
    const char *lf = line_feed(find_encoding(encoding), n);
    if (!lf) {
        lf = lf_byte;
        n = 1;
    }
    std::memcpy(lines->lf, lf, n);
    lines->lf_len = static_cast<unsigned>(n);
    return 0;
}

ICVKIT_HOST_API void icvkit_lines_add(icvkit_lines *lines, const void *buf, size_t len) {
    if (!lines || !buf || len == 0) return;
    const auto *p = static_cast<const unsigned char *>(buf);
    if (lines->lf_len > 1)
        add_units(*lines, p, len);
    else
        add_bytes(*lines, p, len);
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
