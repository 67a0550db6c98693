// Loading a module: dlopen of the checked file through its descriptor and
// the lookup of its entry points. Each open converter holds its own load;
// the dynamic loader counts them and unloads the module with the last.

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "generic_iconv/trusted_file.h"

namespace icvkit_host {
namespace {

// Each loaded module and the descriptor whose /proc/self/fd name the loader
// gave it: that descriptor stays open while the module is loaded, so the
// name keeps meaning the file that was checked (for the module's own dladdr,
// and so that no later load of that name finds this module instead).
struct held_module {
    void *dl;
    int fd;
    unsigned loads;
};

std::mutex held_mutex;
std::vector<held_module> &held() {
    static std::vector<held_module> modules;
    return modules;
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

// Loads the file open at fd and records the load; the descriptor is the
// record's or closed. Under held_mutex, so that two loads of one file agree
// on whose descriptor names it.
void *hold(int fd) {
    std::vector<held_module> &modules = held();
    try {
        modules.reserve(modules.size() + 1);
    } catch (...) {
        ::close(fd);
        throw;
    }
    void *dl = icv_dlopen_fd(&fd, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        ::close(fd);
        return nullptr;
    }
    auto it = std::find_if(modules.begin(), modules.end(),
                           [dl](const held_module &m) { return m.dl == dl; });
    if (it != modules.end()) {
        // Loaded before: its name is that load's descriptor.
        ++it->loads;
        ::close(fd);
    } else {
        modules.push_back({dl, fd, 1});
    }
    return dl;
}

} // namespace

void *load_module(const std::string &path, entry_points &ep) {
    int fd = take_checked(path);
    std::string why;
    if (fd < 0) fd = open_module(path, why);
    if (fd < 0) {
        fail(EINVAL, "cannot load module %s: %s", shown(path).c_str(), why.c_str());
        return nullptr;
    }
    void *dl;
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        dl = hold(fd);
    }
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
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        std::vector<held_module> &modules = held();
        auto it = std::find_if(modules.begin(), modules.end(),
                               [dl](const held_module &m) { return m.dl == dl; });
        dlclose(dl);
        // With its last load the module goes, and its descriptor with it;
        // one the loader keeps (it cannot unload it) keeps its descriptor.
        if (it != modules.end() && --it->loads == 0 && !icv_fd_name_loaded(it->fd)) {
            ::close(it->fd);
            modules.erase(it);
        }
    }
    errno = err;
}

} // namespace icvkit_host
