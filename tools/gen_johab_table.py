#!/usr/bin/env python3
"""Generate module/encodings/JOHAB_table.inc, the JOHAB <-> Unicode tables.

Nothing is downloaded: the table is derived from this project's committed
EUC-KR table and from arithmetic.

- Hangul (leads 0x84-0xD3): a 16-bit code whose top bit is set and whose
  three 5-bit fields are the initial, the medial and the final. Every one of
  the 19 x 21 x 28 combinations of a real initial and medial with a final or
  the final's fill is a syllable, U+AC00 + (i * 21 + m) * 28 + f. A letter
  alone is written with fill in the other two fields: the 19 initials and
  the 21 medials so, and the 11 consonant clusters that never begin a
  syllable as finals. These are the modern letters of KS X 1001's row 4
  (EUC-KR 0xA4A1-0xA4D3), read from the EUC-KR table.
- Every other KS X 1001 cell outside the syllables: its row pair (r, r + 1)
  becomes one lead (symbols rows 1-12 at 0xD9-0xDE, Hanja rows 42-93 at
  0xE0-0xF9); the pair's first row's cell c goes to trail 0x30 + c
  (0x31-0x7E) or 0x42 + c past 78 (0x91-0xA0), the second's to 0xA0 + c
  (0xA1-0xFE).
  Row 4's modern letters are left out there: they have their 5-bit cells.
- EUC-KR's five extra syllables in its user-defined row 0xC9 are no KS X
  1001 cells; JOHAB has them with the other syllables. The user-defined
  area (lead 0xD8) is mapped by arithmetic in the module.

The table is checked before anything is written: 11,172 syllables once each
against the arithmetic and against Unicode's decomposition of each into its
initial, medial and final; 51 letters; the symbols and Hanja cell for cell
against the EUC-KR table through the rule and back (988 symbols of KS X
1001:1998, 51 of which are the letters, and 4,888 Hanja), no cell in the
user-defined lead, unique code points. Any failure exits non-zero and leaves
the output untouched.

    gen_johab_table.py            write the table
    gen_johab_table.py --check    fail if the committed table differs
"""

import hashlib
import os
import re
import sys
import unicodedata

from gen_euckr_table import check_file, generator_main, pairs_block

SCRIPT = "tools/gen_johab_table.py"
HERE = os.path.dirname(os.path.abspath(__file__))
ENCODINGS = os.path.join(HERE, os.pardir, "module", "encodings")
DEFAULT_OUT = os.path.join(ENCODINGS, "JOHAB_table.inc")
EUCKR_TABLE = os.path.join(ENCODINGS, "EUC-KR_table.inc")

# Field values of the 5-bit codes: index in the list = the jamo's order in
# the Unicode syllable arithmetic.
INITIALS = list(range(2, 21))                                          # 19
MEDIALS = [3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 26, 27, 28, 29]  # 21
FINALS = [1] + list(range(2, 18)) + list(range(19, 30))                # fill + 27
INITIAL_FILL, MEDIAL_FILL, FINAL_FILL = 1, 2, 1

SYLLABLE_FIRST = 0xAC00
SYLLABLES = 11172
# KS X 1001:1998: 2,350 syllables, 4,888 Hanja and 988 other cells (the
# 1987 edition's 986 plus the euro and registered signs), 51 of those the
# modern letters.
KSX1001_SYLLABLES, KSX1001_HANJA, KSX1001_SYMBOLS = 2350, 4888, 988
LETTERS = 51
EUCKR_ONLY = (0xC9FA, 0xC9FB, 0xC9FC, 0xC9FD, 0xC9FE)
LETTER_CELLS = range(0xA4A1, 0xA4D4)  # EUC-KR's U+3131-U+3163

SYMBOL_LEADS = (0xD9, 0xDE)
HANJA_LEADS = (0xE0, 0xF9)
USER_LEAD = 0xD8

ANCHORS = {0x8861: 0xAC00, 0xD3BD: 0xD7A3, 0x8841: 0x3131, 0x8444: 0x3133, 0x8461: 0x314F,
           0x87A1: 0x3163, 0xD931: 0x3000, 0xD9A1: 0x21D2, 0xD9E6: 0x20AC, 0xD9E7: 0x00AE,
           0xDAD4: 0x3164, 0xDAFE: 0x318E, 0xE031: 0x4F3D, 0xF9FE: 0x8A70}


def hangul_code(i, m, f):
    return 0x8000 | i << 10 | m << 5 | f


def read_euckr_table():
    with open(EUCKR_TABLE, encoding="ascii") as f:
        text = f.read()
    body = text[text.index("euc2uni_tbl["):text.index("uni2euc_tbl[")]
    pairs = re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", body)
    return {int(a, 16): int(b, 16) for a, b in pairs}, hashlib.sha256(text.encode()).hexdigest()


