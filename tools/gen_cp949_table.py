#!/usr/bin/env python3
"""Generate module/encodings/CP949_table.inc, the CP949 <-> Unicode tables.

The forward table comes from Python's built-in cp949 codec, cell by cell over
lead bytes 0x81-0xFE and trail bytes 0x41-0xFE. CP949 is KS X 1001 (the
square where both bytes are 0xA1 or above) plus the Hangul syllables KS X
1001 lacks, laid out in Unicode order in the cells around the square.

The table is checked before anything is written: the counts per region and
per lead byte, the square against the committed EUC-KR table cell for cell
(which must differ only in EUC-KR's five extra syllables of row 0xC9), the
extension's syllables (together with the square's they are all 11,172 once
each), anchor cells and unique code points. Any failure exits non-zero and
leaves the output untouched.

    gen_cp949_table.py            write the table
    gen_cp949_table.py --check    fail if the committed table differs
"""

import os
import re
import sys

from gen_euckr_table import ROW_COUNTS as EUCKR_ROW_COUNTS
from gen_euckr_table import check_file, generator_main, pairs_block

CODEC = "cp949"
SCRIPT = "tools/gen_cp949_table.py"
HERE = os.path.dirname(os.path.abspath(__file__))
ENCODINGS = os.path.join(HERE, os.pardir, "module", "encodings")
DEFAULT_OUT = os.path.join(ENCODINGS, "CP949_table.inc")
EUCKR_TABLE = os.path.join(ENCODINGS, "EUC-KR_table.inc")

LEAD_FIRST, LEAD_LAST = 0x81, 0xFE
TRAIL_FIRST, TRAIL_LAST = 0x41, 0xFE
SQUARE_FIRST = 0xA1

# EUC-KR's extra syllables in row 0xC9: they are not KS X 1001 cells.
EUCKR_ONLY = (0xC9FA, 0xC9FB, 0xC9FC, 0xC9FD, 0xC9FE)

SQUARE_TOTAL = 8226
EXTENSION_TOTAL = 8822
TOTAL = SQUARE_TOTAL + EXTENSION_TOTAL
SYLLABLE_FIRST, SYLLABLE_LAST = 0xAC00, 0xD7A3
LAST_CELL = 0xC652

ANCHORS = {0x8141: 0xAC02, 0xC652: 0xD7A3, 0xA2E6: 0x20AC, 0xA1A1: 0x3000,
           0xA1A2: 0x3001, 0xB0A1: 0xAC00, 0xC8FE: 0xD79D, 0xFDFE: 0x8A70}


def extension_trail(trail, lead):
    """Whether (lead, trail) is a cell of the extension's layout."""
    letters = 0x41 <= trail <= 0x5A or 0x61 <= trail <= 0x7A
    high = 0x81 <= trail <= 0xFE and not (lead >= SQUARE_FIRST and trail >= SQUARE_FIRST)
    return (letters or high) and (lead << 8 | trail) <= LAST_CELL


def in_square(inc):
    return inc >> 8 >= SQUARE_FIRST and inc & 0xFF >= SQUARE_FIRST


def decode_all():
    forward = {}
    errors = []
    for lead in range(LEAD_FIRST, LEAD_LAST + 1):
        for trail in range(TRAIL_FIRST, TRAIL_LAST + 1):
            try:
                text = bytes([lead, trail]).decode(CODEC)
            except UnicodeDecodeError:
                continue
            inc = lead << 8 | trail
            if len(text) != 1:
                errors.append(f"codec decodes 0x{inc:04X} into {len(text)} characters")
                continue
            forward[inc] = ord(text)
    return forward, errors


def read_euckr_table():
    with open(EUCKR_TABLE, encoding="ascii") as f:
        text = f.read()
    body = text[text.index("euc2uni_tbl["):text.index("uni2euc_tbl[")]
    return {int(a, 16): int(b, 16) for a, b in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}",
                                                           body)}


def per_lead_extension_count(lead):
    return sum(1 for trail in range(TRAIL_FIRST, TRAIL_LAST + 1) if extension_trail(trail, lead))


