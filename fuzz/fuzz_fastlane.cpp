// The module with its bulk kernel against the same sources without it: the
// same transcript call by call (pointer movements, results, errno, what the
// record holds afterwards) for any flags, chunking and output room.
#include "fuzz_common.h"

using namespace icvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scenario sc;
    if (!read_scenario(data, size, sc)) return 0;
    const std::string d =
        compare_calls(run_scenario(loop_module(), sc), run_scenario(main_module(), sc));
    if (!d.empty()) fail("kernel differs from loop, " + describe(sc) + ": " + d);
    return 0;
}
