// The bulk kernel of UTF-8 into itself, icv_fast_utf8_utf8 (same_copy.h):
// each sequence checked as strictly as the reader checks it (no overlong
// form, no surrogate, nothing above U+10FFFF; U+FEFF is a character there).
#include "fastlane/same_copy.h"

namespace {

struct utf8_char {
    // The length of the valid UTF-8 character at p, 0 when there is none
    // or the input ends within it.
    static size_t length(const iconv_state *, const unsigned char *p, size_t left) {
        const unsigned lead = p[0];
        size_t n;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        if (left < n || p[1] < low || p[1] > high) return 0;
        for (size_t i = 2; i < n; i++)
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        return n;
    }
};

} // namespace

ICV_COPY_KERNEL(utf8, utf8, utf8_char)
