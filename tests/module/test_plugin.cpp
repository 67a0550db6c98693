// Stand-in for the transliteration plug-in. It counts its loads and unloads
// in counters that the test executable exports; built once with
// "transliterate" and once without it.
#include <cstddef>

extern "C" {
__attribute__((weak)) extern int PLUGIN_LOADS;
__attribute__((weak)) extern int PLUGIN_UNLOADS;
}

__attribute__((constructor)) static void plugin_loaded() {
    if (&PLUGIN_LOADS != nullptr) ++PLUGIN_LOADS;
}

__attribute__((destructor)) static void plugin_unloaded() {
    if (&PLUGIN_UNLOADS != nullptr) ++PLUGIN_UNLOADS;
}

#ifdef PLUGIN_WITH_TRANSLITERATE
// A few transliterations the tests know: U+00E9 to "e", U+00C0 to "A`",
// U+1E00 to U+3131 (a value that needs a two-byte form in EUC-KR), U+00C5
// to U+00C5 (itself, which has no form, so no result); anything else has
// none.
extern "C" __attribute__((visibility("default"))) int
transliterate(unsigned int *result, size_t *result_len, const unsigned int *ucs4, size_t ucs4_len) {
    if (ucs4_len != sizeof(unsigned int)) return 0;
    size_t n = 0;
    switch (ucs4[0]) {
    case 0x00E9: result[n++] = 'e'; break;
    case 0x00C0:
        result[n++] = 'A';
        result[n++] = '`';
        break;
    case 0x1E00: result[n++] = 0x3131; break;
    case 0x00C5: result[n++] = 0x00C5; break;
    default: return 0;
    }
    *result_len = n * sizeof(unsigned int);
    return 1;
}
#endif
