/* Preloaded into icvconv to stand in for a file system that cannot rename
 * without replacing: renameat2 fails as such a file system makes it fail,
 * and the calls that rename over whatever is there end the process, so
 * that a fallback to them shows. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
              unsigned int flags) {
    (void)olddirfd;
    (void)oldpath;
    (void)newdirfd;
    (void)newpath;
    (void)flags;
    errno = EINVAL;
    return -1;
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    (void)olddirfd;
    (void)oldpath;
    (void)newdirfd;
    (void)newpath;
    abort();
}

int rename(const char *oldpath, const char *newpath) {
    (void)oldpath;
    (void)newpath;
    abort();
}
