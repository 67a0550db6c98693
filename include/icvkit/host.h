/*
 * icvkit host layer: finds converter modules by encoding names, loads them
 * and forwards the conversion operations to their _icv_ entry points.
 *
 * A module is the file FROM%TO.so in a module directory. Directories are
 * searched in this order: those given to icvkit_set_module_path(), those in
 * the environment variable ICVKIT_MODULE_PATH (colon-separated), and last the
 * install location (icvkit_default_module_dir(), found relative to the
 * installed host library, so an installed tree may be moved as a whole), or
 * for a program run from its build tree that tree's module directory
 * (icvkit_set_tree_module_dir()).
 * Only regular files are candidates. A candidate is opened by walking its
 * path from the root: every directory on the way, and on the way to where a
 * symbolic link points, must be owned by root or the real user and writable
 * by nobody else (a sticky directory owned by root may be), and the file
 * must be owned by root or the real user and writable by neither its group
 * nor everyone. One that fails is passed over with a note (icvkit_notes())
 * and the search goes on. The module is loaded through the descriptor that
 * was checked, as /proc/self/fd/N, and N stays open for as long as the
 * module is loaded (icv_module.h says what a module learns from that).
 *
 * In a process with raised privileges (set-user-ID or set-group-ID:
 * getauxval(AT_SECURE)) only the install location is searched, and only
 * when it is an absolute path: icvkit_set_module_path() and
 * ICVKIT_MODULE_PATH are ignored.
 *
 * Failures follow the iconv(3) conventions: ICVKIT_INVALID or (size_t)-1 with
 * errno set. icvkit_last_error() gives a readable reason for the last failed
 * call of the calling thread; names and paths in it are shown as
 * icvkit_name_text() shows them.
 *
 * Usable from C and C++; see host.hpp for the C++ wrapper.
 */
#ifndef ICVKIT_HOST_H
#define ICVKIT_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "icvkit/icv_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ICVKIT_HOST_BUILDING)
#define ICVKIT_HOST_API __attribute__((visibility("default")))
#else
#define ICVKIT_HOST_API
#endif

/* One open converter: a loaded module and the module's own handle. */
typedef struct icvkit_conv *icvkit_t;

/* What icvkit_open returns on failure (every bit set, never NULL). */
#define ICVKIT_INVALID ((icvkit_t) ~(uintptr_t)0)

/* Longest accepted encoding name, suffixes not counted. */
#define ICVKIT_NAME_MAX 64

/* An encoding the host knows by name. */
#define ICVKIT_ROLE_DEFAULT_FROM 0x1u /* icvconv's source when none is given */
/* icvconv's target when none is given and the locale's character set is not
 * in the table */
#define ICVKIT_ROLE_DEFAULT_TO 0x2u
#define ICVKIT_ROLE_DETECT 0x4u  /* a candidate when the source is detected */
#define ICVKIT_ROLE_UNICODE 0x8u /* a form of Unicode */
/* What icvconv -f auto reads text of bytes below 0x80 alone as, when the
 * target is of the other kind (a Unicode form or not): there is a module for
 * that pair, and it reads such text the same whatever the source was. */
#define ICVKIT_ROLE_READS_ASCII 0x10u
/* A source only: it reads its byte order from a mark, and as a target its
 * name is refused in favour of the forms of its family. */
#define ICVKIT_ROLE_SOURCE_ONLY 0x20u
/* Keeps a shift state: a character's bytes depend on what came before it,
 * so its text is not the characters' bytes one after the other. */
#define ICVKIT_ROLE_STATEFUL 0x40u
/* Mojibake (icvkit_repair): text written in it is undone when it was read
 * as an encoding of the next role. */
#define ICVKIT_ROLE_REPAIR_WRITTEN 0x80u
/* Mojibake: it is undone where it read text of another encoding. */
#define ICVKIT_ROLE_REPAIR_READ_AS 0x100u

