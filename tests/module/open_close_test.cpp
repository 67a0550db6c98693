// Opening and closing handles of each module: the record an open leaves and
// its flags word, the transliteration plug-in (found, found without its
// function, missing), independent handles and closing nothing.
#include <climits>
#include <cstring>

#include "test_modules.h"

namespace {

using namespace icvtest;

iconv_state *state(void *cd) {
    return static_cast<iconv_state *>(cd);
}

// "AB" in the source encoding arrives as "AB" in the target's.
void expect_converts(const ModuleApi &m, void *cd) {
    auto r = convert(m, cd, m.from->ascii("AB"), 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, m.to->ascii("AB"));
}

using ModuleOpen = PerModule;
INSTANTIATE_PER_KOREAN_MODULE(ModuleOpen);

// The record holds its encodings, their private data where they keep any,
// and the flags word whole (bits nothing tests, the sign bit, every bit);
// with no plug-in at its path everything else is the zero fill.
TEST_P(ModuleOpen, FreshRecordHoldsItsEncodingsAndTheWholeFlagsWord) {
    const ModuleApi &m = load(mod(), mod().noplugin);
    ASSERT_NE(m.from_desc, nullptr);
    ASSERT_NE(m.to_desc, nullptr);
    for (int flags : {0, CVF_ILLEGAL_REPLACE | CVF_SKIP_NUL, 0x7FFF, 0x00010000,
                      CVF_NONID_TRANSLIT | 0x12340000, INT_MIN, INT_MIN | CVF_ILLEGAL_HEX, -1}) {
        int reserved = 0;
        void *cd = flags == 0 ? m.open() : m.open_attr(flags, &reserved);
        ASSERT_NE(cd, ICV_INVALID_HANDLE) << flags;
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(get_flags(m, cd), flags);
        iconv_state copy;
        std::memcpy(&copy, cd, sizeof copy);
        EXPECT_EQ(copy.flags, flags);
        EXPECT_EQ(copy.from_enc, m.from_desc);
        EXPECT_EQ(copy.to_enc, m.to_desc);
        EXPECT_EQ(copy.from_enc_udata != nullptr, m.from_desc->init_udata != nullptr);
        EXPECT_EQ(copy.to_enc_udata != nullptr, m.to_desc->init_udata != nullptr);
        copy.flags = 0;
        copy.from_enc = copy.to_enc = nullptr;
        copy.from_enc_udata = copy.to_enc_udata = nullptr;
        iconv_state zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&copy, &zero, sizeof copy), 0) << "flags " << flags;
        expect_converts(m, cd);
        m.close(cd);
    }
}

TEST_P(ModuleOpen, OpenAttrFlagsTakeEffect) {
    const ModuleApi &m = module();
    void *cd = m.open_attr(CVF_ILLEGAL_REPLACE | 0x00100000, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    auto r = convert(m, cd,
                     cat(cat(m.from->ascii("A"), illegal_sample(*m.from)), m.from->ascii("B")), 16);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.out, m.to->ascii("A?B"));
    m.close(cd);
}

TEST_P(ModuleOpen, ClosingNothingSetsEbadf) {
    const ModuleApi &m = module();
    for (void *cd : {static_cast<void *>(nullptr), ICV_INVALID_HANDLE}) {
        errno = 0;
        m.close(cd);
        EXPECT_EQ(errno, EBADF);
    }
}

