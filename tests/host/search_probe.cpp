// Prints where the host would look for modules after being told argv[1] as
// the module path and argv[2] as the build tree's module directory: the
// search path, then the installed directory. Run set-user-ID by the loading
// tests.
#include "icvkit/host.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc > 1 && icvkit_set_module_path(argv[1]) != 0) return 1;
    if (argc > 2 && icvkit_set_tree_module_dir(argv[2]) != 0) return 1;
    std::printf("%s\n%s\n", icvkit_module_search_path(), icvkit_default_module_dir());
    return 0;
}