/* How detection tests text against an encoding (ICVKIT_ROLE_DETECT). */
#define ICVKIT_RULE_MARK_ONLY 0 /* only its byte-order mark names it */
/* The variable-width form of Unicode, strict: no overlong forms, no
 * surrogates, nothing above U+10FFFF. */
#define ICVKIT_RULE_MULTIBYTE_UNICODE 1
/* Bytes below 0x80 alone; every other byte leads a two-byte cell that is in
 * `cells` or in one of the `user_cells` ranges. */
#define ICVKIT_RULE_CELLS 2
/* Seven-bit text that holds the designator ESC $ ) C and reads whole: after
 * SO, pairs of bytes 0x21-0x7E that with 0x80 added to both are in `cells`
 * or `user_cells`; after SI (or a line's end), ASCII. */
#define ICVKIT_RULE_SHIFTED_CELLS 3

typedef struct icvkit_encoding {
    const char *name;   /* canonical spelling, the one module file names use */
    const char *family; /* byte-order family ("" for none): members differ only in byte order */
    unsigned roles;     /* ICVKIT_ROLE_* */
    const char *const *aliases; /* other spellings, as many as there are, NULL-terminated */
    /* Detection (ICVKIT_ROLE_DETECT), unused otherwise. */
    unsigned rule; /* ICVKIT_RULE_* */
    /* Byte-order mark that names it at the start of text, mark_len bytes
     * (a mark may hold zero bytes); NULL and 0 if none. Detection reads
     * the marks of its candidates alone; icvconv --bom writes the target's. */
    const char *mark;
    size_t mark_len;
    /* ICVKIT_RULE_CELLS: the cells it maps, {two-byte code, code point},
     * sorted by code; ncells of them. */
    const unsigned int (*cells)[2];
    size_t ncells;
    /* Ranges {first, last} of user-defined cells (it maps them, to private
     * use), ended by {0, 0}; NULL for none. */
    const unsigned int (*user_cells)[2];
    /* An encoding that reads every text valid in this one and valid in it
     * too identically and more besides: -f auto converts with it when it
     * reads the start of the text. NULL for none. */
    const char *read_as;
} icvkit_encoding;

/* The index-th known encoding; NULL past the last. */
ICVKIT_HOST_API const icvkit_encoding *icvkit_encoding_at(size_t index);

/* The known encoding spelled `name` (any alias, any case); NULL if none. */
ICVKIT_HOST_API const icvkit_encoding *icvkit_find_encoding(const char *name);

/* Canonical name of the first known encoding with `role`; NULL if none. */
ICVKIT_HOST_API const char *icvkit_default_encoding(unsigned role);

/*
 * The known encoding a name the table does not hold was most likely meant
 * to be, for a message that suggests it: the one with a spelling (canonical
 * or alias) equal to `name` once case and the characters '-', '_' and '.'
 * are set aside, or else one edit away from it so (a character added,
 * dropped or changed, or two neighbours swapped). The encoding `name`
 * spells when it is known; NULL when none is that close, or when two
 * encodings are equally close (a suggestion would be a guess).
 */
ICVKIT_HOST_API const icvkit_encoding *icvkit_suggest_encoding(const char *name);

/*
 * The line feed (U+000A) of an encoding, *len bytes (1 to 4): in a member
 * of a byte-order family, one code unit as wide as its byte-order mark (the
 * mark is U+FEFF in one unit) in the mark's order; else the byte 0x0A.
 * NULL (and *len 0) for NULL.
 */
ICVKIT_HOST_API const char *icvkit_line_feed(const icvkit_encoding *e, size_t *len);

/*
 * Where a byte of an input stands in lines, counted as the input is read:
 * icvkit_lines_start for the input's source encoding, then icvkit_lines_add
 * on its bytes in order, in pieces of any size. A line ends after each line
 * feed of the source (icvkit_line_feed; of a unit wider than a byte, only
 * one that begins at a multiple of its width from the input's start).
 */
