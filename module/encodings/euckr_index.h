// Direct index over EUC-KR lead and trail bytes 0xA1-0xFE, built at compile
// time from euc2uni_tbl plus the user-defined rows 0xC9 and 0xFE. Internal to
// the module (hidden): shared by the EUC-KR mapping and the bulk kernel.
#ifndef ICVKIT_EUCKR_INDEX_H
#define ICVKIT_EUCKR_INDEX_H

#define EUCKR_INDEX_FIRST 0xA1u
#define EUCKR_INDEX_SIDE 94u

struct euckr_dbcs_index_t {
    // (lead - 0xA1) * 94 + (trail - 0xA1) -> UCS-2 code unit; 0 = no value.
    unsigned short v[EUCKR_INDEX_SIDE * EUCKR_INDEX_SIDE];
};

extern "C" __attribute__((visibility("hidden"))) const euckr_dbcs_index_t euckr_dbcs_index;

#endif
