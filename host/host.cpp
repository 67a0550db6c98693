// The host layer: module lookup by encoding names, loading, and forwarding of
// the conversion operations to a module's _icv_ entry points.

#include "icvkit/host.h"
#include "icvkit/icv_module.h"
#include "table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the modules are installed: relative to the directory the host
// library is installed in, or (for an absolute library directory) absolute.
#if !defined(ICVKIT_MODULE_DIR_FROM_LIBDIR) && !defined(ICVKIT_MODULE_DIR_ABSOLUTE)
#error "ICVKIT_MODULE_DIR_FROM_LIBDIR or ICVKIT_MODULE_DIR_ABSOLUTE must locate the modules"
#endif

namespace {

using open_fn = decltype(&_icv_open);
using open_attr_fn = decltype(&_icv_open_attr);
using close_fn = decltype(&_icv_close);
using iconv_fn = decltype(&_icv_iconv);
using iconvctl_fn = decltype(&_icv_iconvctl);
using iconvstr_fn = decltype(&_icv_iconvstr);

struct entry_points {
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    close_fn close = nullptr;
    iconv_fn iconv = nullptr;
    iconvctl_fn iconvctl = nullptr;
    iconvstr_fn iconvstr = nullptr;
};

thread_local char last_error[2048];
thread_local std::string notes;

// Names and paths go into messages that end up on terminals: control
// characters in them are shown as \xHH so that they cannot drive the terminal.
std::string shown(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// Records the reason of a failure and sets errno; the message is formatted
// before errno is set so that nothing in between can change it.
[[gnu::format(printf, 2, 3)]] void fail(int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
    errno = err;
}

std::mutex explicit_dirs_mutex;
std::string explicit_dirs;

// Names end up inside a file name, so only a small, path-free alphabet is
// accepted: no '/', no '%', nothing that a shell or a loader would read.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > ICVKIT_NAME_MAX) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

using icvkit_host::table;

const icvkit_encoding *find_encoding(std::string_view name) {
    for (const icvkit_encoding &e : table()) {
        if (same_name(name, e.name)) return &e;
        for (const char *const *a = e.aliases; *a; ++a)
            if (same_name(name, *a)) return &e;
    }
    return nullptr;
}

// A valid name's canonical spelling; names the table does not know stay as
// given.
std::string canonical(std::string_view name) {
    const icvkit_encoding *e = find_encoding(name);
    return e ? e->name : std::string(name);
}

struct suffix {
    const char *name;
    int flags;
};

constexpr suffix suffixes[] = {
    {"IGNORE", CVF_ILLEGAL_DISCARD},
    {"NON_IDENTICAL_DISCARD", CVF_NONID_DISCARD},
    {"TRANSLIT", CVF_NONID_TRANSLIT},
};

// Splits "NAME//SUFFIX//SUFFIX,SUFFIX" into the name and the suffixes' flags.
bool split_tocode(const char *tocode, std::string &name, int &flags) {
    std::string_view all(tocode);
    std::size_t cut = all.find("//");
    name.assign(all.substr(0, cut));
    flags = 0;
    if (cut == std::string_view::npos) return true;
    std::string_view rest = all.substr(cut + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("/,");
        std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
            const suffix *hit = nullptr;
            for (const suffix &s : suffixes)
                if (same_name(word, s.name)) hit = &s;
            if (!hit) {
                fail(EINVAL, "unknown suffix \"//%s\" in target encoding \"%s\"",
                     shown(word.substr(0, 64)).c_str(), shown(all.substr(0, 200)).c_str());
                return false;
            }
            flags |= hit->flags;
        }
        if (end == std::string_view::npos) break;
        // A single '/' is not a separator: only "//" and ',' are.
        if (rest[end] == '/') {
            if (end + 1 >= rest.size() || rest[end + 1] != '/') {
                fail(EINVAL, "malformed suffix in target encoding \"%s\"",
                     shown(all.substr(0, 200)).c_str());
                return false;
            }
            rest.remove_prefix(end + 2);
        } else {
            rest.remove_prefix(end + 1);
        }
    }
    return true;
}

bool check_name(const char *what, std::string_view name) {
    if (valid_name(name)) return true;
    if (name.empty())
        fail(EINVAL, "empty %s encoding name", what);
    else if (name.size() > ICVKIT_NAME_MAX)
        fail(EINVAL, "%s encoding name is longer than %d characters", what, ICVKIT_NAME_MAX);
    else
        fail(EINVAL,
             "invalid %s encoding name \"%s\": only letters, digits and . _ - + are allowed", what,
             shown(name).c_str());
    return false;
}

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
            if (lib.empty()) lib = "/";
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
    {
        std::lock_guard<std::mutex> lock(explicit_dirs_mutex);
        append_list(dirs, explicit_dirs);
    }
    // secure_getenv: a set-user-ID program must not load modules named by
    // whoever runs it.
    if (const char *env = secure_getenv("ICVKIT_MODULE_PATH")) append_list(dirs, env);
    dirs.push_back(default_module_dir());
    return dirs;
}

