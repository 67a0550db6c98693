// The seven Windows-1252 -> Unicode kernels, icv_fast_cp1252_<to>
// (single_byte_to_unicode.h): the row 0x80-0x9F through the map.
#include "fastlane/single_byte_to_unicode.h"

ICV_SB2U_KERNELS(cp1252, cp1252_map, false)
