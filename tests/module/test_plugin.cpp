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
// Never called by these tests: EUC-KR to UCS-2 has no non-identical
// characters. Only its address matters.
extern "C" __attribute__((visibility("default"))) int
transliterate(unsigned int *result, size_t *result_len, const unsigned int *, size_t) {
    result[0] = '?';
    *result_len = sizeof(unsigned int);
    return 1;
}
#endif
