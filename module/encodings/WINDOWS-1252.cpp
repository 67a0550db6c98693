// Windows-1252 (Windows code page 1252, Western European): ISO-8859-1 with
// 27 printable characters in the row 0x80-0x9F in place of C1 controls, as
// the code page's published table maps them (the row below; the tests check
// it against Python's cp1252 codec). The five bytes that table leaves
// unassigned, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, read as the C1 controls of
// the same value and are written back from them, as the platform's own
// converter does: every byte reads, and text read as Windows-1252 by mistake
// is written back byte for byte.
#include "encodings/single_byte_common.h"

namespace {

constexpr unsigned short ROW_80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

constexpr single_byte_map MAP = build_single_byte_map(ROW_80);
static_assert(MAP.nhigh == 27, "27 characters beyond U+00FF");

} // namespace

extern "C" constinit const single_byte_map cp1252_map = MAP;

extern "C" ICV_EXPORT constinit const encoding_desc cp1252_desc = single_byte_desc<cp1252_map>();
