// ISO-8859-1, Latin alphabet No. 1 (ISO/IEC 8859-1, with the C0 and C1
// controls of ISO/IEC 6429 as the registered ISO-8859-1 charset has them):
// every byte is the code point of the same value, U+0000-U+00FF. Every byte
// reads, and exactly those 256 code points are written.
#include "encodings/single_byte_common.h"

namespace {

// The C1 controls, U+0080-U+009F.
constexpr unsigned short C1_ROW[32] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
};

} // namespace

extern "C" constinit const single_byte_map latin1_map = build_single_byte_map(C1_ROW);

extern "C" ICV_EXPORT constinit const encoding_desc latin1_desc = single_byte_desc<latin1_map>();
