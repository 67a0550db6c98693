// The ISO-8859-1 -> ISO-8859-1 kernel, icv_fast_latin1_latin1 (single_byte_copy.h).
#include "fastlane/single_byte_copy.h"

ICV_SB2SB_KERNEL(latin1, latin1, latin1_map, latin1_map, true)
