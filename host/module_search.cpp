// Where modules are looked for and which files may be loaded: the search
// path (the installed directory alone with raised privileges), the checked
// opening of a candidate and the notes on what was passed over, and the
// listing of the modules a search finds.

#include "internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "generic_iconv/trusted_file.h"

// Where the modules are installed: relative to the directory the host
// library is installed in, or (for an absolute library directory) absolute.
#if !defined(ICVKIT_MODULE_DIR_FROM_LIBDIR) && !defined(ICVKIT_MODULE_DIR_ABSOLUTE)
#error "ICVKIT_MODULE_DIR_FROM_LIBDIR or ICVKIT_MODULE_DIR_ABSOLUTE must locate the modules"
#endif

namespace icvkit_host {

thread_local std::string notes;

namespace {

std::mutex explicit_dirs_mutex;
std::string explicit_dirs;
// The modules of the build tree the program runs from, in place of the
// install location (icvkit_set_tree_module_dir).
std::string tree_dir;

void append_list(std::vector<std::string> &dirs, std::string_view list) {
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view dir = list.substr(0, colon);
        if (!dir.empty()) dirs.emplace_back(dir);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
}

// The installed module directory, found from where this library was loaded
// from, so that a tree installed under any prefix (or moved) finds its own.
const std::string &default_module_dir() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
#ifdef ICVKIT_MODULE_DIR_ABSOLUTE
        dir = ICVKIT_MODULE_DIR_ABSOLUTE;
#else
        Dl_info info{};
        std::string lib = ".";
        if (dladdr(reinterpret_cast<void *>(&icvkit_open), &info) && info.dli_fname &&
            std::strchr(info.dli_fname, '/')) {
            lib = info.dli_fname;
            lib.erase(lib.rfind('/'));
            // At the root; push_back, as GCC 12 warns falsely of overlap on = "/".
            if (lib.empty()) lib.push_back('/');
        }
        // An absolute path keeps meaning the same after a chdir.
        if (char *real = realpath(lib.c_str(), nullptr)) {
            lib = real;
            std::free(real);
        }
        dir = (lib == "/" ? "" : lib) + "/" + ICVKIT_MODULE_DIR_FROM_LIBDIR;
#endif
    });
    return dir;
}

std::vector<std::string> search_dirs() {
    std::vector<std::string> dirs;
    // With raised privileges (set-user-ID or set-group-ID) whoever runs the
    // program must not choose the code it loads: only the installed
    // directory, and only by an absolute path, which no working directory
    // changes.
    if (getauxval(AT_SECURE) != 0) {
        if (default_module_dir().starts_with('/')) dirs.push_back(default_module_dir());
        return dirs;
    }
    std::string tree;
    {
        std::lock_guard<std::mutex> lock(explicit_dirs_mutex);
        append_list(dirs, explicit_dirs);
        tree = tree_dir;
    }
    // secure_getenv: a set-user-ID program must not load modules named by
    // whoever runs it.
    if (const char *env = secure_getenv("ICVKIT_MODULE_PATH")) append_list(dirs, env);
    // A build tree has no install location of its own: its modules are there
    // instead.
    dirs.push_back(tree.empty() ? default_module_dir() : std::move(tree));
    return dirs;
}

std::string joined(const std::vector<std::string> &dirs) {
    std::string all;
    for (const std::string &d : dirs)
        all += (all.empty() ? "" : ":") + d;
    return all;
}

// Why a candidate was refused, in the words of the notes.
std::string refusal_text(const icv_refusal &why, std::string_view dir) {
    switch (why.kind) {
    case ICV_REFUSED_NOT_REGULAR: return "not a regular file";
    case ICV_REFUSED_OWNER: return "owned by neither root nor the real user";
    case ICV_REFUSED_WORLD_WRITABLE: return "world-writable";
    case ICV_REFUSED_GROUP_WRITABLE: return "group-writable";
    case ICV_REFUSED_DIR_OWNER:
        return "in a directory owned by neither root nor the real user: " + shown(why.dir);
    case ICV_REFUSED_DIR_WRITABLE:
        if ((why.mode & S_IWOTH) && dir == why.dir) return "in a world-writable directory";
        return "in a directory writable by others: " + shown(why.dir);
    default: return std::strerror(why.err);
    }
}

// The descriptor of the candidate find_module chose, for the calling
// thread's next load of it.
struct checked_module {
    std::string path;
    int fd = -1;
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~checked_module() { drop(); }
};
thread_local checked_module checked;

// A candidate opened for loading: a module runs with the caller's rights, so
// only a file that nobody but root or the real user could have written or
// put there is used (icv_open_trusted says how); anything else is noted and
// the search goes on. The descriptor, or -1.
int open_checked(const std::string &dir, const std::string &path, std::string &why) {
    icv_refusal refusal;
    int fd = icv_open_trusted(path.c_str(), &refusal);
    if (fd < 0) why = refusal_text(refusal, dir);
    return fd;
}