typedef struct icvkit_lines {
    uint64_t offset;     /* bytes counted: the input offset the fields below describe */
    uint64_t line;       /* the line there, from 1 */
    uint64_t line_start; /* the input offset where that line begins */
    /* Private: the line feed, and the bytes of a unit cut by a piece's end. */
    unsigned char lf[4];
    unsigned char cut[4];
    unsigned lf_len, cut_len;
    /* Private: a source that takes its order from a mark (ICVKIT_ROLE_SOURCE_ONLY):
     * the little-endian line feed, taken when the input begins with that mark. */
    unsigned char lf_marked[4];
    unsigned lf_marked_len;
} icvkit_lines;

/* Starts counting an input of `encoding` (any spelling; a name the table
 * does not know counts 0x0A bytes). 0; -1 with EINVAL for NULL. */
ICVKIT_HOST_API int icvkit_lines_start(icvkit_lines *lines, const char *encoding);

/* Counts the next `len` bytes of the input. */
ICVKIT_HOST_API void icvkit_lines_add(icvkit_lines *lines, const void *buf, size_t len);

/*
 * The counted offset for a message, "position 10234 (line 57, byte column
 * 12)": the offset, its line and the byte offset in that line plus 1.
 * Writes at most size bytes, NUL included, and returns the length of the
 * whole text, as snprintf does; -1 with EINVAL for NULL lines.
 */
ICVKIT_HOST_API int icvkit_position_text(const icvkit_lines *lines, char *text, size_t size);

/*
 * A conversion whose source may change from line to line (a file that mixes
 * encodings by line): each line, up to and including its line feed byte
 * 0x0A, is read with the first of the sources that reads it whole (no
 * illegal sequence, no incomplete character), and a line none of them reads
 * is converted with the last source and the illegal-input policy of the
 * flags, which may stop it. Every source must be one whose line feed is the
 * single byte 0x0A and that keeps no shift state (ICVKIT_ROLE_STATEFUL), and
 * so must the target be stateless. A line is held whole up to
 * ICVKIT_LINE_HELD_MAX bytes; past that the rest of it is read as it comes,
 * with the first source alone and the policies of the flags.
 *
 * The input is fed in pieces of any size (icvkit_line_sources_add, then
 * icvkit_line_sources_end once); each call gives the text of the lines it
 * completed, in memory of the object's own that stays valid until its next
 * call, so that memory stays bounded by the longest line held.
 */
typedef struct icvkit_line_sources icvkit_line_sources;

#define ICVKIT_LINE_SOURCES_MAX 8
#define ICVKIT_LINE_HELD_MAX (16u * 1024 * 1024)

typedef struct icvkit_line_sources_result {
    size_t nsources;
    /* Canonical names (the names table's own), in the order given. */
    const char *sources[ICVKIT_LINE_SOURCES_MAX];
    /* The lines each source read whole (the first of the list that did). */
    uint64_t lines[ICVKIT_LINE_SOURCES_MAX];
    /* Lines no source read whole: converted under the last source's policy,
     * or the line the conversion stopped in. */
    uint64_t unread;
    /* Where the first of them begins (its offset and line); valid when
     * unread is not 0. */
    icvkit_lines first_unread;
    /* Lines longer than ICVKIT_LINE_HELD_MAX, read with the first source. */
    uint64_t long_lines;
    /* 0, or what stopped the conversion: EILSEQ for an illegal sequence,
     * EINVAL for an incomplete character at the end of the input; stop_at is
     * where (the input's bytes before it are converted). */
    int stop;
    icvkit_lines stop_at;
    /* What the policies did over the whole input, added up; the first
     * offsets are from the input's start, and the first of each kind is also
     * given as a position (valid when its counts are not 0). */
    icv_counts counts;
    icvkit_lines first_nonid_at;
    icvkit_lines first_illegal_at;
    /* Of counts.illegal_discarded: the incomplete character at the end of
     * the input, dropped; tail_at is where it begins. */
    size_t tail_dropped;
    icvkit_lines tail_at;
} icvkit_line_sources_result;

