// Prints where the host would look for modules after being told argv[1] as
// the module path: the search path, then the installed directory. Run
// set-user-ID by the loading tests.
#include "icvkit/host.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc > 1 && icvkit_set_module_path(argv[1]) != 0) return 1;
    std::printf("%s\n%s\n", icvkit_module_search_path(), icvkit_default_module_dir());
    return 0;
}
