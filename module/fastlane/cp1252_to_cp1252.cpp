// The Windows-1252 -> Windows-1252 kernel, icv_fast_cp1252_cp1252 (single_byte_copy.h).
#include "fastlane/single_byte_copy.h"

ICV_SB2SB_KERNEL(cp1252, cp1252, cp1252_map, cp1252_map, true)
