/*
 * Another user's library in place of a module: loading it runs its
 * constructor, which appends the uid it ran as to the file named by
 * ICVKIT_TEST_MARKER. A marker that appears is a library that should never
 * have been loaded.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void) {
    const char *path = getenv("ICVKIT_TEST_MARKER");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    int n = snprintf(line, sizeof line, "uid %u\n", (unsigned)getuid());
    if (n > 0 && write(fd, line, (size_t)n) < 0) n = -1;
    close(fd);
}
