// The bulk kernel of UTF-8 into itself, icv_fast_utf8_utf8 (same_copy.h):
// each sequence checked as strictly as the reader checks it (U+FEFF is a
// character there).
#include "fastlane/same_copy.h"

namespace {

struct utf8_char {
    static size_t length(const iconv_state *, const unsigned char *p, size_t left) {
        return fastlane::utf8_length(p, left);
    }
};

} // namespace

ICV_COPY_KERNEL(utf8, utf8, utf8_char)
