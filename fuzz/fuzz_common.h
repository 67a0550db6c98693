// What the fuzz targets share: the loaded modules, a failure report that
// stops the run, and the reading of a scenario from the fuzz input.
#ifndef ICVKIT_FUZZ_COMMON_H
#define ICVKIT_FUZZ_COMMON_H

#include <algorithm>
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

// Input layout: [policy] [inert bits] [rooms: 8 bytes] [chunks: 8 bytes] payload...
//  policy: its low five bits choose the policy and restoring flags;
//  inert bits: the low four are flags that change nothing in a conversion
//            call (the high four are the target's own);
//  rooms: the output room of the first calls in turn, 1-255 bytes each, up
//         to the first 0; the calls after them have ample room;
//  chunks: the sizes of the first pieces of input handed over, 1-255 bytes
//          each, up to the first 0; the rest is one piece.
// So a run cuts where the input says, a few times, not everywhere: a run
// costs a few calls and a mutation of one byte moves one cut.
inline constexpr size_t kScheduleLen = 8, kHeaderLen = 2 + 2 * kScheduleLen;
// Ample room for this many calls after the rooms given, then those again.
inline constexpr size_t kAmpleCalls = 64;

inline bool read_scenario(const uint8_t *data, size_t size, Scenario &sc) {
    if (size < kHeaderLen) return false;
    int flags = 0;
    for (size_t i = 0; i < 5; ++i)
        if (data[0] & (1u << i)) flags |= kPolicyBits[i];
    static const int inert[] = {CVF_SKIP_NUL, CVF_NONID_DISCARD, CVF_NONID_HEX, CVF_NONID_TRANSLIT};
    for (size_t i = 0; i < 4; ++i)
        if (data[1] & (1u << i)) flags |= inert[i];
    sc.flags = flags;
    const uint8_t *rooms = data + 2, *chunks = rooms + kScheduleLen;
    for (size_t i = 0; i < kScheduleLen && rooms[i] != 0; ++i)
        sc.rooms.push_back(rooms[i]);
    if (!sc.rooms.empty()) sc.rooms.resize(sc.rooms.size() + kAmpleCalls, kAmple);
    for (size_t i = 0; i < kScheduleLen && chunks[i] != 0; ++i)
        sc.chunks.push_back(chunks[i]);
    sc.input.assign(data + kHeaderLen, data + size);
    return true;
}

// describe() without the ample rooms spelt out.
inline std::string describe_sampled(Scenario sc) {
    const auto ample = std::find(sc.rooms.begin(), sc.rooms.end(), kAmple);
    const bool then_ample = ample != sc.rooms.end();
    sc.rooms.erase(ample, sc.rooms.end());
    return describe(sc) + (then_ample ? ", then ample rooms" : "");
}

} // namespace icvfuzz

#endif
