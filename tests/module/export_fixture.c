/* Stand-in with the module's dynamic interface, for showing that the export
 * check fails on one stray symbol or one extra needed library. */
#include <stddef.h>
#include <string.h>
#ifdef FIXTURE_NEEDS_LIBM
#include <math.h>
#endif

#define ENTRY(name)                                                                                \
    int name(void);                                                                                \
    int name(void) {                                                                               \
        return 0;                                                                                  \
    }

ENTRY(_icv_open)
ENTRY(_icv_open_attr)
ENTRY(_icv_close)
ENTRY(_icv_iconv)
ENTRY(_icv_iconvctl)
ENTRY(_icv_iconvstr)
ENTRY(_generic_iconv_open)
ENTRY(_generic_iconv_close)
ENTRY(_generic_iconv)
ENTRY(__mbtowc_euc_euckr)
ENTRY(__wctomb_euc_euckr)
const int euckr_desc = 1;
const int ucs2le_desc = 2;

/* Needs the C library, as the module does. */
size_t _icv_fixture_len(const char *s);
size_t _icv_fixture_len(const char *s) {
    return strlen(s);
}

#ifdef FIXTURE_STRAY_EXPORT
ENTRY(icv_stray)
#endif

#ifdef FIXTURE_NEEDS_LIBM
double fixture_cos(double x);
double fixture_cos(double x) {
    return cos(x);
}
#endif
