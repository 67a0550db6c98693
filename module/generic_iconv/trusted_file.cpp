// The walk that opens a file to be loaded, loading by descriptor, and the
// engine's record of the plug-in descriptors it keeps (trusted_file.h).
#include "generic_iconv/trusted_file.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int max_links = 40; // as many as the kernel follows in one path

int refuse(icv_refusal *why, int kind, int err, const char *dir, unsigned mode) {
    why->kind = kind;
    why->err = err;
    why->mode = mode;
    snprintf(why->dir, sizeof why->dir, "%s", dir[0] ? dir : "/");
    return -1;
}

int refuse_errno(icv_refusal *why, int err) {
    return refuse(why, ICV_REFUSED_ERRNO, err, "", 0);
}

// Nobody else may change what a directory holds: others may write to a
// sticky one owned by root, but not rename or remove what is not theirs.
int dir_refusal(const struct stat &st, uid_t user) {
    if (st.st_uid != 0 && st.st_uid != user) return ICV_REFUSED_DIR_OWNER;
    const bool root_sticky = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !root_sticky) return ICV_REFUSED_DIR_WRITABLE;
    return 0;
}

// Takes the directory open at `fd` (reached as `here`) as the one the walk
// is in, closing the one before; -1 when it cannot be opened or is refused.
int enter(int *dir, int fd, const char *here, uid_t user, icv_refusal *why) {
    const int err = errno;
    if (*dir >= 0) close(*dir);
    *dir = fd;
    if (fd < 0) return refuse_errno(why, err);
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse_errno(why, errno);
    if (int kind = dir_refusal(st, user)) return refuse(why, kind, 0, here, st.st_mode);
    return 0;
}

int file_refusal(const struct stat &st, uid_t user) {
    if (!S_ISREG(st.st_mode)) return ICV_REFUSED_NOT_REGULAR;
    if (st.st_uid != 0 && st.st_uid != user) return ICV_REFUSED_OWNER;
    if (st.st_mode & S_IWOTH) return ICV_REFUSED_WORLD_WRITABLE;
    if (st.st_mode & S_IWGRP) return ICV_REFUSED_GROUP_WRITABLE;
    return 0;
}

