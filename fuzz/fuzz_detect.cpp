// icvkit_detect against the rules read one byte at a time from the public
// table: for every candidate, whether it reads all the text; for none, the
// furthest offset. The detector reads 64-byte blocks; this reference reads
// sequences and looks cells up in the sorted tables, so the two share no
// code. The first input byte says whether the bytes are the whole input and
// whether the rest is raw or stands for pieces of text (ASCII, cells of each
// table, sequences of the variable-width form, good and bad), which makes
// long texts where a fault can fall anywhere in a block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "icvkit/host.h"

using namespace icvfuzz;

namespace {

bool in_cells(const icvkit_encoding &e, unsigned code) {
    const unsigned int(*last)[2] = e.cells + e.ncells;
    const unsigned int(*at)[2] = std::lower_bound(
        e.cells, last, code, [](const unsigned int(&c)[2], unsigned v) { return c[0] < v; });
    if (at != last && (*at)[0] == code) return true;
    for (const unsigned int(*r)[2] = e.user_cells; r && (*r)[0]; ++r)
        if (code >= (*r)[0] && code <= (*r)[1]) return true;
    return false;
}

size_t cells_end(const icvkit_encoding &e, const unsigned char *p, size_t len, bool whole) {
    for (size_t i = 0; i < len;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 == len) {
            if (whole) return i;
            for (unsigned trail = 0; trail < 0x100; ++trail)
                if (in_cells(e, p[i] << 8 | trail)) return len;
            return i;
        }
        if (!in_cells(e, p[i] << 8 | p[i + 1])) return i;
        i += 2;
    }
    return len;
}

size_t utf8_end(const unsigned char *p, size_t len, bool whole) {
    for (size_t i = 0; i < len;) {
        const unsigned b = p[i];
        size_t n = b < 0x80                 ? 1
                   : b >= 0xC2 && b <= 0xDF ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
        if (n == 0) return i;
        unsigned cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if (i + k == len) return whole ? i : len;
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = cp << 6 | (p[i + k] & 0x3F);
            // Overlong forms, surrogates and values past U+10FFFF show at the
            // second byte already.
            if (k == 1 && n >= 3) {
                const unsigned top = cp << 6 * (n - 2);
                if ((n == 3 && top < 0x800) || (n == 3 && top >= 0xD800 && top <= 0xDFFF) ||
                    (n == 4 && (top < 0x10000 || top > 0x10FFFF)))
                    return i;
            }
        }
        i += n;
    }
    return len;
}

// Seven-bit text with shift bytes, read a byte at a time: where it stops,
// and whether the designator was read before that.
size_t shifted_end(const icvkit_encoding &e, const unsigned char *p, size_t len, bool whole,
                   bool &designated) {
    static const unsigned char des[] = {0x1B, '$', ')', 'C'};
    bool so = false;
    designated = false;
    auto pair_byte = [](unsigned b) { return b >= 0x21 && b <= 0x7E; };
    for (size_t i = 0; i < len;) {
        const unsigned b = p[i];
        if (b == 0x1B) {
            size_t k = 1;
            while (k < 4 && i + k < len && p[i + k] == des[k])
                ++k;
            if (k == 4) {
                designated = true;
                i += 4;
                continue;
            }
            return i + k == len && !whole ? len : i;
        }
        if (b >= 0x80) return i;
        if (b == 0x0E) {
            if (!designated) return i;
            so = true;
        } else if (b == 0x0F || b == '\n' || b == '\r') {
            so = false;
        } else if (so) {
            if (!pair_byte(b)) return i;
            if (i + 1 == len) return whole ? i : len;
            if (!pair_byte(p[i + 1]) || !in_cells(e, (b | 0x80) << 8 | (p[i + 1] | 0x80u)))
                return i;
            ++i;
        }
        ++i;
    }
    return len;
}

