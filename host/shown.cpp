// How names and characters are shown in messages: whatever would drive the
// terminal or reorder the text around it is escaped, so that a hostile file
// or encoding name cannot disguise the message it stands in.

#include "internal.h"

#include <cerrno>
#include <cstdio>

namespace icvkit_host {

bool acts_on_text(unsigned cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string shown(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t len = text.size();
    std::string s;
    s.reserve(len);
    size_t valid_end = 0; // the bytes from i up to here are valid sequences
    for (size_t i = 0; i < len;) {
        if (i >= valid_end) valid_end = i + multibyte_unicode_end(p + i, len - i, true);
        char esc[8];
        if (i == valid_end) {
            // Not part of a valid sequence: the byte itself, whatever it is.
            std::snprintf(esc, sizeof esc, "\\x%02x", p[i]);
            s += esc;
            ++i;
            continue;
        }
        const unsigned lead = p[i];
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? lead : lead & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k)
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        if (!acts_on_text(cp))
            s.append(text.substr(i, n));
        else {
            std::snprintf(esc, sizeof esc, cp < 0x80 ? "\\x%02x" : "\\u%04x", cp);
            s += esc;
        }
        i += n;
    }
    return s;
}

} // namespace icvkit_host

using namespace icvkit_host;

extern "C" ICVKIT_HOST_API int icvkit_name_text(const char *name, size_t len, char *text,
                                                size_t size) try {
    if (!name && len) {
        errno = EINVAL;
        return -1;
    }
    std::string t = shown(std::string_view(name ? name : "", len));
    if (text && size) std::snprintf(text, size, "%s", t.c_str());
    return static_cast<int>(t.size());
} catch (...) {
    errno = ENOMEM;
    return -1;
}
