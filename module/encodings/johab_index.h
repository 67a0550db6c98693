// Direct indices of JOHAB, built at compile time in JOHAB.cpp: lead bytes
// 0x84-0xF9 by trail bytes 0x31-0xFE (the table and the user-defined area),
// and the reverse index (the table alone: the user-defined area is written
// by arithmetic). Internal to the module (hidden): shared by the JOHAB
// mapping and the bulk kernels.
#ifndef ICVKIT_JOHAB_INDEX_H
#define ICVKIT_JOHAB_INDEX_H

#include "encodings/korean_reverse_index.h"

#define JOHAB_INDEX_LEAD_FIRST 0x84u
#define JOHAB_INDEX_LEADS 118u
#define JOHAB_INDEX_TRAIL_FIRST 0x31u
#define JOHAB_INDEX_TRAILS 206u
#define JOHAB_REVERSE_BLOCKS 146u

struct johab_dbcs_index_t {
    // (lead - 0x84) * 206 + (trail - 0x31) -> UCS-2 code unit; 0 = no value.
    unsigned short v[JOHAB_INDEX_LEADS * JOHAB_INDEX_TRAILS];
};

typedef korean_reverse_index_t<JOHAB_REVERSE_BLOCKS> johab_reverse_index_t;

extern "C" __attribute__((visibility("hidden"))) const johab_dbcs_index_t johab_dbcs_index;
extern "C" __attribute__((visibility("hidden"))) const johab_reverse_index_t johab_reverse_index;

#endif
