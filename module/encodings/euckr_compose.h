// The writing tables of the encodings on EUC-KR's cells and incs (EUC-KR.cpp
// builds them from its table): the syllables without a cell of KS X 1001 as
// eight bytes, and, without that, the five syllables of row 0xC9 to their
// private cells.
#ifndef ICVKIT_EUCKR_COMPOSE_H
#define ICVKIT_EUCKR_COMPOSE_H

#include "encodings/hangul_compose.h"

inline constexpr size_t EUCKR_EIGHT_BYTE_WRITES = 8822; // 11,172 less KS X 1001's 2,350
inline constexpr size_t EUCKR_FIVE_SYLLABLES = 5;

extern "C" const hangul::table_t<EUCKR_EIGHT_BYTE_WRITES> euckr_eight_byte_writes;
extern "C" const hangul::table_t<EUCKR_FIVE_SYLLABLES> euckr_five_syllables;

#endif
