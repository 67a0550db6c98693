// The transliteration plug-in's function, called directly: its results for
// a few characters, the ones it has nothing for, and over every code point
// the engine's bounds and values both Korean targets can write.

#include "test_modules.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace icvtest {
namespace {

icv_translit_fn plugin_function() {
    static icv_translit_fn fn = [] {
        void *dl = dlopen(ICVKIT_TEST_TRANSLIT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) return icv_translit_fn{nullptr};
        return reinterpret_cast<icv_translit_fn>(dlsym(dl, "transliterate"));
    }();
    return fn;
}

// The values for one code point; nothing when it returns 0.
struct Outcome {
    int ret;
    std::vector<unsigned> values;
};

Outcome ask(unsigned cp, size_t len = sizeof(unsigned)) {
    unsigned in[2] = {cp, 'x'};
    unsigned out[8];
    size_t out_len = 12345;
    Outcome o{plugin_function()(out, &out_len, in, len), {}};
    if (o.ret) o.values.assign(out, out + out_len / sizeof(unsigned));
    return o;
}

TEST(TranslitPlugin, ResultsAndTheCharactersItHasNothingFor) {
    ASSERT_NE(plugin_function(), nullptr) << dlerror();
    const struct {
        const char *what;
        unsigned cp;
        int ret;
        std::vector<unsigned> values;
    } cases[] = {
        {"e acute", 0x00E9, 1, {'e'}},
        {"em dash", 0x2014, 1, {0x2015}},
        {"fi ligature", 0xFB01, 1, {'f', 'i'}},
        {"parenthesized o-hu: four values", 0x321E, 1, {'(', 0xC624, 0xD6C4, ')'}},
        {"a combining acute: an empty result", 0x0301, 1, {}},
        {"square kiroguramu: five values", 0x3315, 1, {0x30AD, 0x30ED, 0x30B0, 0x30E9, 0x30E0}},
        {"an emoji", 0x1F600, 0, {}},
        {"ASCII", 'A', 0, {}},
        {"a character EUC-KR has", 0xAC00, 0, {}},
        {"a syllable EUC-KR lacks", 0xAC02, 0, {}},
        {"beyond Unicode", 0x110000, 0, {}},
        {"the largest unsigned", 0xFFFFFFFFu, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = ask(c.cp);
        EXPECT_EQ(o.ret, c.ret);
        EXPECT_EQ(o.values, c.values);
    }
    // One character at a time: two values, or none, get nothing.
    EXPECT_EQ(ask(0x00E9, 2 * sizeof(unsigned)).ret, 0);
    EXPECT_EQ(ask(0x00E9, 0).ret, 0);
    EXPECT_EQ(ask(0x00E9, 3).ret, 0);
}

// Every code point: a result fits the engine's area of eight values (the
// canaries after it stay), its length is whole values, each value is ASCII
// or a cell of both EUC-KR and CP949 as their modules write them, and only
// characters EUC-KR lacks (the ones it is asked for) have one.
TEST(TranslitPlugin, EveryResultFitsAndBothKoreanTargetsWriteIt) {
    ASSERT_NE(plugin_function(), nullptr) << dlerror();
    const ModuleSpec *euckr = find_module("UTF-8", "EUC-KR");
    const ModuleSpec *cp949 = find_module("UTF-8", "CP949");
    ASSERT_TRUE(euckr && cp949);
    const encoding_desc *targets[] = {load(*euckr).to_desc, load(*cp949).to_desc};
    ASSERT_TRUE(targets[0] && targets[1]);
    auto writes = [](const encoding_desc *d, unsigned v) {
        unsigned inc[8];
        return d->ucs4_to_inc(inc, &v, sizeof v) > 0;
    };
    size_t entries = 0, longest = 0;
    for (unsigned cp = 0; cp <= 0x10FFFF; cp++) {
        unsigned area[8 + 4];
        for (unsigned &a : area)
            a = 0xA5A5A5A5u;
        size_t len = 0;
        if (plugin_function()(area, &len, &cp, sizeof cp) == 0) continue;
        entries++;
        ASSERT_EQ(len % sizeof(unsigned), 0u) << std::hex << cp;
        ASSERT_LE(len, 8 * sizeof(unsigned)) << std::hex << cp;
        for (size_t i = 8; i < 12; i++)
            ASSERT_EQ(area[i], 0xA5A5A5A5u) << std::hex << cp;
        longest = std::max(longest, len / sizeof(unsigned));
        EXPECT_FALSE(writes(targets[0], cp)) << "EUC-KR has U+" << std::hex << cp;
        for (size_t i = 0; i < len / sizeof(unsigned); i++)
            for (const encoding_desc *d : targets)
                EXPECT_TRUE(writes(d, area[i]))
                    << std::hex << "U+" << cp << " gives U+" << area[i] << ", which "
                    << (d == targets[0] ? "EUC-KR" : "CP949") << " lacks";
    }
    EXPECT_GT(entries, 0u);
    EXPECT_LE(longest, 8u);
}

} // namespace
} // namespace icvtest
