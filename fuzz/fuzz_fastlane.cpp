// Each Korean -> Unicode module, and each module within one side that has a
// kernel (the copies, Korean to Korean, Unicode to Unicode), with its bulk
// kernels against the same sources without them: the same transcript call
// by call (pointer movements, results, errno, what the record holds
// afterwards) for any flags, chunking and output room. The policy byte's
// three high bits and the inert-bits byte's four high bits choose the
// module (0: EUC-KR%UCS-2LE), so that every one of more than sixteen is
// reached. The loop is built without coverage: it is the reference, and the
// kernel variant runs the same loop between its blocks.
#include "fuzz_common.h"

using namespace icvfuzz;

namespace {

struct k2u_module {
    const char *from, *to, *kernel_file, *loop_file;
};

const k2u_module k2u_modules[] = {ICVKIT_FUZZ_K2U_MODULES};
constexpr size_t K2U_COUNT = sizeof k2u_modules / sizeof k2u_modules[0];

const ModuleApi &loaded(size_t i, bool kernel) {
    static ModuleApi apis[K2U_COUNT][2];
    ModuleApi &api = apis[i][kernel];
    if (api.dl == nullptr) {
        const k2u_module &m = k2u_modules[i];
        const std::string error = api.load(kernel ? m.kernel_file : m.loop_file, m.from, m.to);
        if (!error.empty()) fail(error);
    }
    return api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scenario sc;
    if (!read_scenario(data, size, sc)) return 0;
    const size_t which = ((size_t)(data[0] >> 5) << 4 | (size_t)(data[1] >> 4)) % K2U_COUNT;
    const std::string d = compare_calls(run_scenario(loaded(which, false), sc),
                                        run_scenario(loaded(which, true), sc));
    if (!d.empty())
        fail(std::string("kernel differs from loop in ") + k2u_modules[which].from + "%" +
             k2u_modules[which].to + ", " + describe_sampled(sc) + ": " + d);
    return 0;
}
