// Opening and closing handles: the record an open leaves, the flags word,
// the transliteration plug-in (found, found without its function, missing),
// independent handles and closing nothing.
#include "module_api.h"

#include <climits>
#include <cstring>

namespace {

using icvtest::convert;
using icvtest::get_flags;
using icvtest::is_invalid;
using icvtest::load_module;
using icvtest::loaded_lib;
using icvtest::ModuleApi;
using icvtest::ucs2le;
using Bytes = std::vector<unsigned char>;

iconv_state *state(void *cd) {
    return static_cast<iconv_state *>(cd);
}

// Converts "A" + B0A1 and checks the text arrives.
void expect_converts(const ModuleApi &m, void *cd) {
    auto r = convert(m, cd, Bytes{0x41, 0xB0, 0xA1}, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, ucs2le({0x41, 0xAC00}));
}

TEST(ModuleOpen, FreshHandleHoldsOnlyItsEncodings) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_NOPLUGIN);
    void *cd = m.open();
    ASSERT_FALSE(is_invalid(cd));
    ASSERT_NE(cd, nullptr);
    iconv_state copy;
    std::memcpy(&copy, cd, sizeof copy);
    EXPECT_EQ(copy.from_enc, m.euckr);
    EXPECT_EQ(copy.to_enc, m.ucs2le);
    EXPECT_NE(copy.to_enc_udata, nullptr);
    EXPECT_EQ(copy.from_enc_udata, nullptr);
    // With no plug-in at its path, everything else is the zero fill.
    copy.from_enc = nullptr;
    copy.to_enc = nullptr;
    copy.to_enc_udata = nullptr;
    iconv_state zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&copy, &zero, sizeof copy), 0);
    expect_converts(m, cd);
    m.close(cd);
}

TEST(ModuleOpen, FlagsAreStoredWhole) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE);
    void *plain = m.open();
    ASSERT_FALSE(is_invalid(plain));
    EXPECT_EQ(get_flags(m, plain), 0);
    m.close(plain);

    // Includes bits nothing tests, the sign bit and every bit.
    for (int flags : {0, CVF_ILLEGAL_REPLACE | CVF_SKIP_NUL, 0x7FFF, 0x00010000,
                      CVF_NONID_TRANSLIT | 0x12340000, INT_MIN, INT_MIN | CVF_ILLEGAL_HEX, -1}) {
        int reserved = 0;
        void *cd = m.open_attr(flags, &reserved);
        ASSERT_FALSE(is_invalid(cd)) << flags;
        EXPECT_EQ(get_flags(m, cd), flags);
        EXPECT_EQ(state(cd)->flags, flags);
        m.close(cd);
    }
}

TEST(ModuleOpen, OpenAttrFlagsTakeEffect) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE);
    void *cd = m.open_attr(CVF_ILLEGAL_REPLACE | 0x00100000, nullptr);
    ASSERT_FALSE(is_invalid(cd));
    auto r = convert(m, cd, Bytes{0x41, 0xAD, 0xA1, 0x42}, 16);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, ucs2le({0x41, '?', 0x42}));
    m.close(cd);
}

TEST(ModuleClose, NullHandleSetsEbadf) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE);
    errno = 0;
    m.close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(ModulePlugin, MissingPluginIsTolerated) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_NOPLUGIN);
    errno = 0;
    void *cd = m.open_attr(CVF_NONID_TRANSLIT, nullptr);
    ASSERT_FALSE(is_invalid(cd));
    EXPECT_EQ(state(cd)->translit, nullptr);
    EXPECT_EQ(state(cd)->translit_handle, nullptr);
    expect_converts(m, cd);
    m.close(cd);
}

TEST(ModulePlugin, FoundPluginIsHeldUntilClose) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_PLUGIN);
    ASSERT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr) << "plug-in loaded before any open";
    const int loads = icvkit_plugin_sym_loads, unloads = icvkit_plugin_sym_unloads;

    void *cd = m.open();
    ASSERT_FALSE(is_invalid(cd));
    EXPECT_EQ(icvkit_plugin_sym_loads, loads + 1);
    void *lib = dlopen(ICVKIT_TEST_PLUGIN, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(state(cd)->translit_handle, lib);
    EXPECT_EQ(reinterpret_cast<void *>(state(cd)->translit), dlsym(lib, "transliterate"));
    EXPECT_NE(state(cd)->translit, nullptr);
    dlclose(lib);
    expect_converts(m, cd);

    m.close(cd);
    EXPECT_EQ(icvkit_plugin_sym_unloads, unloads + 1);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
}

TEST(ModulePlugin, PluginWithoutTransliterateStaysLoaded) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_NOSYM);
    const int loads = icvkit_plugin_nosym_loads, unloads = icvkit_plugin_nosym_unloads;
    void *cd = m.open();
    ASSERT_FALSE(is_invalid(cd));
    EXPECT_EQ(state(cd)->translit, nullptr);
    EXPECT_NE(state(cd)->translit_handle, nullptr);
    EXPECT_EQ(state(cd)->translit_handle, loaded_lib(ICVKIT_TEST_PLUGIN_NOSYM));
    EXPECT_EQ(icvkit_plugin_nosym_loads, loads + 1);
    EXPECT_EQ(icvkit_plugin_nosym_unloads, unloads);
    expect_converts(m, cd);
    m.close(cd);
    EXPECT_EQ(icvkit_plugin_nosym_unloads, unloads + 1);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN_NOSYM), nullptr);
}

TEST(ModulePlugin, TwoHandlesAreIndependent) {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_PLUGIN);
    const int unloads = icvkit_plugin_sym_unloads;
    void *a = m.open();
    void *b = m.open_attr(CVF_ILLEGAL_REPLACE, nullptr);
    ASSERT_FALSE(is_invalid(a));
    ASSERT_FALSE(is_invalid(b));
    EXPECT_NE(a, b);
    EXPECT_NE(state(a)->to_enc_udata, nullptr);
    EXPECT_NE(state(a)->to_enc_udata, state(b)->to_enc_udata);
    EXPECT_NE(state(a)->translit_handle, nullptr);
    EXPECT_EQ(state(a)->translit_handle, state(b)->translit_handle);

    // A failure on one handle and a flag change on the other stay apart.
    const Bytes bad = {0x41, 0xAD, 0xA1};
    auto ra = convert(m, a, bad, 16);
    EXPECT_EQ(ra.ret, ICV_FAILURE);
    EXPECT_EQ(ra.err, EILSEQ);
    auto rb = convert(m, b, bad, 16);
    EXPECT_EQ(rb.ret, 0u);
    EXPECT_EQ(rb.out, ucs2le({0x41, '?'}));
    int discard = 1;
    ASSERT_EQ(m.iconvctl(b, CTL_SET_DISCARD, &discard), 0);
    EXPECT_EQ(get_flags(m, a), 0);

    // Closing one leaves the other working and the plug-in loaded for it.
    m.close(a);
    EXPECT_EQ(icvkit_plugin_sym_unloads, unloads);
    EXPECT_NE(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
    expect_converts(m, b);
    EXPECT_NE(state(b)->translit, nullptr);
    m.close(b);
    EXPECT_EQ(icvkit_plugin_sym_unloads, unloads + 1);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
}

} // namespace