/*
 * Opens a conversion to `tocode` (which may carry suffixes, as for
 * icvkit_open) from the comma-separated list of sources `fromcodes` ("A,B"),
 * with `flags`. NULL with errno EINVAL (a name that is unknown or refused,
 * the reason in icvkit_last_error), E2BIG (more than ICVKIT_LINE_SOURCES_MAX
 * sources), ENOMEM, or what icvkit_open set.
 */
ICVKIT_HOST_API icvkit_line_sources *icvkit_line_sources_open(const char *tocode,
                                                              const char *fromcodes, int flags);

/*
 * Feeds the next `len` bytes of the input and converts the lines they end;
 * *out and *outlen are the text of those lines. 0; -1 with errno EILSEQ
 * once the conversion stopped (the text before the stop is in *out; every
 * later call fails so too and takes nothing), or EINVAL for NULL arguments.
 */
ICVKIT_HOST_API int icvkit_line_sources_add(icvkit_line_sources *ls, const void *buf, size_t len,
                                            const char **out, size_t *outlen);

/* Ends the input: converts the line without a line feed at its end, if
 * any. 0; -1 with errno EILSEQ or EINVAL when the conversion stopped. */
ICVKIT_HOST_API int icvkit_line_sources_end(icvkit_line_sources *ls, const char **out,
                                            size_t *outlen);

/* What the input so far did (more may be fed until the end). 0; -1 with
 * EINVAL for NULL arguments. */
ICVKIT_HOST_API int icvkit_line_sources_get_result(const icvkit_line_sources *ls,
                                                   icvkit_line_sources_result *result);

/* Starts a new input with the same sources, target and flags. */
ICVKIT_HOST_API void icvkit_line_sources_reset(icvkit_line_sources *ls);

ICVKIT_HOST_API void icvkit_line_sources_close(icvkit_line_sources *ls);

/*
 * File names from systems that wrote them in a legacy encoding: what a name
 * (the bytes of one path component) becomes in the variable-width form of
 * Unicode (the table's encoding with ICVKIT_RULE_MULTIBYTE_UNICODE), for
 * renaming it.
 */
typedef struct icvkit_name_reader icvkit_name_reader;

#define ICVKIT_NAME_UNICODE 0 /* valid in that form already: left as it is */
#define ICVKIT_NAME_READ 1    /* read whole in the source: its new form is given */
#define ICVKIT_NAME_UNREAD 2  /* neither: not read whole in the source either */
/* Read whole, but its form would hold a character that canonical composition
 * joins to the one before it (a conjoining jamo, a combining mark), so it
 * would not be in the precomposed form. */
#define ICVKIT_NAME_NOT_PRECOMPOSED 3

/* Opens a reader of names in `fromcode`. NULL with errno, as icvkit_open. */
ICVKIT_HOST_API icvkit_name_reader *icvkit_name_reader_open(const char *fromcode);

/*
 * What the `len` bytes at `name` are (ICVKIT_NAME_*); for ICVKIT_NAME_READ
 * their new form is written to out (size bytes, *outlen of them used; no
 * NUL added). A form that would hold '/' or a NUL, or be "." or "..", is
 * ICVKIT_NAME_UNREAD. -1 with errno ERANGE when out is too small, EINVAL
 * for NULL arguments.
 */
ICVKIT_HOST_API int icvkit_name_reader_read(icvkit_name_reader *nr, const char *name, size_t len,
                                            char *out, size_t size, size_t *outlen);

/* The canonical name of the form names are read into. */
ICVKIT_HOST_API const char *icvkit_name_reader_target(const icvkit_name_reader *nr);

ICVKIT_HOST_API void icvkit_name_reader_close(icvkit_name_reader *nr);

/*
 * Sets the directories searched before ICVKIT_MODULE_PATH: a colon-separated
 * list, copied. NULL or "" removes them. 0 on success; -1 with ENOMEM.
 * Not searched with raised privileges (see above).
 */
ICVKIT_HOST_API int icvkit_set_module_path(const char *dirs);

