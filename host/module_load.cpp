// Loading a module: dlopen of the file and the lookup of its entry points.
// Each open converter holds its own load; the dynamic loader counts them and
// unloads the module with the last.

#include "internal.h"

#include <cerrno>

#include <dlfcn.h>

namespace icvkit_host {
namespace {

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

} // namespace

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
    dlclose_keep_errno(dl);
    return nullptr;
}

void dlclose_keep_errno(void *dl) {
    int err = errno;
    dlclose(dl);
    errno = err;
}

} // namespace icvkit_host
