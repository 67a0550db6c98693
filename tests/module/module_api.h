// Loads a built converter module the way a host framework does (dlopen, then
// dlsym of each entry point by name) and drives it through its C ABI.
#ifndef ICVKIT_TESTS_MODULE_API_H
#define ICVKIT_TESTS_MODULE_API_H

#include <icvkit/icv_engine.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Counters bumped by the test plug-ins' constructors and destructors; the
// executables export them so the plug-ins can find them.
extern "C" {
extern int icvkit_plugin_sym_loads;
extern int icvkit_plugin_sym_unloads;
extern int icvkit_plugin_nosym_loads;
extern int icvkit_plugin_nosym_unloads;
}

namespace icvtest {

struct ModuleApi {
    void *dl = nullptr;
    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_iconvctl) iconvctl = nullptr;
    const encoding_desc *euckr = nullptr;
    const encoding_desc *ucs2le = nullptr;
};

template <class T> inline void bind(void *dl, const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(dl, name));
}

// Loaded once per path and kept for the life of the process, as a host does.
inline const ModuleApi &load_module(const std::string &path) {
    static std::map<std::string, ModuleApi> loaded;
    auto [it, fresh] = loaded.try_emplace(path);
    ModuleApi &api = it->second;
    if (!fresh) return api;
    api.dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (api.dl == nullptr) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return api;
    }
    bind(api.dl, "_icv_open", api.open);
    bind(api.dl, "_icv_open_attr", api.open_attr);
    bind(api.dl, "_icv_close", api.close);
    bind(api.dl, "_icv_iconv", api.iconv);
    bind(api.dl, "_icv_iconvctl", api.iconvctl);
    api.euckr = static_cast<const encoding_desc *>(dlsym(api.dl, "euckr_desc"));
    api.ucs2le = static_cast<const encoding_desc *>(dlsym(api.dl, "ucs2le_desc"));
    EXPECT_TRUE(api.open && api.open_attr && api.close && api.iconv && api.iconvctl && api.euckr &&
                api.ucs2le)
        << "an entry point is missing from " << path;
    return api;
}

inline bool is_invalid(void *cd) {
    return cd == ICV_INVALID_HANDLE;
}

struct Conversion {
    size_t ret;
    int err;
    size_t consumed;
    std::vector<unsigned char> out;
};

// One _icv_iconv call on `in` with `room` bytes of output space.
inline Conversion convert(const ModuleApi &m, void *cd, const std::vector<unsigned char> &in,
                          size_t room) {
    std::vector<unsigned char> buf(room + 1, 0xEE);
    const char *ip = reinterpret_cast<const char *>(in.data());
    size_t ileft = in.size();
    char *op = reinterpret_cast<char *>(buf.data());
    size_t oleft = room;
    errno = 12345;
    Conversion c;
    c.ret = m.iconv(cd, &ip, &ileft, &op, &oleft);
    c.err = errno;
    c.consumed = in.size() - ileft;
    EXPECT_EQ(ip, reinterpret_cast<const char *>(in.data()) + c.consumed)
        << "input pointer and count disagree";
    EXPECT_EQ(op, reinterpret_cast<char *>(buf.data()) + (room - oleft))
        << "output pointer and count disagree";
    EXPECT_EQ(buf[room], 0xEE) << "wrote past the output room";
    c.out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(room - oleft));
    return c;
}

// UCS-2LE bytes of a sequence of code units.
inline std::vector<unsigned char> ucs2le(const std::vector<unsigned> &units) {
    std::vector<unsigned char> b;
    for (unsigned u : units) {
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    }
    return b;
}

inline int get_flags(const ModuleApi &m, void *cd) {
    int v = 0x5A5A5A5A;
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_FLAGS, &v), 0);
    return v;
}

inline void *loaded_lib(const std::string &path) {
    // RTLD_NOLOAD only finds a library that is already loaded; drop the
    // reference it takes so the caller's view of the count is unchanged.
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h;
}

} // namespace icvtest

#endif
