// The conversion entry point under any flags, chunking and output room: no
// call breaks a calling rule (forward progress, character boundaries,
// pointers and counts in step, no access past the areas given), and the
// result equals one call with ample room on the whole input.
#include "fuzz_common.h"

using namespace icvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Scenario sc;
    if (!read_scenario(data, size, sc)) return 0;
    const ModuleApi &api = main_module();
    const Transcript ref = run_one_shot(api, sc.input, sc.flags);
    if (!ref.violation.empty()) fail("one shot, " + describe_sampled(sc) + ": " + ref.violation);
    const Transcript t = run_scenario(api, sc);
    const std::string d = compare_outcome(ref, t);
    if (!d.empty()) fail("split differs from one shot, " + describe_sampled(sc) + ": " + d);
    return 0;
}