// Pieces the shaped inputs are made of.
std::string piece(unsigned b) {
    static const char *const fixed[] = {"\xB0\xA1",
                                        "\xC8\xFE",
                                        "\xA1\xA1",
                                        "\xCA\xA1",
                                        "\xFD\xFE",
                                        "\xA2\xE8",
                                        "\xC9\xA1",
                                        "\xFE\xFE",
                                        "\xC9\xFA",
                                        "\x81\x41",
                                        "\x8C\x63",
                                        "\xC6\x52",
                                        "\xA1\xFF",
                                        "\x80\xA1",
                                        "\xEA\xB0\x80",
                                        "\xED\x9E\xA3",
                                        "\xED\xA0\x80",
                                        "\xE0\xA0\x80",
                                        "\xE0\x9F\xBF",
                                        "\xC3\xA9",
                                        "\xC0\x80",
                                        "\xF0\x9F\x98\x80",
                                        "\xF4\x90\x80\x80",
                                        "\xEF\xBB\xBF",
                                        "\xFF",
                                        "\x1B$)C",
                                        "\x0E",
                                        "\x0F",
                                        "\x0E\x30\x21",
                                        "\x1B$"};
    constexpr unsigned nfixed = sizeof fixed / sizeof fixed[0];
    if (b < 0x60) return std::string(1, static_cast<char>(b < 0x20 ? ' ' : b));
    if (b < 0x60 + nfixed) return fixed[b - 0x60];
    if (b < 0xE0) return std::string(1, static_cast<char>(0x41 + (b & 0x1F))) + ' ';
    return std::string(1, static_cast<char>(b)); // a raw byte from 0xE0
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool whole = data[0] & 1;
    std::string text;
    if (data[0] & 2) {
        for (size_t i = 1; i < size; ++i)
            text += piece(data[i]);
    } else {
        text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t len = text.size();

    icvkit_detection d;
    if (icvkit_detect(p, len, whole, &d) != 0) fail("icvkit_detect failed");
    // The same bytes fed to a detector in pieces (of 1 to 64 bytes, from the
    // first input byte) give the same answer.
    const std::unique_ptr<icvkit_detector, decltype(&icvkit_detector_free)> owner(
        icvkit_detector_new(), icvkit_detector_free);
    icvkit_detector *det = owner.get();
    if (!det) fail("icvkit_detector_new failed");
    const size_t step = 1 + (data[0] >> 2);
    for (size_t at = 0; at < len; at += step)
        icvkit_detector_feed(det, p + at, std::min(step, len - at));
    icvkit_detection pieces;
    icvkit_detector_result(det, whole, &pieces);
    if (pieces.by != d.by || pieces.encoding != d.encoding || pieces.also != d.also ||
        pieces.valid != d.valid || pieces.furthest != d.furthest || pieces.offset != d.offset ||
        std::strcmp(pieces.reason, d.reason) != 0)
        fail(std::string("fed in pieces of ") + std::to_string(step) + ": " + pieces.reason +
             "; at once: " + d.reason);
    if (d.by == ICVKIT_BY_MARK) {
        if (!d.encoding || !d.encoding->mark ||
            text.compare(0, d.encoding->mark_len, d.encoding->mark, d.encoding->mark_len) != 0)
            fail("a mark that does not begin the text");
        return 0;
    }
    // Seven-bit text with the designator that its reader reads whole is
    // named before the ASCII rule.
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        if (!(e->roles & ICVKIT_ROLE_DETECT) || e->rule != ICVKIT_RULE_SHIFTED_CELLS) continue;
        bool designated = false, unused = false;
        const bool named = shifted_end(*e, p, len, whole, designated) == len && designated;
        if (named != (d.by == ICVKIT_BY_RULE && d.encoding == e))
            fail(std::string(e->name) +
                 (named ? " reads it whole, the detector names "
                        : " is named, its reader stops; answer ") +
                 (d.encoding ? d.encoding->name : "none"));
        const size_t start_end = shifted_end(*e, p, len, false, unused);
        if (icvkit_detector_stop(det, i) != (start_end == len ? UINT64_MAX : start_end))
            fail(std::string(e->name) + ": the detector's stop is not the rule's");
        if (named) return 0;
        break; // detection tries the first of such rows
    }
    const bool ascii = std::all_of(p, p + len, [](unsigned char c) { return c < 0x80; });
    if (ascii != (d.by == ICVKIT_BY_ASCII)) fail("ASCII answered wrongly");
    if (ascii) return 0;

    size_t furthest = 0;
    bool any = false;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        if (!(e->roles & ICVKIT_ROLE_DETECT)) continue;
        size_t end;
        if (e->rule == ICVKIT_RULE_MULTIBYTE_UNICODE)
            end = utf8_end(p, len, whole);
        else if (e->rule == ICVKIT_RULE_CELLS)
            end = cells_end(*e, p, len, whole);
        else
            continue;
        const bool reads_all = end == len;
        // Its stop, a character cut at the end counted as read.
        const size_t start_end = e->rule == ICVKIT_RULE_MULTIBYTE_UNICODE
                                     ? utf8_end(p, len, false)
                                     : cells_end(*e, p, len, false);
        if (icvkit_detector_stop(det, i) != (start_end == len ? UINT64_MAX : start_end))
            fail(std::string(e->name) + ": the detector's stop is not the rule's");
        if (reads_all != ((d.valid >> i & 1) != 0))
            fail(std::string(e->name) + (reads_all ? " reads it all, the detector says not"
                                                   : " stops at " + std::to_string(end) +
                                                         ", the detector says it reads it all"));
        furthest = std::max(furthest, end);
        any |= reads_all;
    }
    if (any != (d.by == ICVKIT_BY_RULE)) fail("answered by a rule that no candidate passes");
    if (!any && d.offset != furthest)
        fail("none at offset " + std::to_string(d.offset) + ", the furthest candidate reaches " +
             std::to_string(furthest));
    return 0;
}
