// What the fuzz targets share: the loaded modules, a failure report that
// stops the run, and the reading of a scenario from the fuzz input.
#ifndef ICVKIT_FUZZ_COMMON_H
#define ICVKIT_FUZZ_COMMON_H

#include <cstdio>
#include <cstdlib>

#include "harness.h"

namespace icvfuzz {

using namespace icvtest;

[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "\nFINDING: %s\n", what.c_str());
    std::abort();
}

// The fuzzed modules read EUC-KR and write UCS-2LE.
inline const ModuleApi &load(ModuleApi &api, const char *file) {
    const std::string error = api.load(file, "EUC-KR", "UCS-2LE");
    if (!error.empty()) fail(error);
    return api;
}

inline const ModuleApi &main_module() {
    static ModuleApi api;
    static const ModuleApi &loaded = load(api, ICVKIT_MODULE_FILE);
    return loaded;
}

inline const ModuleApi &loop_module() {
    static ModuleApi api;
    static const ModuleApi &loaded = load(api, ICVKIT_NOFAST_FILE);
    return loaded;
}

// Input layout: [policy] [inert bits] [chunking] [rooms] payload...
//  policy: its low five bits choose the policy and restoring flags;
//  inert bits: flags that change nothing in a conversion call;
//  chunking: 0 = one piece, else chunk sizes of 1..(value % 16 + 1) drawn
//            from a generator seeded with the byte and the payload length;
//  rooms: 0 = ample, else rooms of 1..(value % 32 + 1) bytes likewise.
inline bool read_scenario(const uint8_t *data, size_t size, Scenario &sc) {
    if (size < 4) return false;
    int flags = 0;
    for (size_t i = 0; i < 5; ++i)
        if (data[0] & (1u << i)) flags |= kPolicyBits[i];
    static const int inert[] = {CVF_SKIP_NUL, CVF_NONID_DISCARD, CVF_NONID_HEX, CVF_NONID_TRANSLIT};
    for (size_t i = 0; i < 4; ++i)
        if (data[1] & (1u << i)) flags |= inert[i];
    sc.flags = flags;
    sc.input.assign(data + 4, data + size);
    Rng rng(static_cast<uint64_t>(data[2]) << 32 ^ static_cast<uint64_t>(data[3]) << 40 ^
            sc.input.size());
    if (data[2] != 0) sc.chunks = random_chunks(rng, sc.input.size(), data[2] % 16 + 1);
    if (data[3] != 0) sc.rooms = random_rooms(rng, 1 + data[3] % 7, data[3] % 32 + 1);
    return true;
}

} // namespace icvfuzz

#endif
