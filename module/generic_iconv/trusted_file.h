// Opening a file that is to be loaded, and loading it through that
// descriptor, so that what was checked is what runs. A loaded file runs with
// the rights of the process: only a file that nobody but root or the real
// user could have written or put in its place is used. C-style and libc
// only: the engine loads its plug-in with it, and the host its modules.
#ifndef ICVKIT_TRUSTED_FILE_H
#define ICVKIT_TRUSTED_FILE_H

#include <limits.h>

#ifdef __cplusplus
extern "C" {
#endif

// Why a file was refused (icv_refusal.kind).
enum {
    ICV_REFUSED_ERRNO = 1,      // err: it could not be reached (missing, a loop of links)
    ICV_REFUSED_NOT_REGULAR,    // not a regular file
    ICV_REFUSED_OWNER,          // owned by neither root nor the real user
    ICV_REFUSED_WORLD_WRITABLE, // the file is writable by everyone
    ICV_REFUSED_GROUP_WRITABLE, // the file is writable by its group
    ICV_REFUSED_DIR_OWNER,      // dir: a directory on the way is owned by somebody else
    ICV_REFUSED_DIR_WRITABLE,   // dir: others may change a directory on the way (mode)
};

struct icv_refusal {
    int kind;
    int err;
    unsigned mode;      // the refused directory's mode
    char dir[PATH_MAX]; // the refused directory, as reached (links resolved)
};

// Opens `path` (a relative one from the working directory) read-only and
// close-on-exec, walking it from the root one name at a time: every
// directory on the way must be owned by root or the real user and writable
// by nobody else (a sticky directory owned by root, such as /tmp, may be),
// a symbolic link is followed by walking its target the same way, and the
// file must be a regular one owned by root or the real user and writable
// by neither its group nor everyone. The descriptor, or -1 with *why said.
int icv_open_trusted(const char *path, struct icv_refusal *why);

// Loads the file open at *fd through /proc/self/fd/N. The dynamic loader
// keeps that name for a new object, so N must stay open, naming this file,
// as long as the object is loaded. Should the name still belong to an
// object loaded before (its descriptor closed meanwhile), *fd is replaced
// by a duplicate under a free name and the first is closed. A file loaded
// already is loaded by the name that load has (its descriptor's): a new
// name would become one more of the object's and outlive *fd. NULL when
// dlopen fails (dlerror says why); *fd is open either way.
void *icv_dlopen_fd(int *fd, int mode);

// Whether the loader still holds an object by fd's name (after a dlclose:
// one it cannot unload keeps the name, so the descriptor must stay).
int icv_fd_name_loaded(int fd);

// The engine's plug-in: opened with the checks and loaded by descriptor,
// which is kept while the loader holds the object. NULL when the file is
// missing (which costs a stat alone), refused or cannot be loaded. The close
// keeps errno.
void *icv_dlopen_trusted(const char *path, int mode);
void icv_dlclose_trusted(void *dl);

#ifdef __cplusplus
}
#endif

#endif
