/*
 * icvkit converter module: the C ABI a host framework (or any caller) uses.
 *
 * A handle is the address of one iconv_state record. The open entry points
 * return ICV_INVALID_HANDLE (every bit set) on failure, never NULL.
 * Usable from C and C++.
 */
#ifndef ICVKIT_ICV_MODULE_H
#define ICVKIT_ICV_MODULE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Behaviour flags, bits of iconv_state.flags. */
#define CVF_SKIP_NUL 0x0001        /* string mode: consume NUL, write nothing */
#define CVF_ILLEGAL_REPLACE 0x0002 /* illegal input -> target's replacement char */
#define CVF_ILLEGAL_DISCARD 0x0100 /* illegal input dropped */
#define CVF_ILLEGAL_HEX 0x0200     /* illegal input -> "IL--XX" per byte */
#define CVF_ILLEGAL_UNHEX 0x0400   /* "IL--XX" in the input -> the byte XX */
#define CVF_NONID_DISCARD 0x0800   /* non-identical char dropped (still counted) */
#define CVF_NONID_HEX 0x1000       /* non-identical char -> "NI--XX" per byte */
#define CVF_NONID_UNHEX 0x2000     /* "NI--XX" in the input -> the byte XX */
#define CVF_NONID_TRANSLIT 0x4000  /* non-identical char -> transliteration plug-in */

/* Groups read and written by the control requests. */
#define CVF_DISCARD_GROUP (CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD)
#define CVF_TRANSLIT_GROUP CVF_NONID_TRANSLIT

/* Control request codes for _icv_iconvctl. */
#define CTL_GET_FLAGS 1
#define CTL_GET_DISCARD 2
#define CTL_GET_TRANSLIT 3
#define CTL_SET_FLAGS 4
#define CTL_SET_DISCARD 5
#define CTL_SET_TRANSLIT 6
#define CTL_GET_INFO 7

/* Failure results. */
#define ICV_INVALID_HANDLE ((void *)~(uintptr_t)0)
#define ICV_FAILURE ((size_t)-1)

/* Special inc values shared by every encoding. */
#define ICV_INC_NONE 0xFFFFFFFFu     /* reader: bytes consumed, no character */
#define ICV_INC_COMPOSED 0xFFFF0000u /* first target inc reserved for composed values */

struct iconv_state;
typedef struct iconv_state iconv_state;

/*
 * Encoding descriptor: one encoding's constants, reader/writer pair and
 * mappings to and from UCS-4. Constant, shared by every handle.
 *
 * Return-code rules (an inc is a 32-bit internal code of one character):
 *  hex_to_int     0..15 for a hex digit character, else -1.
 *  init_udata     allocate (if *udata is NULL) and reset private data;
 *                 > 0 ok; on allocation failure errno = ENOMEM and -1.
 *  read_char      called with inbytesleft > 0 and st->error == 0.
 *                 character: store inc, return its byte length (> 0);
 *                 no character (e.g. a byte-order mark): inc ICV_INC_NONE,
 *                 return the bytes consumed; illegal: st->error = EILSEQ,
 *                 return the illegal sequence's length; incomplete at the
 *                 end: st->error = EINVAL, return 0.
 *  output_char    bytes written (> 0); no room: st->error = E2BIG, write
 *                 nothing, return 0.
 *  flush_output   bytes written at reset; no room: st->error = E2BIG.
 *  inc_to_ucs4    store the UCS-4 value(s) and their byte length, return
 *                 that length; 0 when the inc has no Unicode value.
 *  ucs4_to_inc    store target inc(s), return their byte length (4 per
 *                 inc); 0 when the value has no form in this encoding.
 * Members 8, 9, 10, 12, 14 and 15 may be NULL.
 */
typedef struct encoding_desc {
    const unsigned int *non_id_chars;
    size_t non_id_chars_len;
    const unsigned int *non_id_prefix;
    size_t non_id_prefix_len;
    const unsigned int *illegal_prefix;
    size_t illegal_prefix_len;
    int (*hex_to_int)(unsigned int inc);
    int (*init_udata)(void **udata);
    void (*save_state)(void *udata);
    void (*restore_state)(void *udata);
    int (*read_char)(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                     unsigned int *inc);
    int (*read_wchar)(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                      unsigned int *inc);
    int (*output_char)(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                       size_t outbytesleft);
    int (*output_wchar)(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                        size_t outbytesleft);
    int (*flush_output)(iconv_state *st, unsigned char *outbuf, size_t outbytesleft);
    int (*inc_to_ucs4)(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc);
    int (*ucs4_to_inc)(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len);
} encoding_desc;

/* One entry of a composition table. */
typedef struct compose_entry {
    unsigned int seq[4];
    size_t seq_len;
    unsigned int composed;
} compose_entry;

/* The transliteration plug-in's "transliterate": 0 = no transliteration. */
typedef int (*icv_translit_fn)(unsigned int *result, size_t *result_len, const unsigned int *ucs4,
                               size_t ucs4_len);

/* The per-handle conversion state. Fields in this order; see the README. */
struct iconv_state {
    int error;
    int flags;
    size_t non_id_count;
    int from_wchar;
    int to_wchar;
    int conv_info;
    const encoding_desc *from_enc;
    const encoding_desc *to_enc;
    int hex_restored;
    icv_translit_fn translit;
    int (*inc_to_inc)(unsigned int *inc_out, unsigned int inc);
    void *from_enc_udata;
    void *to_enc_udata;
    void *translit_handle;
    int via_iconvstr;
    int compose_mode;
    const compose_entry *compose_table;
    size_t compose_table_len;
    unsigned int compose_buf[4];
    size_t compose_buf_len;
    unsigned int restore_buf[6];
    size_t restore_buf_len;
    unsigned char saved_bytes[24];
    size_t saved_bytes_len;
};

/* Module entry points. */
void *_icv_open(void);
void *_icv_open_attr(int flags, void *reserved);
void _icv_close(void *cd);
size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft);
int _icv_iconvctl(void *cd, int request, void *arg);
size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst, size_t *dst_left, int flags);

/* The engine, exported so other converter modules can pair descriptors. */
int _generic_iconv_open(iconv_state *st);
void _generic_iconv_close(iconv_state *st);
size_t _generic_iconv(iconv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft);

/* Descriptor records. */
extern const encoding_desc euckr_desc;
extern const encoding_desc ucs2le_desc;

/* EUC-KR locale codec: one multibyte character <-> one wide character. */
int __mbtowc_euc_euckr(void *unused, wchar_t *pwc, const char *s, size_t n);
int __wctomb_euc_euckr(void *unused, char *s, wchar_t wc);

#ifdef __cplusplus
}
#endif

#endif /* ICVKIT_ICV_MODULE_H */