def rule_cell(euc):
    """The JOHAB cell of a KS X 1001 symbol or Hanja cell in EUC-KR bytes."""
    row, col = (euc >> 8) - 0xA0, (euc & 0xFF) - 0xA0
    if 1 <= row <= 12:
        first, lead = row - 1, 0xD9
    elif 42 <= row <= 93:
        first, lead = row - 42, 0xE0
    else:
        raise ValueError(f"0x{euc:04X} is no symbol or Hanja cell")
    lead += first // 2
    if first % 2 == 0:
        trail = 0x30 + col if col <= 78 else 0x42 + col
    else:
        trail = 0xA0 + col
    return lead << 8 | trail


def euc_of_rule_cell(cell):
    """The inverse of rule_cell, or None for a cell outside the rule."""
    lead, trail = cell >> 8, cell & 0xFF
    if SYMBOL_LEADS[0] <= lead <= SYMBOL_LEADS[1]:
        row = 1 + 2 * (lead - 0xD9)
    elif HANJA_LEADS[0] <= lead <= HANJA_LEADS[1]:
        row = 42 + 2 * (lead - 0xE0)
    else:
        return None
    if 0x31 <= trail <= 0x7E:
        col = trail - 0x30
    elif 0x91 <= trail <= 0xA0:
        col = trail - 0x42
    elif 0xA1 <= trail <= 0xFE:
        row, col = row + 1, trail - 0xA0
    else:
        return None
    return (row + 0xA0) << 8 | (col + 0xA0)


def build(euckr):
    forward = {}
    for i, ic in enumerate(INITIALS):
        for m, mc in enumerate(MEDIALS):
            for f, fc in enumerate(FINALS):
                forward[hangul_code(ic, mc, fc)] = SYLLABLE_FIRST + (i * 21 + m) * 28 + f
    # The letters of row 4 by name: a consonant that begins syllables as an
    # initial, a cluster that only ends them as a final, a vowel as a medial.
    cells_of = {}
    fields = [(0x1100, INITIALS, lambda c: hangul_code(c, MEDIAL_FILL, FINAL_FILL)),
              (0x1161, MEDIALS, lambda c: hangul_code(INITIAL_FILL, c, FINAL_FILL)),
              (0x11A8, FINALS[1:], lambda c: hangul_code(INITIAL_FILL, MEDIAL_FILL, c))]
    for base, codes, cell_of in fields:
        for k, code in enumerate(codes):
            name = unicodedata.name(chr(base + k)).split(" ", 2)[2]
            cells_of.setdefault(name, cell_of(code))
    for euc in LETTER_CELLS:
        cp = euckr[euc]
        name = unicodedata.name(chr(cp)).replace("HANGUL LETTER ", "")
        if name not in cells_of:
            raise SystemExit(f"error: no 5-bit cell for {name} (EUC-KR 0x{euc:04X})")
        forward[cells_of[name]] = cp
    for euc, cp in euckr.items():
        if euc in EUCKR_ONLY or euc in LETTER_CELLS:
            continue
        row = (euc >> 8) - 0xA0
        if 16 <= row <= 40:
            continue  # the syllables, made above
        forward[rule_cell(euc)] = cp
    return forward