def check(forward):
    """Every failed check, as messages, and the names of the checks."""
    errors = []
    square = {inc: cp for inc, cp in forward.items() if in_square(inc)}
    extension = {inc: cp for inc, cp in forward.items() if not in_square(inc)}
    if len(forward) != TOTAL:
        errors.append(f"{len(forward)} cells, expected {TOTAL}")
    if len(square) != SQUARE_TOTAL:
        errors.append(f"{len(square)} cells of KS X 1001, expected {SQUARE_TOTAL}")
    if len(extension) != EXTENSION_TOTAL:
        errors.append(f"{len(extension)} extension cells, expected {EXTENSION_TOTAL}")

    # Per lead byte: the square's rows are EUC-KR's (without the user-defined
    # row 0xC9), the extension fills exactly its layout.
    for lead in range(LEAD_FIRST, LEAD_LAST + 1):
        want = EUCKR_ROW_COUNTS.get(lead, 0) if lead != 0xC9 else 0
        got = sum(1 for inc in square if inc >> 8 == lead)
        if got != want:
            errors.append(f"row 0x{lead:02X} of KS X 1001: {got} cells, expected {want}")
        want = per_lead_extension_count(lead)
        got = sum(1 for inc in extension if inc >> 8 == lead)
        if got != want:
            errors.append(f"lead 0x{lead:02X} of the extension: {got} cells, expected {want}")
    for inc in extension:
        if not extension_trail(inc & 0xFF, inc >> 8):
            errors.append(f"0x{inc:04X} is outside the extension's layout")

    euckr = read_euckr_table()
    for inc in sorted(set(euckr) | set(square)):
        if inc in EUCKR_ONLY:
            if inc in square:
                errors.append(f"0x{inc:04X} is mapped; it belongs to EUC-KR only")
            continue
        if euckr.get(inc) != square.get(inc):
            errors.append(f"0x{inc:04X}: EUC-KR has {euckr.get(inc)}, {CODEC} {square.get(inc)}")

    previous = 0
    for inc in sorted(extension):
        cp = extension[inc]
        if not SYLLABLE_FIRST <= cp <= SYLLABLE_LAST:
            errors.append(f"extension cell 0x{inc:04X} -> U+{cp:04X} is no Hangul syllable")
        if cp <= previous:
            errors.append(f"extension cell 0x{inc:04X} -> U+{cp:04X} out of Unicode order")
        previous = cp
    syllables = sorted(list(extension.values()) +
                       [cp for cp in square.values() if SYLLABLE_FIRST <= cp <= SYLLABLE_LAST])
    if syllables != list(range(SYLLABLE_FIRST, SYLLABLE_LAST + 1)):
        errors.append(f"the syllables of both parts are not U+AC00..U+D7A3 once each "
                      f"({len(syllables)} values)")

    for inc, cp in ANCHORS.items():
        if forward.get(inc) != cp:
            got = "nothing" if inc not in forward else f"U+{forward[inc]:04X}"
            errors.append(f"anchor 0x{inc:04X}: {got}, expected U+{cp:04X}")
    if len(set(forward.values())) != len(forward):
        errors.append("code points are not unique")
    if max(forward, default=0) > 0xFDFE or max(extension, default=0) != LAST_CELL:
        errors.append("the cells do not end where KS X 1001 and the extension end")
    return errors


def render(forward):
    fwd = sorted(forward.items())
    rev = sorted((cp, inc) for inc, cp in forward.items())
    py = ".".join(str(part) for part in sys.version_info[:3])
    head = [
        f"// Generated by {SCRIPT}; do not edit.",
        f"// Source: Python {py} codec \"{CODEC}\", each cell of leads 0x81-0xFE x trails",
        "// 0x41-0xFE.",
        f"// Checks passed: {SQUARE_TOTAL} cells of KS X 1001 + {EXTENSION_TOTAL} extension cells "
        f"= {TOTAL},",
        "// per-lead-byte counts, KS X 1001 equal to EUC-KR_table.inc but for 0xC9FA-0xC9FE,",
        "// extension cells Hangul syllables in Unicode order, all 11172 syllables once,",
        f"// {len(ANCHORS)} anchor cells, code points unique.",
        f"#define CP2UNI_TBL_LEN {len(fwd)}",
        f"#define UNI2CP_TBL_LEN {len(rev)}",
    ]
    body = head + pairs_block("cp2uni_tbl", "CP2UNI_TBL_LEN", fwd)
    body += pairs_block("uni2cp_tbl", "UNI2CP_TBL_LEN", rev)
    return "\n".join(body) + "\n"


def main():
    def make():
        forward, errors = decode_all()
        errors += check(forward)
        if errors:
            return errors, None, [], None
        return [], render(forward), [], f"{len(forward)} cells"

    return generator_main(__doc__, DEFAULT_OUT, make,
                          lambda path, text: check_file(path, text, SCRIPT))


if __name__ == "__main__":
    sys.exit(main())
