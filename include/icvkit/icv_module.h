/*
 * icvkit converter module: the C ABI a host framework (or any caller) uses to
 * drive any module FROM%TO.so.
 *
 * A handle is an untyped pointer the module's open returns; the open entry
 * points return ICV_INVALID_HANDLE (every bit set) on failure, never NULL.
 * The records a module is built from are in icvkit/icv_engine.h.
 * Usable from C and C++.
 *
 * Where a module was found: icvkit's host checks the file it found and loads
 * it through that open descriptor, as /proc/self/fd/N, which it keeps open
 * for as long as the module stays loaded. dladdr() on one of the module's own
 * symbols thus gives "/proc/self/fd/N", and readlink() of that name gives the
 * path of the file that was checked (its real place, links resolved, as the
 * kernel names it now: a file renamed or removed since shows that); a host
 * that loaded the module by a plain path gives that path, which readlink()
 * refuses with EINVAL. A module that wants a file beside itself takes the
 * directory from there and still opens that file with the checks of a file to
 * load: the name says where to look, not that what is there now may run.
 */
#ifndef ICVKIT_ICV_MODULE_H
#define ICVKIT_ICV_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Behaviour flags: a handle's flags word (_icv_open_attr, CTL_SET_FLAGS). */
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
/* Our own request: with an int 1, an incomplete character at the end of a
 * conversion call's input is illegal (all the bytes left are its sequence)
 * and the illegal-character policies apply to it; 0 turns that off. For the
 * last call of an input. A reset keeps it; a new handle starts with 0. */
#define CTL_SET_END 0x100
/* Our own request: arg points to an icv_counts whose size member the caller
 * has set to the bytes it passes (sizeof(icv_counts), or less for a caller
 * built with an earlier, shorter record); the module fills the rest of those
 * bytes with what the handle's last call did (a reset call included, failed
 * calls too) and never writes past them. A size too small for the first
 * count is EINVAL. Counts are of characters the call consumed: one whose
 * output did not fit is in none of them. */
#define CTL_GET_COUNTS 0x101
/* Our own request: with an int 1, a non-identical character stops the call
 * with EILSEQ before it (not consumed, not counted; stop kind
 * ICV_STOP_NONID), instead of meeting the non-identical policies; 0 turns
 * that off. A reset keeps it; a new handle starts with 0. */
#define CTL_SET_NONID_STOP 0x102
/* Our own request: arg points to an int of ICV_COMPOSE_* bits, which
 * sequences the handle reads as one character from now on; CTL_GET_COMPOSE
 * gives the bits back. A new handle (and _icv_iconvstr's) starts with
 * ICV_COMPOSE_DECOMPOSED alone; a reset keeps them. A module of an encoding
 * into itself never composes. */
#define CTL_SET_COMPOSE 0x103
#define CTL_GET_COMPOSE 0x104
/* Hangul syllables a legacy source writes as eight bytes (the filler and
 * three letters) are read as the syllables, and syllables a legacy target
 * has no cell for are written that way. Off: such sequences are read as the
 * letters they are (and counted, icv_counts.sequences_as_letters), and
 * those syllables are non-identical. */
#define ICV_COMPOSE_EIGHT_BYTE 0x1
/* Text of conjoining letters (an initial and a medial, optionally a final)
 * is composed into its precomposed syllable before it is written to a
 * target that holds syllables but not those letters. Unicode targets keep
 * the text as it is. */
#define ICV_COMPOSE_DECOMPOSED 0x2

/* What the last call stopped at (icv_counts.stop_kind). */
#define ICV_STOP_NONE 0       /* it did not fail */
#define ICV_STOP_ILLEGAL 1    /* an illegal sequence: EILSEQ */
#define ICV_STOP_INCOMPLETE 2 /* a character cut by the end of the input: EINVAL */
#define ICV_STOP_NONID 3      /* a non-identical character, under CTL_SET_NONID_STOP: EILSEQ */
#define ICV_STOP_NO_ROOM 4    /* output room: E2BIG */

/* The record of CTL_GET_COUNTS. New members are only ever added at the end. */
typedef struct icv_counts {
    size_t size; /* set by the caller: bytes of the record it passes */
    /* Illegal sequences by outcome. */
    size_t illegal_discarded;
    size_t illegal_replaced; /* by the target's replacement character */
    size_t illegal_hex;      /* shown as IL--XX */
    /* Non-identical characters by outcome. */
    size_t nonid_discarded;
    size_t nonid_hex; /* shown as NI--XX */
    size_t nonid_translit;
    size_t nonid_replaced; /* by the target's replacement character */
    /* Characters written to the target's user-defined cells, which other
     * converters may not read. */
    size_t user_defined;
    /* The first non-identical character of the call: its offset in bytes
     * from where the call's input began, and its (first) UCS-4 value,
     * 0xFFFFFFFF when it has none. Valid when a nonid count is not 0. */
    size_t first_nonid_offset;
    uint32_t first_nonid_ucs4;
    /* A failed call: what it stopped at (ICV_STOP_*) and the input bytes of
     * that sequence (the bytes left, for an incomplete one; 0 for no room);
     * ICV_STOP_NONE and 0 after a call that did not fail. */
    int stop_kind;
    size_t stop_length;
    /* The first illegal sequence the policies took: its offset in bytes from
     * where the call's input began. Valid when an illegal count is not 0. */
    size_t first_illegal_offset;
    /* Sequences read as one character (CTL_SET_COMPOSE), and sequences that
     * would have been read so with ICV_COMPOSE_EIGHT_BYTE, read as their
     * letters instead. */
    size_t sequences_composed;
    size_t sequences_as_letters;
} icv_counts;

/* Failure results. */
#define ICV_INVALID_HANDLE ((void *)~(uintptr_t)0)
#define ICV_FAILURE ((size_t)-1)

/* Module entry points. */
void *_icv_open(void);
void *_icv_open_attr(int flags, void *reserved);
void _icv_close(void *cd);
size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft);
int _icv_iconvctl(void *cd, int request, void *arg);
size_t _icv_iconvstr(const char *src, size_t *src_left, char *dst, size_t *dst_left, int flags);

#ifdef __cplusplus
}
#endif

#endif /* ICVKIT_ICV_MODULE_H */
