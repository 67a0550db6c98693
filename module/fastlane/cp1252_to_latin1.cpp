// The Windows-1252 -> ISO-8859-1 kernel, icv_fast_cp1252_latin1 (single_byte_copy.h).
#include "fastlane/single_byte_copy.h"

ICV_SB2SB_KERNEL(cp1252, latin1, cp1252_map, latin1_map, false)
