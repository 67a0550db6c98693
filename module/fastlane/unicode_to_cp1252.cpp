// The ten Unicode -> Windows-1252 kernels, icv_fast_<from>_cp1252
// (unicode_to_single_byte.h).
#include "fastlane/unicode_to_single_byte.h"

ICV_U2SB_KERNELS(cp1252, cp1252_map)