// Opens the absolute path in todo (a buffer of `size` bytes, rewritten as
// links are met) one name at a time from the root.
int walk(char *todo, size_t size, uid_t user, icv_refusal *why) {
    char here[PATH_MAX] = ""; // the directory the walk is in; "" for the root
    int dir = -1, links = 0;
    size_t pos = 0;
    for (;;) {
        if (todo[pos] == '/' || dir < 0) {
            here[0] = '\0';
            if (enter(&dir, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), here, user, why) != 0)
                break;
            while (todo[pos] == '/')
                ++pos;
        }
        const size_t len = strcspn(todo + pos, "/");
        size_t next = pos + len;
        while (todo[next] == '/')
            ++next;
        const bool last = todo[next] == '\0';
        char name[NAME_MAX + 1];
        if (len > NAME_MAX) {
            refuse_errno(why, ENAMETOOLONG);
            break;
        }
        memcpy(name, todo + pos, len);
        name[len] = '\0';
        pos = next;
        const bool dot = len == 0 || strcmp(name, ".") == 0, dotdot = strcmp(name, "..") == 0;
        if (dot || dotdot) {
            if (last) { // the path names a directory
                refuse(why, ICV_REFUSED_NOT_REGULAR, 0, "", 0);
                break;
            }
            if (dot) continue;
            // The directory's real parent, checked like any other.
            char *slash = strrchr(here, '/');
            if (slash) *slash = '\0';
            if (enter(&dir, openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC), here, user, why) !=
                0)
                break;
            continue;
        }
        // A name on the way is opened as what it is (a link as the link)
        // and told by its descriptor; the last is looked at first, as one
        // that is no regular file must not be opened (a FIFO would block).
        struct stat st;
        int sub = -1;
        if (last ? fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0
                 : (sub = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)) < 0 ||
                       fstat(sub, &st) != 0) {
            refuse_errno(why, errno);
            if (sub >= 0) close(sub);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            // The rest of the walk is the link's target, then what followed
            // the link; an absolute target starts again at the root.
            char target[PATH_MAX];
            ssize_t n = sub >= 0 ? readlinkat(sub, "", target, sizeof target)
                                 : readlinkat(dir, name, target, sizeof target);
            const int err = errno;
            if (sub >= 0) close(sub);
            const size_t rest = strlen(todo + pos);
            if (++links > max_links || n <= 0 || (size_t)n >= sizeof target ||
                (size_t)n + 1 + rest >= size) {
                refuse_errno(why, links > max_links ? ELOOP : n < 0 ? err : ENAMETOOLONG);
                break;
            }
            memmove(todo + n + 1, todo + pos, rest + 1);
            memcpy(todo, target, (size_t)n);
            todo[n] = last ? '\0' : '/';
            pos = 0;
            continue;
        }
        if (!last) {
            const size_t at = strlen(here);
            if (!S_ISDIR(st.st_mode) || at + 1 + len >= sizeof here) {
                close(sub);
                refuse_errno(why, S_ISDIR(st.st_mode) ? ENAMETOOLONG : ENOTDIR);
                break;
            }
            here[at] = '/';
            memcpy(here + at + 1, name, len + 1);
            close(dir);
            dir = sub;
            if (int kind = dir_refusal(st, user)) {
                refuse(why, kind, 0, here, st.st_mode);
                break;
            }
            continue;
        }
        // The file itself; one that is no regular file is never opened (a
        // FIFO would block).
        if (!S_ISREG(st.st_mode)) {
            refuse(why, ICV_REFUSED_NOT_REGULAR, 0, "", 0);
            break;
        }
        int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 || fstat(fd, &st) != 0) {
            refuse_errno(why, errno);
            if (fd >= 0) close(fd);
            break;
        }
        close(dir);
        if (int kind = file_refusal(st, user)) {
            close(fd);
            return refuse(why, kind, 0, "", 0);
        }
        return fd;
    }
    if (dir >= 0) close(dir);
    return -1;
}

void fd_name(char *name, size_t size, int fd) {
    snprintf(name, size, "/proc/self/fd/%d", fd);
}

// Whether an object the loader holds has this name of its own (the same
// file loaded under another name does not count). Read from the loader's
// list, without opening anything.
struct name_search {
    const char *name;
    bool found;
};

int match_name(struct dl_phdr_info *info, size_t, void *data) {
    name_search *search = static_cast<name_search *>(data);
    search->found = info->dlpi_name != NULL && strcmp(info->dlpi_name, search->name) == 0;
    return search->found;
}

bool name_taken(const char *name) {
    name_search search = {name, false};
    dl_iterate_phdr(match_name, &search);
    return search.found;
}

// The name of a loaded object that is the file open at `fd`, in `name`: a
// load of the same file by a new name would give the loader that name as
// one more of the object's own, which dl_iterate_phdr does not show and
// which stays with the object after the descriptor is closed and its number
// given to another file. Loading by the name the object has adds none.
struct file_search {
    dev_t dev;
    ino_t ino;
    // The name of the descriptor being loaded: an object that has it was
    // loaded by another under a number since closed and now this one's.
    char own[32];
    char *name;
    size_t size;
    bool found;
};

int match_file(struct dl_phdr_info *info, size_t, void *data) {
    file_search *search = static_cast<file_search *>(data);
    static const char prefix[] = "/proc/self/fd/";
    const char *n = info->dlpi_name;
    struct stat st;
    if (n == NULL || strncmp(n, prefix, sizeof prefix - 1) != 0 || strcmp(n, search->own) == 0 ||
        stat(n, &st) != 0)
        return 0;
    search->found = st.st_dev == search->dev && st.st_ino == search->ino;
    if (search->found) snprintf(search->name, search->size, "%s", n);
    return search->found;
}

