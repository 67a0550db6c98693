/*
 * icvkit host layer: finds converter modules by encoding names, loads them
 * and forwards the five conversion operations to their _icv_ entry points.
 *
 * A module is the file FROM%TO.so in a module directory. Directories are
 * searched in this order: those given to icvkit_set_module_path(), those in
 * the environment variable ICVKIT_MODULE_PATH (colon-separated), and last the
 * install location (icvkit_default_module_dir()).
 *
 * Failures follow the iconv(3) conventions: ICVKIT_INVALID or (size_t)-1 with
 * errno set. icvkit_last_error() gives a readable reason for the last failed
 * open, iconvstr or list call of the calling thread.
 *
 * Usable from C and C++; see host.hpp for the C++ wrapper.
 */
#ifndef ICVKIT_HOST_H
#define ICVKIT_HOST_H

#include <stddef.h>
#include <stdint.h>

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

/*
 * Sets the directories searched before ICVKIT_MODULE_PATH: a colon-separated
 * list, copied. NULL or "" removes them. 0 on success; -1 with ENOMEM.
 */
ICVKIT_HOST_API int icvkit_set_module_path(const char *dirs);

/* The install location, searched last. */
ICVKIT_HOST_API const char *icvkit_default_module_dir(void);

/*
 * Opens a converter from `fromcode` to `tocode`. Names match without regard
 * to case and through the usual aliases (EUCKR, UCS2LE, ...). `tocode` may
 * carry the suffixes //IGNORE, //NON_IDENTICAL_DISCARD and //TRANSLIT, alone
 * or combined (also as //IGNORE,TRANSLIT); their flags are added to `flags`.
 * A name must be 1 to 64 letters, digits or ".", "_", "-", "+".
 * On failure: ICVKIT_INVALID with errno EINVAL (bad or unknown names, no
 * module, a module without the entry points) or what the module set.
 */
ICVKIT_HOST_API icvkit_t icvkit_open(const char *tocode, const char *fromcode, int flags);

/* The module's conversion call, the handle passed back unchanged.
 * A NULL *inbuf (or inbuf) is a reset, with output when outbuf is given. */
ICVKIT_HOST_API size_t icvkit_iconv(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft);

/* The module's control request (CTL_* codes in icv_module.h). */
ICVKIT_HOST_API int icvkit_iconvctl(icvkit_t cd, int request, void *arg);

/*
 * Converts one whole string through the module's one-shot entry point; the
 * module is loaded for the call and released after it. Counts as in the
 * module: on return *srcleft and *dstleft hold what was not consumed / the
 * room left.
 */
ICVKIT_HOST_API size_t icvkit_iconvstr(const char *tocode, const char *fromcode, const char *src,
                                       size_t *srcleft, char *dst, size_t *dstleft, int flags);

/* Closes the module's handle and releases this open's reference to the
 * module. 0; -1 with EBADF for NULL or ICVKIT_INVALID. */
ICVKIT_HOST_API int icvkit_close(icvkit_t cd);

/* Reason of the calling thread's last failure; "" when there was none. */
ICVKIT_HOST_API const char *icvkit_last_error(void);

/*
 * Writes the canonical spelling of an encoding name (alias resolved) into
 * buf. 0 on success; -1 with EINVAL for a name that is not acceptable, or
 * ERANGE when buf is too small.
 */
ICVKIT_HOST_API int icvkit_canonical_name(const char *name, char *buf, size_t bufsize);

/* Called once per conversion found; a non-zero result stops the listing. */
typedef int (*icvkit_list_fn)(const char *fromcode, const char *tocode, const char *path,
                              void *ctx);

/*
 * Lists the conversions found in the module directories, in search order,
 * each pair once (the one an open would use). Returns the number listed,
 * or -1 with errno when fn is NULL.
 */
ICVKIT_HOST_API int icvkit_list(icvkit_list_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* ICVKIT_HOST_H */