/*
 * Sets the module directory of the build tree the calling program runs
 * from, searched last in place of the install location; NULL or "" goes back
 * to the install location. For programs that know they run from the tree
 * they were built in (icvconv compares its own place with the one it was
 * built at); an installed program has no such tree. 0 on success; -1 with
 * ENOMEM. Not searched with raised privileges.
 */
ICVKIT_HOST_API int icvkit_set_tree_module_dir(const char *dir);

/* The install location, searched last: the module directory relative to
 * where the host library itself is. */
ICVKIT_HOST_API const char *icvkit_default_module_dir(void);

/* Every directory a search would look in now, in order, joined with ':'.
 * Valid until the calling thread's next call of this function. */
ICVKIT_HOST_API const char *icvkit_module_search_path(void);

/*
 * Opens a converter from `fromcode` to `tocode`. Names match without regard
 * to case and through the aliases of the known encodings. `tocode` may
 * carry the suffixes //IGNORE, //NON_IDENTICAL_DISCARD and //TRANSLIT, alone
 * or combined (also as //IGNORE,TRANSLIT); their flags are added to `flags`.
 * //IGNORE is CVF_ILLEGAL_DISCARD and CVF_NONID_DISCARD, the latter only when
 * neither `flags` nor another suffix chooses a way for non-identical
 * characters (CVF_NONID_HEX, CVF_NONID_TRANSLIT): illegal input and
 * characters the target cannot hold are both dropped.
 * A name must be 1 to 64 letters, digits or ".", "_", "-", "+".
 * On failure: ICVKIT_INVALID with errno EINVAL (bad or unknown names, no
 * module, a module without the entry points) or what the module set.
 */
ICVKIT_HOST_API icvkit_t icvkit_open(const char *tocode, const char *fromcode, int flags);

/* The module's conversion call, the handle passed back unchanged.
 * A NULL *inbuf (or inbuf) is a reset, with output when outbuf is given. */
ICVKIT_HOST_API size_t icvkit_iconv(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft);

/*
 * The module's conversion call on the last input there is: an incomplete
 * character at the end of *inbuf is illegal and the handle's policy for
 * illegal input applies to it (dropped, replaced, shown as IL--XX; without
 * a policy the call fails before it with EINVAL, as without the request).
 * Result and errno are the conversion's. A module that does not know the end
 * request converts as icvkit_iconv does.
 */
ICVKIT_HOST_API size_t icvkit_iconv_end(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft);

/* The module's control request (CTL_* codes in icv_module.h). With
 * CTL_GET_COUNTS the record holds what the handle's last call did, that call
 * alone: a caller converting in several calls adds them up (host.hpp's
 * icvkit::add_counts does). */
ICVKIT_HOST_API int icvkit_iconvctl(icvkit_t cd, int request, void *arg);

/*
 * Converts one whole string; the module is loaded for the call and released
 * after it. On return *srcleft and *dstleft hold what was not consumed / the
 * room left; the result is the module's conversion result, or (size_t)-1
 * with errno (EILSEQ, EINVAL, E2BIG), what was converted before the stop
 * written.
 *
 * With no flags but CVF_SKIP_NUL and CVF_ILLEGAL_REPLACE (from `flags` and
 * the suffixes of `tocode` together) this is the module's one-shot entry
 * point, in string mode: a NUL character ends the string (not consumed)
 * unless CVF_SKIP_NUL, which drops it, and an incomplete last character is
 * illegal. That entry point masks every other flag away, so with any other
 * flag (//IGNORE, //TRANSLIT, CVF_NONID_HEX, ...) the string is converted on
 * a handle of its own instead, exactly as icvkit_open with the same names
 * and flags would: one icvkit_iconv_end call on all *srcleft bytes, then the
 * reset that writes what the handle holds back (also after EILSEQ or
 * EINVAL, not after E2BIG). There the input is counted bytes, not a string:
 * a NUL is a character like any other and is converted, CVF_SKIP_NUL has no
 * effect, since only the source's own reader could tell a NUL character
 * from a zero byte inside another character.
 */
