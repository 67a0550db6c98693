// --rename: file names that systems with a legacy encoding wrote, renamed to
// their form in the variable-width form of Unicode. The host reads each
// name; this walks the PATHs and renames.
//
// The walk never follows a symbolic link and is done relative to open
// directories (openat with O_NOFOLLOW, fdopendir), so that a directory
// swapped for a link while it runs cannot lead it elsewhere; a rename never
// replaces a name that exists (RENAME_NOREPLACE), and where the file system
// cannot promise that, the name is skipped rather than checked and renamed
// in two steps another process could come between.

#include "icvconv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace icvconv {

namespace {

int rename_noreplace(int dirfd, const char *from, const char *to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    // A C library without the wrapper: the system call itself.
    return static_cast<int>(syscall(SYS_renameat2, dirfd, from, dirfd, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

class renamer {
  public:
    renamer(const options &opt, icvkit_name_reader *nr) : opt_(opt), nr_(nr) {}

    // One PATH operand: its last component (and under -r what is in it).
    void operand(std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        if (base.empty() || base == "." || base == "..") {
            // Nothing to rename here: what is in it, under -r.
            if (!opt_.recursive) return;
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return cannot("open", path);
            contents(fd, path == "/" ? "/" : path + "/");
            return;
        }
        const std::string dir = prefix.empty() ? "." : prefix;
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return cannot("open", dir);
        entry(fd, base, prefix);
        close(fd);
    }

    bool skipped() const { return skipped_; }

  private:
    void cannot(const char *what, const std::string &path) {
        complain("%s: cannot %s: %s", path.c_str(), what, std::strerror(errno));
        skipped_ = true;
    }

    void print(const std::string &line) { std::printf("%s\n", escaped(line).c_str()); }

    void skip(const std::string &what) {
        print("skipped: " + what);
        skipped_ = true;
    }

    // What is in the directory open on fd (taken over), each name as
    // entry() does it; its paths are shown after `prefix`.
    void contents(int fd, const std::string &prefix) {
        DIR *d = fdopendir(fd);
        if (!d) {
            close(fd);
            return cannot("read", prefix);
        }
        // All names first: renaming while reading could show one again.
        std::vector<std::string> names;
        errno = 0;
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        if (errno) cannot("read", prefix);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            entry(dirfd(d), name, prefix);
        closedir(d);
    }

    // The name `name` in the directory open on dirfd: a directory's
    // contents first under -r (a link is never followed), then the name.
    void entry(int dirfd, const std::string &name, const std::string &prefix) {
        const std::string path = prefix + name;
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return cannot("look at", path);
        if (opt_.recursive && S_ISDIR(st.st_mode)) {
            const int fd =
                openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat now;
            if (fd < 0) return cannot("open", path);
            if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
                close(fd);
                // Swapped while we looked: not what was listed.
                return skip(path + " (it changed while being read)");
            }
            contents(fd, path + "/");
        }
        char form[4 * 256 + 16];
        size_t len = 0;
        const int kind =
            icvkit_name_reader_read(nr_, name.data(), name.size(), form, sizeof form, &len);
        if (kind == ICVKIT_NAME_UNICODE) return;
        if (kind == ICVKIT_NAME_UNREAD || kind < 0) return skip(path);
        if (kind == ICVKIT_NAME_NOT_PRECOMPOSED)
            return skip(path + " (its form in " + icvkit_name_reader_target(nr_) +
                        " would not be precomposed)");
        const std::string renamed(form, len);
        const std::string line = path + " -> " + prefix + renamed;
        if (!opt_.apply) {
            struct stat there;
            if (fstatat(dirfd, renamed.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                return skip(line + " (the new name exists)");
            if (errno != ENOENT) return skip(line + " (" + std::strerror(errno) + ")");
            return print(line);
        }
        if (rename_noreplace(dirfd, name.c_str(), renamed.c_str()) == 0) return print(line);
        if (errno == EEXIST) return skip(line + " (the new name exists)");
        if (errno == EINVAL || errno == ENOSYS)
            return skip(line + " (the file system cannot rename without replacing)");
        skip(line + " (" + std::strerror(errno) + ")");
    }

    const options &opt_;
    icvkit_name_reader *nr_;
    bool skipped_ = false;
};

} // namespace

int rename_files(const options &opt) {
    icvkit_name_reader *nr = icvkit_name_reader_open(opt.from.c_str());
    if (!nr) {
        complain("--rename: cannot read names in %s: %s", opt.from.c_str(), icvkit_last_error());
        return trouble_exit;
    }
    print_notes(opt);
    renamer r(opt, nr);
    for (const std::string &path : opt.inputs)
        r.operand(path);
    icvkit_name_reader_close(nr);
    if (!flush_stdout()) return trouble_exit;
    return r.skipped() ? conversion_exit : ok_exit;
}

} // namespace icvconv