def check(forward, euckr):
    errors = []
    syllables = {c: cp for c, cp in forward.items() if SYLLABLE_FIRST <= cp < SYLLABLE_FIRST +
                 SYLLABLES}
    letters = {c: cp for c, cp in forward.items() if 0x3131 <= cp <= 0x3163}
    ruled = {c: cp for c, cp in forward.items() if euc_of_rule_cell(c) is not None}
    if len(syllables) != SYLLABLES or sorted(syllables.values()) != list(
            range(SYLLABLE_FIRST, SYLLABLE_FIRST + SYLLABLES)):
        errors.append(f"{len(syllables)} syllables, expected U+AC00..U+D7A3 once each")
    # The arithmetic again, from the bits of each cell.
    for cell, cp in syllables.items():
        ic, mc, fc = cell >> 10 & 31, cell >> 5 & 31, cell & 31
        if (cell & 0x8000 == 0 or ic not in INITIALS or mc not in MEDIALS or fc not in FINALS or
                SYLLABLE_FIRST + (INITIALS.index(ic) * 21 + MEDIALS.index(mc)) * 28 +
                FINALS.index(fc) != cp):
            errors.append(f"syllable 0x{cell:04X} -> U+{cp:04X} breaks the arithmetic")
        if not 0x84 <= cell >> 8 <= 0xD3:
            errors.append(f"syllable 0x{cell:04X} outside leads 0x84-0xD3")
        # And against Unicode's own decomposition of the syllable into its
        # conjoining letters, which knows nothing of the arithmetic above.
        parts = unicodedata.normalize("NFD", chr(cp))
        want = (ord(parts[0]) - 0x1100, ord(parts[1]) - 0x1161,
                ord(parts[2]) - 0x11A7 if len(parts) == 3 else 0)
        if ic in INITIALS and mc in MEDIALS and fc in FINALS and want != (
                INITIALS.index(ic), MEDIALS.index(mc), FINALS.index(fc)):
            errors.append(f"syllable 0x{cell:04X} -> U+{cp:04X} decomposes otherwise")
    if len(letters) != LETTERS:
        errors.append(f"{len(letters)} letters, expected {LETTERS}")
    for cell in letters:
        fields = [cell >> 10 & 31 == INITIAL_FILL, cell >> 5 & 31 == MEDIAL_FILL,
                  cell & 31 == FINAL_FILL]
        if sum(fields) != 2:
            errors.append(f"letter 0x{cell:04X} has not two fill fields")
    euc_symbols = [e for e in euckr if 1 <= (e >> 8) - 0xA0 <= 12]
    euc_hanja = [e for e in euckr if 42 <= (e >> 8) - 0xA0 <= 93]
    euc_syllables = [e for e in euckr if 16 <= (e >> 8) - 0xA0 <= 40]
    for what, got, want in (("KS X 1001 symbols", len(euc_symbols), KSX1001_SYMBOLS),
                            ("KS X 1001 Hanja", len(euc_hanja), KSX1001_HANJA),
                            ("KS X 1001 syllables", len(euc_syllables), KSX1001_SYLLABLES)):
        if got != want:
            errors.append(f"the EUC-KR table has {got} {what}, expected {want}")
    # Every symbol and Hanja cell through the rule, and every JOHAB cell of
    # those leads back to EUC-KR with the same value.
    for euc in euc_symbols + euc_hanja:
        if euc in LETTER_CELLS:
            if rule_cell(euc) in forward:
                errors.append(f"letter 0x{euc:04X} also at 0x{rule_cell(euc):04X}")
            continue
        if forward.get(rule_cell(euc)) != euckr[euc]:
            errors.append(f"EUC-KR 0x{euc:04X} U+{euckr[euc]:04X}: JOHAB 0x{rule_cell(euc):04X} "
                          f"has {forward.get(rule_cell(euc))}")
    for cell, cp in ruled.items():
        if euckr.get(euc_of_rule_cell(cell)) != cp:
            errors.append(f"JOHAB 0x{cell:04X} U+{cp:04X} is not its EUC-KR cell's value")
    if len(ruled) != KSX1001_SYMBOLS - LETTERS + KSX1001_HANJA:
        errors.append(f"{len(ruled)} symbol and Hanja cells, expected "
                      f"{KSX1001_SYMBOLS - LETTERS + KSX1001_HANJA}")
    if len(forward) != len(syllables) + len(letters) + len(ruled):
        errors.append("cells outside the syllables, letters, symbols and Hanja")
    if any(c >> 8 == USER_LEAD for c in forward):
        errors.append("a cell in the user-defined lead 0xD8")
    if len(set(forward.values())) != len(forward):
        errors.append("code points are not unique")
    for cell, cp in ANCHORS.items():
        if forward.get(cell) != cp:
            errors.append(f"anchor 0x{cell:04X}: {forward.get(cell)}, expected U+{cp:04X}")
    return errors


def render(forward, euckr_sha):
    fwd = sorted(forward.items())
    rev = sorted((cp, cell) for cell, cp in forward.items())
    ruled = KSX1001_SYMBOLS - LETTERS + KSX1001_HANJA
    head = [
        f"// Generated by {SCRIPT}; do not edit.",
        "// Source: module/encodings/EUC-KR_table.inc through the row-pair rule, pinned",
        f"// by its sha256 {euckr_sha},",
        "// and the 5-bit Hangul arithmetic.",
        f"// Checks passed: {SYLLABLES} syllables by the arithmetic, {LETTERS} letters, "
        f"{ruled} symbols",
        f"// and Hanja ({KSX1001_SYMBOLS} - {LETTERS} + {KSX1001_HANJA}) cell for cell "
        "against EUC-KR and back,",
        f"// {len(ANCHORS)} anchor cells, code points unique, none in lead 0xD8.",
        f"#define JOHAB2UNI_TBL_LEN {len(fwd)}",
        f"#define UNI2JOHAB_TBL_LEN {len(rev)}",
    ]
    body = head + pairs_block("johab2uni_tbl", "JOHAB2UNI_TBL_LEN", fwd)
    body += pairs_block("uni2johab_tbl", "UNI2JOHAB_TBL_LEN", rev)
    return "\n".join(body) + "\n"


def main():
    def make():
        euckr, sha = read_euckr_table()
        forward = build(euckr)
        errors = check(forward, euckr)
        if errors:
            return errors, None, [], None
        return [], render(forward, sha), [], f"{len(forward)} entries"

    return generator_main(__doc__, DEFAULT_OUT, make,
                          lambda path, text: check_file(path, text, SCRIPT), max_errors=40)


if __name__ == "__main__":
    sys.exit(main())
