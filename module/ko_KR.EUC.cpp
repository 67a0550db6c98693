// The EUC-KR locale's codec between one multibyte character and one wide
// character (EUC-KR: ASCII plus KS X 1001 two-byte characters, lead and trail
// bytes 0xA1-0xFE). A two-byte character l t becomes the wide character
// 0x30000000 | (l & 0x7F) << 7 | (t & 0x7F). Stateless.
#include <errno.h>
#include <stddef.h>

#include "encodings/korean_common.h"

extern "C" ICV_EXPORT int __mbtowc_euc_euckr(void *unused, wchar_t *pwc, const char *s, size_t n) {
    (void)unused;
    if (s == NULL) return 0; // no shift state
    if (n == 0) return -1;
    const unsigned char *b = (const unsigned char *)s;
    if (b[0] < 0x80) {
        if (pwc != NULL) *pwc = (wchar_t)b[0];
        return b[0] == 0 ? 0 : 1;
    }
    if (!euckr_is_dbcs_byte(b[0])) {
        errno = EILSEQ;
        return -1;
    }
    if (n < 2) return -1; // cut short: not an error of the bytes themselves
    if (!euckr_is_dbcs_byte(b[1])) {
        errno = EILSEQ;
        return -1;
    }
    if (pwc != NULL)
        *pwc = (wchar_t)(0x30000000u | ((unsigned)(b[0] & 0x7F) << 7) | (unsigned)(b[1] & 0x7F));
    return 2;
}

extern "C" ICV_EXPORT int __wctomb_euc_euckr(void *unused, char *s, wchar_t wc) {
    (void)unused;
    if (s == NULL) return 0; // no shift state
    const unsigned int w = (unsigned int)wc;
    if (w == 0xFFFFFFFFu) return -1;
    if (w <= 0x7F) {
        s[0] = (char)w;
        return 1;
    }
    if ((w & 0x30000000u) != 0x30000000u) return -1;
    // Stored before tested: callers must give two bytes of room either way.
    const unsigned int lead = ((w >> 7) & 0x7F) | 0x80;
    s[0] = (char)lead;
    if (!euckr_is_dbcs_byte(lead)) return -1;
    const unsigned int trail = (w & 0x7F) | 0x80;
    s[1] = (char)trail;
    if (!euckr_is_dbcs_byte(trail)) return -1;
    return 2;
}
