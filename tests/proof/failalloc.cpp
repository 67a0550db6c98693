// Linked into the failalloc module variants with --wrap for the allocator, so that only
// the module's own allocations pass through here (the C library's, the
// loader's and the test's do not).
#include <cerrno>
#include <cstddef>

#include "failalloc.h"

extern "C" {

extern struct icvkit_failalloc_plan icvkit_failalloc __attribute__((weak, visibility("default")));

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void __wrap_free(void *block);

static int refuse(char kind) {
    if (&icvkit_failalloc == nullptr) return 0;
    if (icvkit_failalloc.count < (long)sizeof icvkit_failalloc.kinds - 1)
        icvkit_failalloc.kinds[icvkit_failalloc.count] = kind;
    icvkit_failalloc.count++;
    if (icvkit_failalloc.fail_at != 0 && icvkit_failalloc.count == icvkit_failalloc.fail_at) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

static void *handed_out(void *block) {
    if (block != nullptr && &icvkit_failalloc != nullptr) icvkit_failalloc.live++;
    return block;
}

void *__wrap_malloc(size_t size) {
    return refuse('m') ? nullptr : handed_out(__real_malloc(size));
}

void *__wrap_calloc(size_t count, size_t size) {
    return refuse('c') ? nullptr : handed_out(__real_calloc(count, size));
}

void __wrap_free(void *block) {
    if (block != nullptr && &icvkit_failalloc != nullptr) icvkit_failalloc.live--;
    __real_free(block);
}

} // extern "C"
