// The transliteration plug-in the modules load: for a character the target
// has no form for, what to write instead, from the table that
// tools/gen_translit_table.py makes (translit_table.inc). A C ABI and the
// C library alone, as for a module; its one export is "transliterate".
#include <stddef.h>

#include "icvkit/icv_engine.h"

namespace {

struct translit_entry {
    unsigned int cp;
    unsigned short at;  // its first value in translit_pool
    unsigned short len; // how many (0: write nothing)
};

#include "translit/translit_table.inc"

constexpr size_t max_values = 8; // what the engine's result area holds

// Sorted for the search, each result inside the pool and within the
// engine's area: a table that is not fails the build.
constexpr bool table_is_sound() {
    for (size_t i = 0; i < TRANSLIT_ENTRIES; i++) {
        const translit_entry &e = translit_table[i];
        if (i > 0 && translit_table[i - 1].cp >= e.cp) return false;
        if (e.len > max_values || (size_t)e.at + e.len > TRANSLIT_POOL_LEN) return false;
    }
    return true;
}
static_assert(table_is_sound(), "translit_table.inc: unsorted, or a result out of bounds");

const translit_entry *find(unsigned int cp) {
    size_t lo = 0, hi = TRANSLIT_ENTRIES;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (translit_table[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < TRANSLIT_ENTRIES && translit_table[lo].cp == cp ? &translit_table[lo] : NULL;
}

} // namespace

// One character at a time (ucs4_len is in bytes, as result_len is): the
// engine asks for each character the target lacks on its own.
extern "C" __attribute__((visibility("default"))) int
transliterate(unsigned int *result, size_t *result_len, const unsigned int *ucs4, size_t ucs4_len) {
    if (result == NULL || result_len == NULL || ucs4 == NULL || ucs4_len != sizeof(unsigned int))
        return 0;
    const translit_entry *e = find(ucs4[0]);
    if (e == NULL) return 0;
    for (size_t i = 0; i < e->len; i++)
        result[i] = translit_pool[e->at + i];
    *result_len = e->len * sizeof(unsigned int);
    return 1;
}

// Has the signature the engine calls it by.
[[maybe_unused]] static constexpr icv_translit_fn as_the_engine_calls_it = transliterate;
