// Registry of the bulk kernels the engine may use (see fast_kernel.h).
#include "generic_iconv/fast_kernel.h"

#ifdef ICVKIT_NO_FAST_LANE
const icv_fast_kernel icv_fast_kernels[1] = {{nullptr, nullptr, nullptr}};
const size_t icv_fast_kernels_len = 0;
#else
#include "fastlane/euckr_ucs2le.h"

const icv_fast_kernel icv_fast_kernels[] = {
    {&euckr_desc, &ucs2le_desc, icv_fast_euckr_ucs2le},
};
const size_t icv_fast_kernels_len = sizeof(icv_fast_kernels) / sizeof(icv_fast_kernels[0]);
#endif
