// The module files under test, loaded once per test program.
#ifndef ICVKIT_PROOF_MODULES_H
#define ICVKIT_PROOF_MODULES_H

#include <gtest/gtest.h>

#include "harness.h"

namespace icvproof {

// The module as built (with its bulk kernel when the build has one).
inline const ModuleApi &main_module() {
    static ModuleApi api;
    static const std::string error = api.load(ICVKIT_MODULE_FILE);
    if (!error.empty()) {
        ADD_FAILURE() << error;
        abort();
    }
    return api;
}

// The same sources without the bulk kernel: the per-character loop alone.
inline const ModuleApi &loop_module() {
    static ModuleApi api;
    static const std::string error = api.load(ICVKIT_NOFAST_FILE);
    if (!error.empty()) {
        ADD_FAILURE() << error;
        abort();
    }
    return api;
}

} // namespace icvproof

#endif