ICVKIT_HOST_API size_t icvkit_iconvstr(const char *tocode, const char *fromcode, const char *src,
                                       size_t *srcleft, char *dst, size_t *dstleft, int flags);

/* Closes the module's handle and releases this open's reference to the
 * module. 0; -1 with EBADF for NULL or ICVKIT_INVALID (as the conversion
 * and control calls do). */
ICVKIT_HOST_API int icvkit_close(icvkit_t cd);

/* Reason of the calling thread's last failure; "" when there was none. */
ICVKIT_HOST_API const char *icvkit_last_error(void);

/*
 * What the calling thread's last module search (open, iconvstr, list) passed
 * over: one line per candidate, each ending in '\n', such as "skipped
 * DIR/A%B.so: not a regular file" or "skipped DIR/A%B.so: in a directory
 * writable by others: /x/y"; "" when nothing was noted.
 */
ICVKIT_HOST_API const char *icvkit_notes(void);

/*
 * Splits a target name "NAME//SUFFIX..." into NAME (written into name, of
 * size namesize) and the flags of its suffixes (*flags; //IGNORE's
 * CVF_NONID_DISCARD unless another suffix chooses for non-identical
 * characters). 0 on success; -1 with EINVAL for an unknown or malformed
 * suffix, ERANGE when name is too small.
 */
ICVKIT_HOST_API int icvkit_split_tocode(const char *tocode, char *name, size_t namesize,
                                        int *flags);

/*
 * Writes the canonical spelling of an encoding name (alias resolved) into
 * buf. 0 on success; -1 with EINVAL for a name that is not acceptable, or
 * ERANGE when buf is too small.
 */
ICVKIT_HOST_API int icvkit_canonical_name(const char *name, char *buf, size_t bufsize);

/* What icvkit_detect decided by. */
#define ICVKIT_BY_NOTHING 0 /* fits no candidate */
#define ICVKIT_BY_MARK 1    /* a byte-order mark */
#define ICVKIT_BY_ASCII 2   /* only bytes below 0x80 */
#define ICVKIT_BY_RULE 3    /* the first candidate in the table's order whose rule reads it all */

typedef struct icvkit_detection {
    unsigned by; /* ICVKIT_BY_* */
    /* What the text is: NULL for bytes below 0x80 alone and for none. */
    const icvkit_encoding *encoding;
    /* The candidate encoding->read_as names, when it reads all the text
     * too (so it holds no user-defined cells); NULL otherwise. */
    const icvkit_encoding *also;
    /* Bit i: the i-th encoding of the table (icvkit_encoding_at) reads it
     * all (candidates with a rule only; by a mark, just that one). */
    unsigned long valid;
    /* For none, the candidate that got furthest and the offset of the
     * first byte it could not read; otherwise the candidate's (0, NULL). */
    const icvkit_encoding *furthest;
    size_t offset;
    /* What decided it, in words. */
    char reason[192];
} icvkit_detection;

/*
 * Tells which of the candidates (ICVKIT_ROLE_DETECT) the `len` bytes at buf
 * are, by their bytes alone: a byte-order mark; else only bytes below 0x80;
 * else the first candidate in the table's order whose rule reads it all.
 * `whole`: the bytes are all of the input; otherwise they are its start, and
 * a character cut at their end still counts as valid. 0; -1 with EINVAL for
 * a NULL result or a NULL buf with a non-zero len.
 */
ICVKIT_HOST_API int icvkit_detect(const void *buf, size_t len, int whole, icvkit_detection *out);

/*
 * Detection of an input read piece by piece, in bounded memory: the bytes
 * fed in order, in pieces of any size, give the answer icvkit_detect gives
 * on all of them at once.
 */
typedef struct icvkit_detector icvkit_detector;

/* A detector at the start of an input; NULL with ENOMEM. */
ICVKIT_HOST_API icvkit_detector *icvkit_detector_new(void);

