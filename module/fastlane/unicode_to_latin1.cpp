// The ten Unicode -> ISO-8859-1 kernels, icv_fast_<from>_latin1
// (unicode_to_single_byte.h).
#include "fastlane/unicode_to_single_byte.h"

ICV_U2SB_KERNELS(latin1, latin1_map)