// A plug-in is loaded by the open and held until the close; one without
// "transliterate" stays loaded but gives no function; a missing one is
// tolerated.
TEST_P(ModuleOpen, PluginFoundWithoutItsFunctionOrMissing) {
    const struct {
        const char *module, *plugin;
        int *loads, *unloads;
        bool has_function;
    } cases[] = {
        {mod().plugin, ICVKIT_TEST_PLUGIN, &icvkit_plugin_sym_loads, &icvkit_plugin_sym_unloads,
         true},
        {mod().nosym, ICVKIT_TEST_PLUGIN_NOSYM, &icvkit_plugin_nosym_loads,
         &icvkit_plugin_nosym_unloads, false},
        {mod().noplugin, nullptr, nullptr, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        const ModuleApi &m = load(mod(), c.module);
        if (c.plugin) {
            ASSERT_EQ(loaded_lib(c.plugin), nullptr) << "loaded before any open";
        }
        const int loads = c.loads ? *c.loads : 0, unloads = c.unloads ? *c.unloads : 0;
        void *cd = m.open_attr(CVF_NONID_TRANSLIT, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        if (c.plugin) {
            EXPECT_EQ(*c.loads, loads + 1);
            EXPECT_EQ(*c.unloads, unloads);
            void *lib = loaded_lib(c.plugin);
            ASSERT_NE(lib, nullptr);
            EXPECT_EQ(state(cd)->translit_handle, lib);
            EXPECT_EQ(reinterpret_cast<void *>(state(cd)->translit),
                      c.has_function ? dlsym(lib, "transliterate") : nullptr);
        } else {
            EXPECT_EQ(state(cd)->translit_handle, nullptr);
        }
        EXPECT_EQ(state(cd)->translit != nullptr, c.has_function);
        expect_converts(m, cd);
        m.close(cd);
        if (c.plugin) {
            EXPECT_EQ(*c.unloads, unloads + 1);
            EXPECT_EQ(loaded_lib(c.plugin), nullptr);
        }
    }
}

// The one-shot call masks its flags to CVF_SKIP_NUL and CVF_ILLEGAL_REPLACE,
// so its private handle could never use the plug-in: it is not loaded.
TEST_P(ModuleOpen, OneShotCallLoadsNoPlugin) {
    const ModuleApi &m = load(mod(), mod().plugin);
    const int loads = icvkit_plugin_sym_loads;
    Bytes in = m.from->ascii("AB");
    size_t src_left = in.size();
    char dst[16];
    size_t dst_left = sizeof dst;
    EXPECT_EQ(m.iconvstr(reinterpret_cast<const char *>(in.data()), &src_left, dst, &dst_left,
                         CVF_NONID_TRANSLIT | CVF_ILLEGAL_REPLACE),
              0u);
    EXPECT_EQ(src_left, 0u);
    EXPECT_EQ(Bytes(dst, dst + (sizeof dst - dst_left)), m.to->ascii("AB"));
    EXPECT_EQ(icvkit_plugin_sym_loads, loads);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
}

TEST_P(ModuleOpen, TwoHandlesAreIndependent) {
    const ModuleApi &m = load(mod(), mod().plugin);
    const int unloads = icvkit_plugin_sym_unloads;
    void *a = m.open();
    void *b = m.open_attr(CVF_ILLEGAL_REPLACE, nullptr);
    ASSERT_NE(a, ICV_INVALID_HANDLE);
    ASSERT_NE(b, ICV_INVALID_HANDLE);
    EXPECT_NE(a, b);
    for (auto udata : {&iconv_state::from_enc_udata, &iconv_state::to_enc_udata})
        if (state(a)->*udata != nullptr) {
            EXPECT_NE(state(a)->*udata, state(b)->*udata);
        }
    EXPECT_NE(state(a)->translit_handle, nullptr);
    EXPECT_EQ(state(a)->translit_handle, state(b)->translit_handle);

    // A failure on one handle and a flag change on the other stay apart.
    const Bytes bad = cat(m.from->ascii("A"), illegal_sample(*m.from));
    auto ra = convert(m, a, bad, 16);
    EXPECT_EQ(ra.ret, ICV_FAILURE);
    EXPECT_EQ(ra.err, EILSEQ);
    auto rb = convert(m, b, bad, 16);
    EXPECT_EQ(rb.ret, 0u);
    EXPECT_EQ(rb.out, m.to->ascii("A?"));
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