int open_candidate(const std::string &dir, const std::string &path) {
    std::string why;
    int fd = open_checked(dir, path, why);
    if (fd < 0) notes += "skipped " + shown(path) + ": " + why + "\n";
    return fd;
}

// A directory entry that names a module: FROM%TO.so with two valid names.
bool parse_entry(std::string_view file, std::string &from, std::string &to) {
    constexpr std::string_view ext = ".so";
    if (file.size() <= ext.size() || file.substr(file.size() - ext.size()) != ext) return false;
    std::string_view stem = file.substr(0, file.size() - ext.size());
    std::size_t pct = stem.find('%');
    if (pct == std::string_view::npos || stem.find('%', pct + 1) != std::string_view::npos)
        return false;
    std::string_view f = stem.substr(0, pct), t = stem.substr(pct + 1);
    if (!valid_name(f) || !valid_name(t)) return false;
    from = canonical(f);
    to = canonical(t);
    return true;
}

struct module_file {
    std::string from, to, file;
};

// Names match without regard to case, so pairs compare by an upper-case key.
std::string pair_key(const module_file &m) {
    std::string k = m.from + "%" + m.to;
    for (char &c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// The module files of one directory, sorted so that lookups do not depend on
// the order of readdir; a missing directory has none.
std::vector<module_file> scan_dir(const std::string &dir) {
    std::vector<module_file> found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (const dirent *e = readdir(d)) {
        module_file m;
        if (parse_entry(e->d_name, m.from, m.to)) {
            m.file = e->d_name;
            found.push_back(std::move(m));
        }
    }
    closedir(d);
    // By pair; among spellings of one pair the file spelled exactly
    // FROM%TO.so first, then by name.
    auto exact = [](const module_file &m) { return m.file == m.from + "%" + m.to + ".so"; };
    std::sort(found.begin(), found.end(), [&](const module_file &a, const module_file &b) {
        std::string ka = pair_key(a), kb = pair_key(b);
        if (ka != kb) return ka < kb;
        bool ea = exact(a), eb = exact(b);
        return ea != eb ? ea : a.file < b.file;
    });
    return found;
}

} // namespace

bool find_module(const std::string &from, const std::string &to, std::string &path) {
    std::vector<std::string> dirs = search_dirs();
    for (const std::string &dir : dirs) {
        for (const module_file &m : scan_dir(dir)) {
            if (!same_name(m.from, from) || !same_name(m.to, to)) continue;
            std::string candidate = dir + "/" + m.file;
            int fd = open_candidate(dir, candidate);
            if (fd < 0) continue;
            checked.drop();
            checked.path = candidate;
            checked.fd = fd;
            path = std::move(candidate);
            return true;
        }
    }
    std::string skipped;
    if (!notes.empty()) {
        skipped = notes;
        skipped.pop_back();
        for (std::size_t nl; (nl = skipped.find('\n')) != std::string::npos;)
            skipped.replace(nl, 1, "; ");
        skipped = "; " + skipped;
    }
    fail(EINVAL, "no module converts from %s to %s (no %s%%%s.so usable in %s%s)", from.c_str(),
         to.c_str(), from.c_str(), to.c_str(), shown(joined(dirs)).c_str(), skipped.c_str());
    return false;
}

int take_checked(const std::string &path) {
    if (checked.fd < 0 || checked.path != path) return -1;
    int fd = checked.fd;
    checked.fd = -1;
    return fd;
}

int open_module(const std::string &path, std::string &why) {
    std::size_t slash = path.rfind('/');
    return open_checked(slash == std::string::npos ? "." : path.substr(0, slash), path, why);
}

} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API int icvkit_set_module_path(const char *dirs) try {
    std::lock_guard<std::mutex> lock(explicit_dirs_mutex);
    explicit_dirs.assign(dirs ? dirs : "");
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

ICVKIT_HOST_API int icvkit_set_tree_module_dir(const char *dir) try {
    std::lock_guard<std::mutex> lock(explicit_dirs_mutex);
    tree_dir.assign(dir ? dir : "");
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

ICVKIT_HOST_API const char *icvkit_default_module_dir(void) {
    return default_module_dir().c_str();
}

ICVKIT_HOST_API const char *icvkit_module_search_path(void) try {
    thread_local std::string path;
    path = joined(search_dirs());
    return path.c_str();
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return "";
}

ICVKIT_HOST_API const char *icvkit_notes(void) {
    return notes.c_str();
}

ICVKIT_HOST_API int icvkit_list(icvkit_list_fn fn, void *ctx) try {
    if (!fn) {
        fail(EINVAL, "no callback");
        return -1;
    }
    notes.clear();
    std::vector<std::string> seen;
    int listed = 0;
    for (const std::string &dir : search_dirs()) {
        for (const module_file &m : scan_dir(dir)) {
            std::string key = pair_key(m);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            std::string path = dir + "/" + m.file;
            int fd = open_candidate(dir, path);
            if (fd < 0) continue;
            ::close(fd);
            seen.push_back(key);
            ++listed;
            if (fn(m.from.c_str(), m.to.c_str(), path.c_str(), ctx)) return listed;
        }
    }
    return listed;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

} // extern "C"
