// Converts through the installed host layer with the C++ wrapper, the host
// finding the installed modules by itself; exits 0 when the bytes come out
// right.
#include <icvkit/host.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

int main() {
    namespace fs = std::filesystem;
    if (!fs::exists(MODULE_FILE) || !fs::exists(ICVCONV)) {
        std::fprintf(stderr, "imported targets point at missing files\n");
        return 1;
    }
    if (fs::path(MODULE_FILE).parent_path() != fs::path(MODULE_DIR)) {
        std::fprintf(stderr, "icvkit_MODULE_DIR %s does not hold %s\n", MODULE_DIR, MODULE_FILE);
        return 1;
    }
    if (!fs::equivalent(icvkit_default_module_dir(), MODULE_DIR)) {
        std::fprintf(stderr, "the host looks for modules in %s, not in %s\n",
                     icvkit_default_module_dir(), MODULE_DIR);
        return 1;
    }
    try {
        icvkit::conversion r = icvkit::convert("UCS-2LE", "EUC-KR", "A\xB0\xA1");
        if (!r || r.output != std::string("A\0\0\xAC", 4)) {
            std::fprintf(stderr, "wrong conversion (error %d)\n", r.error);
            return 1;
        }
    } catch (const icvkit::error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::puts("consumer_cpp: ok");
    return 0;
}
