// The ISO-8859-1 -> Windows-1252 kernel, icv_fast_latin1_cp1252 (single_byte_copy.h).
#include "fastlane/single_byte_copy.h"

ICV_SB2SB_KERNEL(latin1, cp1252, latin1_map, cp1252_map, false)
