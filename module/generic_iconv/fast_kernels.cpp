// Registry of the bulk kernels the engine may use (see fast_kernel.h).
#include "generic_iconv/fast_kernel.h"

#ifdef ICVKIT_NO_FAST_LANE
const icv_fast_kernel icv_fast_kernels[1] = {{nullptr, nullptr, nullptr}};
const size_t icv_fast_kernels_len = 0;
#else
const icv_fast_kernel icv_fast_kernels[1] = {{nullptr, nullptr, nullptr}};
const size_t icv_fast_kernels_len = 0;
#endif
