// The bulk kernels between two forms of Unicode, icv_fast_<from>_<to>
// (unicode_copy.h), one object for all of them: each module links the
// object and keeps its own pair's kernel.
#include "fastlane/unicode_copy.h"

// Instantiates convert_unicode once per source and target form, pairing a reader with a writer.
// The le and be sources share one reader because it takes the byte order from the source's state
// word at each call, while a writer has its order fixed in its type and converts nothing unless
// the target's word already agrees. The UCS-2 and UTF-16 types differ only in surrogates: from
// UTF-8, U+1F600 becomes the units D83D DE00 for utf16le, but for ucs2le its length is 0, so the
// kernel stops in front of it with the cursor still on that character.
ICV_UNICODE_KERNEL(utf8, ucs2le, fastlane::utf8_in, fastlane::ucs2le_out)
ICV_UNICODE_KERNEL(utf8, ucs2be, fastlane::utf8_in, fastlane::ucs2be_out)
ICV_UNICODE_KERNEL(utf8, utf16le, fastlane::utf8_in, fastlane::utf16le_out)
ICV_UNICODE_KERNEL(utf8, utf16be, fastlane::utf8_in, fastlane::utf16be_out)
ICV_UNICODE_KERNEL(ucs2le, utf8, fastlane::ucs2_in, fastlane::utf8_out)
ICV_UNICODE_KERNEL(ucs2le, ucs2le, fastlane::ucs2_in, fastlane::ucs2le_out)
ICV_UNICODE_KERNEL(ucs2le, ucs2be, fastlane::ucs2_in, fastlane::ucs2be_out)
ICV_UNICODE_KERNEL(ucs2le, utf16le, fastlane::ucs2_in, fastlane::utf16le_out)
ICV_UNICODE_KERNEL(ucs2le, utf16be, fastlane::ucs2_in, fastlane::utf16be_out)
ICV_UNICODE_KERNEL(ucs2be, utf8, fastlane::ucs2_in, fastlane::utf8_out)
ICV_UNICODE_KERNEL(ucs2be, ucs2le, fastlane::ucs2_in, fastlane::ucs2le_out)
ICV_UNICODE_KERNEL(ucs2be, ucs2be, fastlane::ucs2_in, fastlane::ucs2be_out)
ICV_UNICODE_KERNEL(ucs2be, utf16le, fastlane::ucs2_in, fastlane::utf16le_out)
ICV_UNICODE_KERNEL(ucs2be, utf16be, fastlane::ucs2_in, fastlane::utf16be_out)
ICV_UNICODE_KERNEL(utf16le, utf8, fastlane::utf16_in, fastlane::utf8_out)
ICV_UNICODE_KERNEL(utf16le, ucs2le, fastlane::utf16_in, fastlane::ucs2le_out)
ICV_UNICODE_KERNEL(utf16le, ucs2be, fastlane::utf16_in, fastlane::ucs2be_out)
ICV_UNICODE_KERNEL(utf16le, utf16le, fastlane::utf16_in, fastlane::utf16le_out)
ICV_UNICODE_KERNEL(utf16le, utf16be, fastlane::utf16_in, fastlane::utf16be_out)
ICV_UNICODE_KERNEL(utf16be, utf8, fastlane::utf16_in, fastlane::utf8_out)
ICV_UNICODE_KERNEL(utf16be, ucs2le, fastlane::utf16_in, fastlane::ucs2le_out)
ICV_UNICODE_KERNEL(utf16be, ucs2be, fastlane::utf16_in, fastlane::ucs2be_out)
ICV_UNICODE_KERNEL(utf16be, utf16le, fastlane::utf16_in, fastlane::utf16le_out)
ICV_UNICODE_KERNEL(utf16be, utf16be, fastlane::utf16_in, fastlane::utf16be_out)
