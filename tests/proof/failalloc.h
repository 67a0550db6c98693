/* Steering block of the allocation shim in the failalloc module variants.
 * The test program defines it; the shim finds it by name at load time. */
#ifndef ICVKIT_PROOF_FAILALLOC_H
#define ICVKIT_PROOF_FAILALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

struct icvkit_failalloc_plan {
    long fail_at;   /* 1-based number of the allocation to fail; 0: fail none */
    long count;     /* allocations asked for so far */
    long live;      /* blocks handed out and not yet freed */
    char kinds[32]; /* 'c' (calloc) or 'm' (malloc) per allocation, in order */
};

extern struct icvkit_failalloc_plan icvkit_failalloc;

#ifdef __cplusplus
}
#endif

#endif
