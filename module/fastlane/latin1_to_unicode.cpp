// The seven ISO-8859-1 -> Unicode kernels, icv_fast_latin1_<to>
// (single_byte_to_unicode.h): every byte is its own code point.
#include "fastlane/single_byte_to_unicode.h"

ICV_SB2U_KERNELS(latin1, latin1_map, true)
