// Shared by the Unicode encodings: the private endianness word.
#ifndef ICVKIT_UCS_COMMON_H
#define ICVKIT_UCS_COMMON_H

#include <stdint.h>

// Low 12 bits of the endianness word; the upper 20 bits are never changed.
#define UCS_ORDER_ASSIGNED 0x001u // 0: byte order not decided yet
#define UCS_LITTLE_ENDIAN 0x010u  // 0: big-endian
#define UCS_MARK_DONE 0x100u      // 0: a byte-order mark is still to be written
#define UCS_ORDER_FIELD 0x00Fu
#define UCS_ENDIAN_FIELD 0x0F0u
#define UCS_MARK_FIELD 0xF00u
#define UCS_FIELDS 0xFFFu

#define UCS_BOM 0xFEFFu

#endif
