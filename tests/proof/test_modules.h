// The modules under test (one line each in test_modules.cmake) and their
// variants, loaded once per file for the life of the test program, as a
// host keeps them. Suites are parameterised by kModules.
#ifndef ICVKIT_TESTS_TEST_MODULES_H
#define ICVKIT_TESTS_TEST_MODULES_H

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cctype>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

// Load and unload counts of the test plug-ins, exported from the test
// executable so the plug-ins' constructors and destructors can reach them.
extern "C" {
extern int icvkit_plugin_sym_loads;
extern int icvkit_plugin_sym_unloads;
extern int icvkit_plugin_nosym_loads;
extern int icvkit_plugin_nosym_unloads;
}

namespace icvtest {

struct ModuleSpec {
    const char *from, *to;
    const char *file;      // as built
    const char *nofast;    // the per-character loop alone
    const char *baseline;  // the baseline variant of its kernels
    const char *plugin;    // finds the test plug-in with "transliterate"
    const char *nosym;     // finds a plug-in without it
    const char *noplugin;  // finds no plug-in
    const char *failalloc; // allocations through failalloc.cpp; finds the plug-in
    bool kernel;           // built with a bulk kernel
};

inline constexpr ModuleSpec kModules[] = {
#include "test_modules.inc"
};

inline void PrintTo(const ModuleSpec &m, std::ostream *os) {
    *os << m.from << "%" << m.to;
}

// The module of this pair, or nullptr.
inline const ModuleSpec *find_module(const std::string &from, const std::string &to) {
    for (const ModuleSpec &m : kModules)
        if (from == m.from && to == m.to) return &m;
    return nullptr;
}

// The file of a module (or of one of its variants), loaded once.
inline const ModuleApi &load(const ModuleSpec &mod, const char *file) {
    static std::map<std::string, std::unique_ptr<ModuleApi>> loaded;
    auto &slot = loaded[file];
    if (!slot) {
        slot = std::make_unique<ModuleApi>();
        const std::string error = slot->load(file, mod.from, mod.to);
        if (!error.empty()) {
            ADD_FAILURE() << error;
            abort();
        }
    }
    return *slot;
}

inline const ModuleApi &load(const ModuleSpec &mod) {
    return load(mod, mod.file);
}

// "EUC_KR_to_UCS_2LE": a test-name suffix.
inline std::string module_name(const ModuleSpec &m) {
    std::string s = std::string(m.from) + "_to_" + m.to;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

struct ModuleNamer {
    std::string operator()(const ::testing::TestParamInfo<ModuleSpec> &i) const {
        return module_name(i.param);
    }
};

// A fixture parameterised by module: INSTANTIATE_PER_MODULE(Fixture).
class PerModule : public ::testing::TestWithParam<ModuleSpec> {
  protected:
    const ModuleSpec &mod() const { return GetParam(); }
    const ModuleApi &module() const { return load(GetParam()); }
};

// The modules with `encoding` on one side, for suites about one encoding.
inline std::vector<ModuleSpec> modules_with(const char *encoding) {
    std::vector<ModuleSpec> out;
    for (const ModuleSpec &m : kModules)
        if (std::string(m.from) == encoding || std::string(m.to) == encoding) out.push_back(m);
    return out;
}

#define INSTANTIATE_PER_MODULE(fixture)                                                            \
    INSTANTIATE_TEST_SUITE_P(Modules, fixture, ::testing::ValuesIn(::icvtest::kModules),           \
                             ::icvtest::ModuleNamer())

// The modules whose legacy side is Korean, for suites built on its cells,
// its illegal sequences and its Hangul (a single-byte encoding has no
// illegal input and no Hangul; its modules are proved byte by byte against
// the peers and by the suites that need neither).
inline std::vector<ModuleSpec> korean_modules() {
    std::vector<ModuleSpec> out;
    for (const ModuleSpec &m : kModules)
        if (!find_encoding(m.from)->single_byte && !find_encoding(m.to)->single_byte)
            out.push_back(m);
    return out;
}

#define INSTANTIATE_PER_KOREAN_MODULE(fixture)                                                     \
    INSTANTIATE_TEST_SUITE_P(Modules, fixture, ::testing::ValuesIn(::icvtest::korean_modules()),   \
                             ::icvtest::ModuleNamer())

// UCS-2LE bytes of code units.
inline Bytes ucs2le(std::initializer_list<unsigned> units) {
    Bytes b;
    for (unsigned u : units) {
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    }
    return b;
}

inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One illegal sequence every module reading this encoding refuses,
// whatever follows it: a cell without a value, a low surrogate first, a
// byte UTF-8 never uses.
inline Bytes illegal_sample(const Encoding &enc) {
    if (std::string(enc.name) == "UTF-8") return {0xFF};
    if (std::string(enc.name) == "JOHAB") return {0x84, 0x41}; // all three fields fill
    return enc.of(enc.unicode ? 0xDC00 : 0xADA1);
}

// A Hangul syllable (U+AC00) in the encoding.
inline Bytes hangul_sample(const Encoding &enc) {
    if (std::string(enc.name) == "JOHAB") return {0x88, 0x61};
    return enc.of(enc.unicode ? 0xAC00 : 0xB0A1);
}

// Whether the target holds every character of the source (no character is
// ever non-identical).
inline bool target_holds_all(const ModuleSpec &m) {
    const std::string to = m.to;
    return to.rfind("UCS-", 0) == 0 || to.rfind("UTF-", 0) == 0;
}

struct Conversion {
    size_t ret;
    int err;
    size_t consumed;
    Bytes out;
};

// One _icv_iconv call on an open handle with `room` bytes of output space.
inline Conversion convert(const ModuleApi &m, void *cd, const Bytes &in, size_t room) {
    Bytes buf(room + 1, 0xEE);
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

inline int get_flags(const ModuleApi &m, void *cd) {
    int v = 0x5A5A5A5A;
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_FLAGS, &v), 0);
    return v;
}

// The library at path if it is loaded, else nullptr; takes no reference.
inline void *loaded_lib(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h;
}

} // namespace icvtest

#endif
