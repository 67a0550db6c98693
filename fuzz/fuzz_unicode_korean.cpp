// Each Unicode -> Korean module (UTF-8, UCS-2 or UTF-16 in, EUC-KR, CP949 or
// JOHAB out) with its bulk kernel against the same sources without it: the
// same transcript call by call for any flags, chunking and output room, in
// and out of string mode. The high bit of the policy byte and the high four
// of the inert-bits byte choose the module; bit 5 of the policy byte sets
// string mode, bit 6 says when the input ends. The loop, the reference, is built without coverage. The
// caller steps over each illegal sequence with a call of its own, so a run
// stops after kMaxCalls conversion calls (both alike) to stay short.
#include "fuzz_common.h"

using namespace icvfuzz;

namespace {

struct u2k_module {
    const char *from, *to, *kernel_file, *loop_file;
};

const u2k_module u2k_modules[] = {ICVKIT_FUZZ_U2K_MODULES};
constexpr size_t kMaxCalls = 32;
constexpr size_t U2K_COUNT = sizeof u2k_modules / sizeof u2k_modules[0];

const ModuleApi &loaded(size_t i, bool kernel) {
    static ModuleApi apis[U2K_COUNT][2];
    ModuleApi &api = apis[i][kernel];
    if (api.dl == nullptr) {
        const u2k_module &m = u2k_modules[i];
        const std::string error = api.load(kernel ? m.kernel_file : m.loop_file, m.from, m.to);
        if (!error.empty()) fail(error);
    }
    return api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scenario sc;
    if (!read_scenario(data, size, sc)) return 0;
    sc.strmode = (data[0] & 0x20) != 0;
    sc.end_input = (data[0] & 0x40) != 0;
    sc.skip_illegal = true;
    sc.max_calls = kMaxCalls;
    // The policy byte's high bit and the inert bits' high four: more than
    // sixteen modules.
    const size_t which = ((size_t)(data[0] >> 7) << 4 | (size_t)(data[1] >> 4)) % U2K_COUNT;
    const std::string d = compare_calls(run_scenario(loaded(which, false), sc),
                                        run_scenario(loaded(which, true), sc));
    if (!d.empty())
        fail(std::string("kernel differs from loop in ") + u2k_modules[which].from + "%" +
             u2k_modules[which].to + ", " + describe_sampled(sc) + ": " + d);
    return 0;
}
