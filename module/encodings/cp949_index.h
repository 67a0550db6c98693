// Direct index over CP949 lead bytes 0x81-0xFE and trail bytes 0x41-0xFE,
// built at compile time from cp2uni_tbl. Internal to the module (hidden):
// shared by the CP949 mapping and the bulk kernels.
#ifndef ICVKIT_CP949_INDEX_H
#define ICVKIT_CP949_INDEX_H

#define CP949_INDEX_LEAD_FIRST 0x81u
#define CP949_INDEX_LEADS 126u
#define CP949_INDEX_TRAIL_FIRST 0x41u
#define CP949_INDEX_TRAILS 190u

struct cp949_dbcs_index_t {
    // (lead - 0x81) * 190 + (trail - 0x41) -> UCS-2 code unit; 0 = no cell.
    unsigned short v[CP949_INDEX_LEADS * CP949_INDEX_TRAILS];
};

extern "C" __attribute__((visibility("hidden"))) const cp949_dbcs_index_t cp949_dbcs_index;

#endif
