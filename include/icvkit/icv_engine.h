/*
 * icvkit converter engine: the records a converter module is built from (the
 * per-handle state, the encoding descriptor, composition entries), the
 * engine's three functions and the exported descriptor records. For module
 * builders; a host needs only icvkit/icv_module.h.
 */
#ifndef ICVKIT_ICV_ENGINE_H
#define ICVKIT_ICV_ENGINE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "icvkit/icv_module.h"

#ifdef __cplusplus
extern "C" {
#endif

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
 * init_udata, save_state, restore_state, read_wchar, output_wchar and
 * flush_output may be NULL.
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

/* The per-handle conversion state. The exported engine functions take it, so
 * its layout is part of their ABI: fields stay in this order. */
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
    int input_ends;    /* CTL_SET_END: the call's input is the last of it */
    icv_counts counts; /* what the last call did (CTL_GET_COUNTS) */
    int nonid_stop;    /* CTL_SET_NONID_STOP: stop before a non-identical character */
    /* U+FEFF read is a character to write back, not a byte-order mark to
     * skip. The module layer sets it when the source and target descriptors
     * are one (a module of an encoding with itself is a checking copy, which
     * must keep every character); the Unicode readers consult it. */
    int keep_marks;
};

/* The engine, exported so other converter modules can pair descriptors. */
int _generic_iconv_open(iconv_state *st);
void _generic_iconv_close(iconv_state *st);
size_t _generic_iconv(iconv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft);

/* Descriptor records; each module exports its two. */
extern const encoding_desc euckr_desc;
extern const encoding_desc cp949_desc;
extern const encoding_desc johab_desc;
extern const encoding_desc iso2022kr_desc;
extern const encoding_desc utf8_desc;
extern const encoding_desc ucs2le_desc;
extern const encoding_desc ucs2be_desc;
extern const encoding_desc utf16le_desc;
extern const encoding_desc utf16be_desc;
extern const encoding_desc utf32le_desc;
extern const encoding_desc utf32be_desc;
/* Sources only: the byte order from a mark at the start. */
extern const encoding_desc utf16_desc;
extern const encoding_desc utf32_desc;
extern const encoding_desc ucs2_desc;

/* EUC-KR locale codec: one multibyte character <-> one wide character. */
int __mbtowc_euc_euckr(void *unused, wchar_t *pwc, const char *s, size_t n);
int __wctomb_euc_euckr(void *unused, char *s, wchar_t wc);

#ifdef __cplusplus
}
#endif

#endif /* ICVKIT_ICV_ENGINE_H */