bool loaded_as(int fd, char *name, size_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    file_search search = {st.st_dev, st.st_ino, {}, name, size, false};
    fd_name(search.own, sizeof search.own, fd);
    dl_iterate_phdr(match_file, &search);
    return search.found;
}

// The plug-in loads of this module: each object and the descriptor whose
// name it has. A handful is plenty (one plug-in path, replaced at most a few
// times while loaded); no allocation, so an open's allocations stay its own.
struct held_load {
    void *dl;
    int fd;
    unsigned refs;
};
held_load held[8];
pthread_mutex_t held_lock = PTHREAD_MUTEX_INITIALIZER;

// After a dlclose: the descriptor goes with the object's last load.
bool release(void *dl, int fd) {
    dlclose(dl);
    if (icv_fd_name_loaded(fd)) return false;
    close(fd);
    return true;
}

} // namespace

extern "C" {

int icv_open_trusted(const char *path, icv_refusal *why) {
    char todo[2 * PATH_MAX];
    const size_t len = strlen(path);
    if (len == 0) return refuse_errno(why, ENOENT);
    size_t at = 0;
    if (path[0] != '/') {
        if (getcwd(todo, PATH_MAX) == NULL) return refuse_errno(why, errno);
        at = strlen(todo);
        todo[at++] = '/';
    }
    if (at + len >= sizeof todo) return refuse_errno(why, ENAMETOOLONG);
    memcpy(todo + at, path, len + 1);
    return walk(todo, sizeof todo, getuid(), why);
}

void *icv_dlopen_fd(int *fd, int mode) {
    char name[32];
    int spare[8];
    size_t spares = 0;
    void *dl = NULL;
    if (loaded_as(*fd, name, sizeof name)) return dlopen(name, mode);
    for (;;) {
        fd_name(name, sizeof name, *fd);
        if (!name_taken(name)) {
            dl = dlopen(name, mode);
            break;
        }
        // Loading by this name would give the other object: another name.
        int again = spares < 8 ? fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1) : -1;
        if (again < 0) break;
        spare[spares++] = *fd;
        *fd = again;
    }
    while (spares > 0)
        close(spare[--spares]);
    return dl;
}

int icv_fd_name_loaded(int fd) {
    char name[32];
    fd_name(name, sizeof name, fd);
    return name_taken(name);
}

void *icv_dlopen_trusted(const char *path, int mode) {
    // Most often there is no plug-in: one stat says so, without the walk.
    struct stat st;
    if (stat(path, &st) != 0) return NULL;
    icv_refusal why;
    int fd = icv_open_trusted(path, &why);
    if (fd < 0) return NULL;
    pthread_mutex_lock(&held_lock);
    void *dl = icv_dlopen_fd(&fd, mode);
    held_load *mine = NULL, *unused = NULL;
    for (held_load &h : held) {
        if (dl != NULL && h.dl == dl) mine = &h;
        if (h.dl == NULL && unused == NULL) unused = &h;
    }
    if (mine) {
        // Loaded before: the object has the name of the descriptor kept then.
        ++mine->refs;
        close(fd);
    } else if (dl != NULL && unused != NULL) {
        *unused = {dl, fd, 1};
    } else {
        if (dl == NULL)
            close(fd);
        else
            release(dl, fd);
        dl = NULL;
    }
    pthread_mutex_unlock(&held_lock);
    return dl;
}

void icv_dlclose_trusted(void *dl) {
    const int saved_errno = errno;
    pthread_mutex_lock(&held_lock);
    held_load *mine = NULL;
    for (held_load &h : held)
        if (h.dl == dl) mine = &h;
    if (mine == NULL) {
        dlclose(dl);
    } else if (mine->refs > 1) {
        --mine->refs;
        dlclose(dl);
    } else {
        mine->refs = 0;
        // Still held (the loader could not unload it): keep the descriptor.
        if (release(dl, mine->fd)) *mine = {NULL, -1, 0};
    }
    pthread_mutex_unlock(&held_lock);
    errno = saved_errno;
}

} // extern "C"
