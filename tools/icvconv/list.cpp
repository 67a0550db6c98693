// icvconv -l: the conversions the host finds, and where.

#include "icvconv.h"

#include <cstdio>
#include <string>

namespace icvconv {

namespace {

// With `verbose`, a name the host's table knows is followed by its aliases, as in "A (B, C)"; a
// name not found there, or one whose null-terminated alias list is empty, comes back bare.
std::string listed_name(const char *name, bool verbose) {
    std::string s = name;
    const icvkit_encoding *e = verbose ? icvkit_find_encoding(name) : nullptr;
    if (!e || !e->aliases[0]) return s;
    s += " (";
    for (const char *const *a = e->aliases; *a; ++a)
        s += std::string(a == e->aliases ? "" : ", ") + *a;
    return s + ")";
}

} // namespace

int list_conversions(const options &opt) {
    bool verbose = opt.verbose;
    int count = icvkit_list(
        [](const char *from, const char *to, const char *path, void *ctx) -> int {
            bool v = *static_cast<bool *>(ctx);
            std::printf("%s -> %s\t%s\n", listed_name(from, v).c_str(), listed_name(to, v).c_str(),
                        escaped(path).c_str());
            return 0;
        },
        &verbose);
    // The listing is flushed before the notes go to standard error, so that it comes first where
    // both end up in one place.
    if (!flush_stdout()) return trouble_exit;
    print_notes(opt);
    if (count <= 0) {
        complain("no conversions found; searched %s", icvkit_module_search_path());
        module_path_hint();
        return conversion_exit;
    }
    return ok_exit;
}

} // namespace icvconv
