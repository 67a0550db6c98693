// Composition tables of Hangul, shared by the Korean encodings: modern
// syllables written as conjoining letters (U+1100-U+11FF: an initial, a
// medial and optionally a final), and the eight-byte form of the encodings
// on KS X 1001's cells (the filler 0xA4D4 and three letter cells, the filler
// again for no final). All 11,172 syllables are U+AC00 + (initial * 21 +
// medial) * 28 + final, final 0 for none. Tables are built while compiling
// and sorted as the engine looks them up: reading tables by sequence,
// writing tables by composed value.
#ifndef ICVKIT_HANGUL_COMPOSE_H
#define ICVKIT_HANGUL_COMPOSE_H

#include <stddef.h>
#include <string.h>

#include "encodings/encoding_common.h"

namespace hangul {

inline constexpr unsigned SYLLABLE_FIRST = 0xAC00;
inline constexpr unsigned INITIALS = 19, MEDIALS = 21, FINALS = 28; // finals with "none"
inline constexpr unsigned SYLLABLES = INITIALS * MEDIALS * FINALS;  // 11,172

inline constexpr bool is_syllable(unsigned cp) {
    return cp >= SYLLABLE_FIRST && cp < SYLLABLE_FIRST + SYLLABLES;
}

// The compatibility letters (U+3131 up) of the initials and finals, in the
// order of the conjoining ones; the medials are U+314F up in order.
inline constexpr unsigned short INITIAL_LETTER[INITIALS] = {
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
inline constexpr unsigned short FINAL_LETTER[FINALS] = {
    0,      0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
    0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145,
    0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

// KS X 1001's cells of the letters: U+3131-U+3164 at 0xA4A1-0xA4D4, the
// filler U+3164 last.
inline constexpr unsigned FILLER_CELL = 0xA4D4;
inline constexpr unsigned letter_cell(unsigned letter) {
    return 0xA4A1 + (letter - 0x3131);
}

// The private inc of a syllable read from its eight bytes (above every
// two-byte cell, below the engine's composed target incs), and the composed
// target inc of a syllable written as them.
inline constexpr unsigned EIGHT_BYTE_READ_BASE = 0xA4D40000u;
inline constexpr unsigned EIGHT_BYTE_WRITE_BASE = ICV_INC_COMPOSED;

inline constexpr bool is_eight_byte_read_inc(unsigned inc) {
    return inc >= EIGHT_BYTE_READ_BASE && inc < EIGHT_BYTE_READ_BASE + SYLLABLES;
}

template <size_t N> struct table_t { compose_entry v[N]; };

// Conjoining letters to syllables, by code point: initial + medial, then the
// same with each final, for every initial and medial in order.
consteval table_t<SYLLABLES> build_decomposed() {
    table_t<SYLLABLES> t{};
    size_t n = 0;
    for (unsigned l = 0; l < INITIALS; l++)
        for (unsigned v = 0; v < MEDIALS; v++)
            for (unsigned f = 0; f < FINALS; f++) {
                compose_entry &e = t.v[n++];
                e.seq[0] = 0x1100 + l;
                e.seq[1] = 0x1161 + v;
                e.seq[2] = f ? 0x11A7 + f : 0;
                e.seq_len = f ? 3 : 2;
                e.composed = SYLLABLE_FIRST + (l * MEDIALS + v) * FINALS + f;
            }
    return t;
}

inline constexpr table_t<SYLLABLES> decomposed = build_decomposed();

// The eight cells of one syllable (index from U+AC00) as four incs.
constexpr void eight_byte_seq(unsigned index, compose_entry &e) {
    const unsigned l = index / (MEDIALS * FINALS), v = index / FINALS % MEDIALS, f = index % FINALS;
    e.seq[0] = FILLER_CELL;
    e.seq[1] = letter_cell(INITIAL_LETTER[l]);
    e.seq[2] = letter_cell(0x314F + v);
    e.seq[3] = f ? letter_cell(FINAL_LETTER[f]) : FILLER_CELL;
    e.seq_len = 4;
}

// Reading: every syllable. The final's cells rise with the final and the
// filler is above them all, so "no final" comes last of each pair.
consteval table_t<SYLLABLES> build_eight_byte_read() {
    table_t<SYLLABLES> t{};
    size_t n = 0;
    for (unsigned lv = 0; lv < INITIALS * MEDIALS; lv++)
        for (unsigned k = 1; k <= FINALS; k++) {
            const unsigned index = lv * FINALS + k % FINALS;
            eight_byte_seq(index, t.v[n]);
            t.v[n++].composed = EIGHT_BYTE_READ_BASE + index;
        }
    return t;
}

inline constexpr table_t<SYLLABLES> eight_byte_read = build_eight_byte_read();

// The syllables `has_cell` says the target has a two-byte cell of the
// standard for.
template <typename HasCell> consteval size_t count_with_cell(HasCell has_cell) {
    size_t n = 0;
    for (unsigned index = 0; index < SYLLABLES; index++)
        n += has_cell(SYLLABLE_FIRST + index) ? 1 : 0;
    return n;
}

// Writing: the N syllables without such a cell.
template <size_t N, typename HasCell>
consteval table_t<N> build_eight_byte_write(HasCell has_cell) {
    table_t<N> t{};
    size_t n = 0;
    for (unsigned index = 0; index < SYLLABLES && n < N; index++) {
        if (has_cell(SYLLABLE_FIRST + index)) continue;
        eight_byte_seq(index, t.v[n]);
        t.v[n++].composed = EIGHT_BYTE_WRITE_BASE + index;
    }
    return t;
}

// Where in a run of bytes of an encoding on KS X 1001's cells an eight-byte
// sequence may begin: before the first filler's bytes.
inline size_t eight_byte_span(const unsigned char *in, size_t left) {
    const void *at = memmem(in, left, "\xA4\xD4", 2);
    return at ? (size_t)((const unsigned char *)at - in) : left;
}

} // namespace hangul

#endif