std::string joined(const std::vector<std::string> &dirs) {
    std::string all;
    for (const std::string &d : dirs)
        all += (all.empty() ? "" : ":") + d;
    return all;
}

// Whether a candidate may be loaded. A module runs with the caller's rights,
// so only a regular file that nobody but root or the real user can have
// written is used; anything else is noted and the search goes on.
bool usable(const std::string &dir, const std::string &path) {
    struct stat st, dst;
    const char *why = nullptr;
    if (::stat(path.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != 0 && st.st_uid != getuid())
        why = "owned by neither root nor the real user";
    else if (st.st_mode & S_IWOTH)
        why = "world-writable";
    else if (::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & S_IWOTH))
        why = "in a world-writable directory";
    if (why) {
        notes += "skipped " + shown(path) + ": " + why + "\n";
        return false;
    }
    if (st.st_mode & S_IWGRP) notes += "warning: " + shown(path) + " is group-writable\n";
    return true;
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

// The first usable module for the pair in search order.
bool find_module(const std::string &from, const std::string &to, std::string &path) {
    std::vector<std::string> dirs = search_dirs();
    for (const std::string &dir : dirs) {
        for (const module_file &m : scan_dir(dir)) {
            if (same_name(m.from, from) && same_name(m.to, to) && usable(dir, dir + "/" + m.file)) {
                path = dir + "/" + m.file;
                return true;
            }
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

template <typename Fn> bool lookup(void *dl, const char *path, const char *name, Fn &fn) {
    dlerror();
    void *sym = dlsym(dl, name);
    if (!sym) {
        fail(EINVAL, "module %s lacks the entry point %s", shown(path).c_str(), name);
        return false;
    }
    fn = reinterpret_cast<Fn>(sym);
    return true;
}

// Loads the module and looks up every entry point; on failure nothing stays
// loaded.
void *load_module(const std::string &path, entry_points &ep) {
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char *why = dlerror();
        fail(EINVAL, "cannot load module %s: %s", shown(path).c_str(),
             shown(why ? why : "unknown reason").c_str());
        return nullptr;
    }
    const char *p = path.c_str();
    if (lookup(dl, p, "_icv_open", ep.open) && lookup(dl, p, "_icv_open_attr", ep.open_attr) &&
        lookup(dl, p, "_icv_close", ep.close) && lookup(dl, p, "_icv_iconv", ep.iconv) &&
        lookup(dl, p, "_icv_iconvctl", ep.iconvctl) && lookup(dl, p, "_icv_iconvstr", ep.iconvstr))
        return dl;
    int err = errno;
    dlclose(dl);
    errno = err;
    return nullptr;
}

// A byte-order family name says nothing of the byte order: refused, naming
// the forms to choose from, rather than guessed.
bool check_byte_order(const char *what, std::string_view name) {
    if (find_encoding(name)) return true;
    std::string forms;
    for (const icvkit_encoding &e : table()) {
        if (!*e.family || !same_name(name, e.family)) continue;
        forms += forms.empty() ? "" : " or ";
        forms += e.name;
    }
    if (forms.empty()) return true;
    fail(EINVAL, "%s encoding \"%s\" has no byte order: name %s", what, shown(name).c_str(),
         forms.c_str());
    return false;
}

// Names checked and canonicalised, module found: everything an open or a
// one-shot conversion needs before the module is loaded.
bool resolve(const char *tocode, const char *fromcode, std::string &path, int &suffix_flags) {
    notes.clear();
    if (!tocode || !fromcode) {
        fail(EINVAL, "missing encoding name");
        return false;
    }
    std::string to;
    if (!split_tocode(tocode, to, suffix_flags)) return false;
    if (!check_name("source", fromcode) || !check_name("target", to)) return false;
    if (!check_byte_order("source", fromcode) || !check_byte_order("target", to)) return false;
    return find_module(canonical(fromcode), canonical(to), path);
}

void dlclose_keep_errno(void *dl) {
    int err = errno;
    dlclose(dl);
    errno = err;
}

} // namespace

struct icvkit_conv {
    void *dl;
    void *cd;
    entry_points ep;
};

extern "C" {

ICVKIT_HOST_API int icvkit_set_module_path(const char *dirs) try {
    std::lock_guard<std::mutex> lock(explicit_dirs_mutex);
    explicit_dirs.assign(dirs ? dirs : "");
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

ICVKIT_HOST_API const icvkit_encoding *icvkit_encoding_at(size_t index) {
    return index < table().size() ? &table()[index] : nullptr;
}

ICVKIT_HOST_API const icvkit_encoding *icvkit_find_encoding(const char *name) {
    return name ? find_encoding(name) : nullptr;
}

ICVKIT_HOST_API const char *icvkit_default_encoding(unsigned role) {
    for (const icvkit_encoding &e : table())
        if (e.roles & role) return e.name;
    return nullptr;
}

ICVKIT_HOST_API icvkit_t icvkit_open(const char *tocode, const char *fromcode, int flags) try {
    std::string path;
    int suffix_flags = 0;
    if (!resolve(tocode, fromcode, path, suffix_flags)) return ICVKIT_INVALID;
    flags |= suffix_flags;

    auto *conv = new icvkit_conv{};
    conv->dl = load_module(path, conv->ep);
    if (!conv->dl) {
        delete conv;
        return ICVKIT_INVALID;
    }
    errno = 0;
    conv->cd = flags ? conv->ep.open_attr(flags, nullptr) : conv->ep.open();
    if (conv->cd == ICV_INVALID_HANDLE) {
        int err = errno ? errno : EINVAL;
        fail(err, "module %s could not open a converter: %s", shown(path).c_str(),
             std::strerror(err));
        dlclose_keep_errno(conv->dl);
        delete conv;
        return ICVKIT_INVALID;
    }
    return conv;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return ICVKIT_INVALID;
}

ICVKIT_HOST_API size_t icvkit_iconv(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                    char **outbuf, size_t *outbytesleft) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    return cd->ep.iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICVKIT_HOST_API size_t icvkit_iconv_end(icvkit_t cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return ICV_FAILURE;
    }
    int on = 1;
    bool set = cd->ep.iconvctl(cd->cd, CTL_SET_END, &on) == 0;
    size_t r = cd->ep.iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
    int err = errno;
    if (set) {
        int off = 0;
        cd->ep.iconvctl(cd->cd, CTL_SET_END, &off);
    }
    errno = err;
    return r;
}

ICVKIT_HOST_API int icvkit_iconvctl(icvkit_t cd, int request, void *arg) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return -1;
    }
    return cd->ep.iconvctl(cd->cd, request, arg);
}

ICVKIT_HOST_API size_t icvkit_iconvstr(const char *tocode, const char *fromcode, const char *src,
                                       size_t *srcleft, char *dst, size_t *dstleft, int flags) try {
    std::string path;
    int suffix_flags = 0;
    if (!resolve(tocode, fromcode, path, suffix_flags)) return ICV_FAILURE;
    entry_points ep;
    void *dl = load_module(path, ep);
    if (!dl) return ICV_FAILURE;
    size_t r = ep.iconvstr(src, srcleft, dst, dstleft, flags | suffix_flags);
    dlclose_keep_errno(dl);
    return r;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return ICV_FAILURE;
}

ICVKIT_HOST_API int icvkit_close(icvkit_t cd) {
    if (!cd || cd == ICVKIT_INVALID) {
        errno = EBADF;
        return -1;
    }
    cd->ep.close(cd->cd);
    dlclose(cd->dl);
    delete cd;
    return 0;
}

ICVKIT_HOST_API const char *icvkit_last_error(void) {
    return last_error;
}

ICVKIT_HOST_API const char *icvkit_notes(void) {
    return notes.c_str();
}

ICVKIT_HOST_API int icvkit_split_tocode(const char *tocode, char *name, size_t namesize,
                                        int *flags) try {
    std::string n;
    int f = 0;
    if (!tocode) {
        fail(EINVAL, "missing encoding name");
        return -1;
    }
    if (!split_tocode(tocode, n, f)) return -1;
    if (!name || n.size() >= namesize) {
        fail(ERANGE, "buffer too small for \"%s\"", shown(n).c_str());
        return -1;
    }
    std::memcpy(name, n.c_str(), n.size() + 1);
    if (flags) *flags = f;
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

ICVKIT_HOST_API int icvkit_canonical_name(const char *name, char *buf, size_t bufsize) try {
    if (!name || !check_name("", name)) {
        if (!name) fail(EINVAL, "missing encoding name");
        return -1;
    }
    std::string c = canonical(name);
    if (!buf || c.size() >= bufsize) {
        fail(ERANGE, "buffer too small for \"%s\"", shown(c).c_str());
        return -1;
    }
    std::memcpy(buf, c.c_str(), c.size() + 1);
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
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
            if (!usable(dir, path)) continue;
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
