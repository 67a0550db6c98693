// Every module under test loaded with RTLD_GLOBAL into one process, in the
// order given (--order=forward or reverse). They all export _icv_open; each
// module's _icv_open_attr, _icv_open and _icv_iconvstr must still open its
// own pair: "A" comes out in its own target encoding.
#include <dlfcn.h>

#include <algorithm>

#include <cstring>

#include "test_modules.h"

namespace {

// Written by main before the tests run; the list is built in kModules order first and then turned
// round.
bool reverse_order = false;

// mod points at the kModules entry itself, and dl stays null until the loading loop fills it.
struct Loaded {
    const icvtest::ModuleSpec *mod;
    void *dl;
};

// Looking a name up through one library's handle starts at that library, not at the global scope,
// so each module gives its own copy. A missing name gives null, which the caller asserts on.
template <class F> F entry(void *dl, const char *name) {
    return reinterpret_cast<F>(dlsym(dl, name));
}

TEST(GlobalLoad, EachModuleOpensItsOwnPair) {
    using namespace icvtest;
    std::vector<Loaded> loaded;
    for (const ModuleSpec &m : kModules)
        loaded.push_back({&m, nullptr});
    if (reverse_order) std::reverse(loaded.begin(), loaded.end());
    // Load everything before opening anything: a module tested while alone in the process could
    // not bind to another's _icv_open.
    for (Loaded &l : loaded) {
        l.dl = dlopen(l.mod->file, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(l.dl, nullptr) << dlerror();
    }
    ASSERT_GE(loaded.size(), 2u) << "two modules are needed to show anything";
    for (const Loaded &l : loaded) {
        const Bytes in = find_encoding(l.mod->from)->ascii("A");
        const Bytes want = find_encoding(l.mod->to)->ascii("A");
        SCOPED_TRACE(std::string(l.mod->from) + "%" + l.mod->to);
        auto open = entry<decltype(&_icv_open)>(l.dl, "_icv_open");
        auto open_attr = entry<decltype(&_icv_open_attr)>(l.dl, "_icv_open_attr");
        auto iconv = entry<decltype(&_icv_iconv)>(l.dl, "_icv_iconv");
        auto close = entry<decltype(&_icv_close)>(l.dl, "_icv_close");
        auto iconvstr = entry<decltype(&_icv_iconvstr)>(l.dl, "_icv_iconvstr");
        ASSERT_TRUE(open && open_attr && iconv && close && iconvstr);
        // Both handles are opened before the body first runs, so the two are live together.
        for (void *cd : {open_attr(0, nullptr), open()}) {
            ASSERT_NE(cd, ICV_INVALID_HANDLE);
            Bytes out(16);
            const char *ip = reinterpret_cast<const char *>(in.data());
            char *op = reinterpret_cast<char *>(out.data());
            size_t il = in.size(), ol = out.size();
            EXPECT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u);
            // ol is the room left: 2 bytes written leave 14, and 16 - 14 trims the buffer to 2.
            out.resize(out.size() - ol);
            EXPECT_EQ(out, want) << "got [" << hex(out) << "]";
            close(cd);
        }
        Bytes out(16);
        size_t il = in.size(), ol = out.size();
        EXPECT_EQ(iconvstr(reinterpret_cast<const char *>(in.data()), &il,
                           reinterpret_cast<char *>(out.data()), &ol, 0),
                  0u);
        out.resize(out.size() - ol);
        EXPECT_EQ(out, want) << "one-shot call gave [" << hex(out) << "]";
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags; any argument but the reverse one,
    // --order=forward included, keeps the kModules order.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--order=reverse") == 0) reverse_order = true;
    return RUN_ALL_TESTS();
}