/* Feeds the next `len` bytes of the input. 0; -1 with EINVAL for a NULL
 * detector, or a NULL buf with a non-zero len. */
ICVKIT_HOST_API int icvkit_detector_feed(icvkit_detector *det, const void *buf, size_t len);

/*
 * What icvkit_detect says of all the bytes fed so far (`whole`: they are all
 * of the input). The detector is left as it was: more may be fed after. 0;
 * -1 with EINVAL for a NULL argument.
 */
ICVKIT_HOST_API int icvkit_detector_result(const icvkit_detector *det, int whole,
                                           icvkit_detection *out);

/*
 * Where the rule of the index-th encoding of the table stopped on the bytes
 * fed so far: the offset of the first byte it cannot read (a character cut
 * at the end counts as read), UINT64_MAX while it reads them all; 0 for an
 * encoding detection tests by no rule, and past the last.
 */
ICVKIT_HOST_API uint64_t icvkit_detector_stop(const icvkit_detector *det, size_t index);

/* Bytes fed so far. */
ICVKIT_HOST_API uint64_t icvkit_detector_size(const icvkit_detector *det);

ICVKIT_HOST_API void icvkit_detector_free(icvkit_detector *det);

/* icvkit_hint: `buf` begins where the input begins / ends where it ends. */
#define ICVKIT_HINT_AT_START 0x1
#define ICVKIT_HINT_AT_END 0x2

/* What a hint knows of the input that stopped a conversion. */
typedef struct icvkit_hint_input {
    const char *fromcode; /* the source that stopped */
    const void *buf;      /* bytes of the input around the stop */
    size_t len;
    size_t stop;   /* buf[stop] is where the source stopped */
    int flags;     /* ICVKIT_HINT_AT_START, ICVKIT_HINT_AT_END */
    uint64_t base; /* the input offset of buf[0]: hints name base + index */
    /* Bit i: the i-th encoding of the table already stopped on this input
     * before buf (icvkit_detector_stop), or earlier in the run: it is never
     * suggested. */
    unsigned long failed;
} icvkit_hint_input;

/*
 * Why a conversion that stopped at buf[stop] might go on as another
 * candidate, one line each, into text (each line ending in '\n', "" when
 * there is none). A candidate is tested by its rule on buf from its start
 * (from the first byte it can begin to read at, without
 * ICVKIT_HINT_AT_START): one that stops before the stop, or at it, or is in
 * `failed` is never suggested. One that reads the stopping sequence (a
 * variable-width Unicode form) or the cell at the stop (a two-byte
 * encoding) gets a line such as "the two bytes there, 81 41, are U+AC02
 * '...' in NAME: try -f NAME" when it reads on to the end of buf, and "...:
 * -f NAME reads on to position N, then stops too" when it stops in buf.
 * When one reads the bytes at the stop but none reads on to the end, a last
 * line says that none of the candidates reads the whole input. Returns the number of lines, -1 with
 * EINVAL for bad arguments (stop past len, an unknown source).
 */
ICVKIT_HOST_API int icvkit_hints(const icvkit_hint_input *in, char *text, size_t size);

/* icvkit_hints on `len` bytes at buf with base 0 and nothing failed. */
ICVKIT_HOST_API int icvkit_hint(const char *fromcode, const void *buf, size_t len, size_t stop,
                                int flags, char *text, size_t size);

/*
 * A code point for a message, "U+00E9 'é'": the character itself in the
 * variable-width form of Unicode that terminals read, when it shows as
 * itself; a control character (C0, DEL, C1), a line or paragraph separator
 * or a bidirectional control, which would move or reorder the text around
 * it, as the \xHH of those bytes ("U+001B '\x1b'"); private use, surrogates
 * and values past U+10FFFF as the number alone. Writes at most size bytes,
 * NUL included, and returns the length of the whole text, as snprintf does.
 */
ICVKIT_HOST_API int icvkit_char_text(uint32_t cp, char *text, size_t size);

/*
 * A name (an encoding name, a file name) escaped for display, as the host's
 * messages show names: bytes that are not valid sequences of the strict
 * variable-width form of Unicode as \xHH ("\x9b"); characters that act on
 * the text around them (C0 and C1 controls, DEL, the line and paragraph
 * separators, the bidirectional controls U+061C, U+200E, U+200F,
 * U+202A-U+202E, U+2066-U+2069) as \xHH below U+0080 ("\x1b") and as
 * \uHHHH above ("\u009b", "\u202e"); everything else as it is. `len`
 * bytes of `name`, NULs among them. Writes at most size bytes, NUL
 * included, and returns the length of the whole text, as snprintf does; -1
 * with EINVAL for a NULL name with a non-zero len.
 */
ICVKIT_HOST_API int icvkit_name_text(const char *name, size_t len, char *text, size_t size);

/*
 * Mojibake undone. A reading is text written in an encoding of the role
 * ICVKIT_ROLE_REPAIR_WRITTEN and read as one of ICVKIT_ROLE_REPAIR_READ_AS
 * (not one that reads it as it is, READ_AS); a chain is one reading, or two,
 * one over the other. icvkit_repair_chain names each in the order it
 * happened: "A read as B", "A read as B, then C read as D".
 */
#define ICVKIT_REPAIR_MAX_CHAINS 64

/* The index-th chain in words; NULL past the last. */
ICVKIT_HOST_API const char *icvkit_repair_chain(size_t index);

typedef struct icvkit_repair_result {
    uint64_t lines;                              /* lines read */
    uint64_t left;                               /* lines left as they were */
    uint64_t repaired[ICVKIT_REPAIR_MAX_CHAINS]; /* lines each chain repaired */
} icvkit_repair_result;

/* Told of each repaired line: its number (from 1) and its chain. A non-zero
 * result stops the repair (icvkit_repair then fails with ECANCELED). */
typedef int (*icvkit_repair_fn)(uint64_t line, size_t chain, void *ctx);

/*
 * Undoes mojibake in `len` bytes of Unicode text in the form `form` (a form
 * of Unicode with a byte order), line by line (a line ends after the form's
 * line feed), writing the text in the same form into a buffer the host
 * allocates (*out, *outlen; the caller frees it with free(), also when
 * empty). Each line is tried against each chain, the single readings first,
 * in icvkit_repair_chain's order; the first that undoes it wins:
 *  - every step exact: each character of the line has a form in the
 *    encoding it was wrongly read as, and the encoding it was written in
 *    reads all of those bytes (the modules, without policies);
 *  - applying the chain again to the result gives back the line byte for
 *    byte;
 *  - plausible: the result holds more of KS X 1001's 2,350 Hangul syllables
 *    than the line, and no U+FFFD and no C1 control;
 *  - bytes that the variable-width form of Unicode reads exactly are taken
 *    as that form: no other encoding written is tried on them.
 * Any other line, one not valid in the form among them, is written as it
 * is. A byte-order mark at the start is kept. `result` (may be NULL) gets
 * the counts; `fn` (may be NULL) is told of each repaired line. 0; -1 with
 * errno: EINVAL for bad arguments or a form that is not such a form of
 * Unicode, or when a module of a chain cannot be opened (icvkit_last_error
 * says which); ENOMEM; ECANCELED when fn stopped it.
 */
ICVKIT_HOST_API int icvkit_repair(const char *form, const void *buf, size_t len, char **out,
                                  size_t *outlen, icvkit_repair_result *result, icvkit_repair_fn fn,
                                  void *ctx);

/* Called once per conversion found; a non-zero result stops the listing. */
typedef int (*icvkit_list_fn)(const char *fromcode, const char *tocode, const char *path,
                              void *ctx);

/*
 * Lists the conversions found in the module directories, in search order,
 * each pair once (the one an open would use; refused candidates are passed
 * over and noted). Returns the number listed, or -1 with errno when fn is
 * NULL.
 */
ICVKIT_HOST_API int icvkit_list(icvkit_list_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* ICVKIT_HOST_H */
