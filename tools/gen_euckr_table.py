#!/usr/bin/env python3
"""Generate module/encodings/EUC-KR_table.inc, the EUC-KR <-> Unicode tables.

The forward table comes from Python's built-in euc_kr codec, cell by cell
over lead bytes 0xA1-0xFD and trail bytes 0xA1-0xFE, plus six cells the codec
refuses (the Hangul filler and the five extra syllables of row 0xC9), which
are given below. Rows 0xC9 and 0xFE are user-defined and mapped by arithmetic
in the module, so the codec is never asked about them.

The table is checked before anything is written: per-lead-byte counts,
anchor cells, and the code point range. Any failure exits non-zero and leaves
the output untouched.

    gen_euckr_table.py            write the table
    gen_euckr_table.py --check    fail if the committed table differs
"""

import argparse
import os
import sys
import unicodedata

CODEC = "euc_kr"
SCRIPT = "tools/gen_euckr_table.py"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, os.pardir, "module", "encodings", "EUC-KR_table.inc")

TRAIL_FIRST, TRAIL_LAST = 0xA1, 0xFE
LEAD_FIRST, LEAD_LAST = 0xA1, 0xFD  # row 0xFE is user-defined
USER_ROWS = (0xC9, 0xFE)

# Cells the codec refuses but the table carries; checked against the
# character names so a typo here cannot slip through.
EXTRA_CELLS = {
    0xA4D4: (0x3164, "HANGUL FILLER"),
    0xC9FA: (0xB894, "HANGUL SYLLABLE RWAE"),
    0xC9FB: (0xC330, "HANGUL SYLLABLE SSYA"),
    0xC9FC: (0xC3BC, "HANGUL SYLLABLE SSYE"),
    0xC9FD: (0xC4D4, "HANGUL SYLLABLE SSYU"),
    0xC9FE: (0xCB2C, "HANGUL SYLLABLE JJYO"),
}

# Entries per lead byte; leads not listed hold none.
ROW_COUNTS = {0xA1: 94, 0xA2: 71, 0xA3: 94, 0xA4: 94, 0xA5: 68, 0xA6: 68, 0xA7: 79,
              0xA8: 91, 0xA9: 94, 0xAA: 83, 0xAB: 86, 0xAC: 66, 0xC9: 5}
ROW_COUNTS.update({lead: 94 for lead in range(0xB0, 0xC9)})
ROW_COUNTS.update({lead: 94 for lead in range(0xCA, 0xFE)})
TOTAL = 8231

# Rows whose occupied trail range is fixed, not just its size: row 0xA2 ends
# with the registered sign at 0xE7, so anything the codec puts after it
# (another edition's additions) is left out.
ROW_TRAIL_LIMIT = {0xA2: 0xE7}

# Cells whose values pin down which KS X 1001 mapping this is.
ANCHORS = {
    0xA1A1: 0x3000, 0xA1A4: 0x00B7, 0xA1A9: 0x00AD, 0xA1AA: 0x2015, 0xA1AB: 0x2225,
    0xA1AC: 0xFF3C, 0xA1AD: 0x223C, 0xA2A6: 0xFF5E, 0xA2E6: 0x20AC, 0xA2E7: 0x00AE,
    0xA3DC: 0xFFE6, 0xA4D4: 0x3164, 0xB0A1: 0xAC00, 0xC8FE: 0xD79D, 0xCAA1: 0x4F3D,
    0xFDFE: 0x8A70, 0xC9FA: 0xB894, 0xC9FB: 0xC330, 0xC9FC: 0xC3BC, 0xC9FD: 0xC4D4,
    0xC9FE: 0xCB2C,
}

CP_MIN, CP_MAX = 0x00A1, 0xFFE6


def decode_cell(inc):
    """Code point of one cell by the codec, or None if it refuses it."""
    try:
        text = bytes([inc >> 8, inc & 0xFF]).decode(CODEC)
    except UnicodeDecodeError:
        return None
    if len(text) != 1:
        raise SystemExit(f"error: codec decodes 0x{inc:04X} into {len(text)} characters")
    return ord(text)


def build():
    """Return (forward map, list of excluded-cell notes, list of check failures)."""
    forward = {}
    excluded = []
    errors = []
    for lead in range(LEAD_FIRST, LEAD_LAST + 1):
        for trail in range(TRAIL_FIRST, TRAIL_LAST + 1):
            inc = lead << 8 | trail
            if lead in USER_ROWS:
                continue
            cp = decode_cell(inc)
            if inc in EXTRA_CELLS:
                want = EXTRA_CELLS[inc][0]
                if cp is not None and cp != want:
                    errors.append(f"codec maps 0x{inc:04X} to U+{cp:04X}, the table needs "
                                  f"U+{want:04X}")
                continue
            if cp is None:
                continue
            if ROW_COUNTS.get(lead, 0) == 0:
                excluded.append(f"0x{inc:04X} -> U+{cp:04X} (row 0x{lead:02X} holds nothing)")
                continue
            limit = ROW_TRAIL_LIMIT.get(lead)
            if limit is not None and trail > limit:
                excluded.append(f"0x{inc:04X} -> U+{cp:04X} (row 0x{lead:02X} ends at "
                                f"0x{limit:02X})")
                continue
            forward[inc] = cp
    for inc, (cp, name) in EXTRA_CELLS.items():
        actual = unicodedata.name(chr(cp), "")
        if actual != name:
            errors.append(f"U+{cp:04X} for 0x{inc:04X} is {actual!r}, expected {name!r}")
        forward[inc] = cp
    return forward, excluded, errors


def check(forward):
    """Every failed check, as messages; empty when the table is sound."""
    errors = []
    per_row = {}
    for inc in forward:
        per_row[inc >> 8] = per_row.get(inc >> 8, 0) + 1
    for lead in range(LEAD_FIRST, TRAIL_LAST + 1):
        want, got = ROW_COUNTS.get(lead, 0), per_row.get(lead, 0)
        if want != got:
            errors.append(f"row 0x{lead:02X}: {got} entries, expected {want}")
    if len(forward) != TOTAL:
        errors.append(f"{len(forward)} entries, expected {TOTAL}")
    for inc, cp in ANCHORS.items():
        if forward.get(inc) != cp:
            got = "nothing" if inc not in forward else f"U+{forward[inc]:04X}"
            errors.append(f"anchor 0x{inc:04X}: {got}, expected U+{cp:04X}")
    seen = {}
    for inc in sorted(forward):
        cp = forward[inc]
        if cp in seen:
            errors.append(f"U+{cp:04X} from both 0x{seen[cp]:04X} and 0x{inc:04X}")
        seen[cp] = inc
        if not CP_MIN <= cp <= CP_MAX:
            errors.append(f"0x{inc:04X} -> U+{cp:04X} outside U+{CP_MIN:04X}..U+{CP_MAX:04X}")
        if 0xD800 <= cp <= 0xDFFF or 0xE000 <= cp <= 0xF8FF:
            errors.append(f"0x{inc:04X} -> U+{cp:04X} is a surrogate or private-use value")
    return errors


def pairs_block(name, length_macro, pairs):
    lines = [f"static constexpr unsigned int {name}[{length_macro}][2] = {{"]
    per_line = 5
    for i in range(0, len(pairs), per_line):
        chunk = pairs[i:i + per_line]
        lines.append("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in chunk))
    lines.append("};")
    return lines


def render(forward, excluded):
    fwd = sorted(forward.items())
    rev = sorted((cp, inc) for inc, cp in forward.items())
    py = ".".join(str(part) for part in sys.version_info[:3])
    head = [
        f"// Generated by {SCRIPT}; do not edit.",
        f"// Source: Python {py} codec \"{CODEC}\", each cell of leads 0xA1-0xFD x trails",
        "// 0xA1-0xFE outside the user-defined rows 0xC9/0xFE, plus the cells the codec",
        "// refuses:",
    ]
    extra = [f"0x{inc:04X} U+{cp:04X}" for inc, (cp, _) in sorted(EXTRA_CELLS.items())]
    head += ["//   " + ", ".join(extra[i:i + 4]) for i in range(0, len(extra), 4)]
    if excluded:
        head.append("// Left out, beyond the row sizes:")
        head += [f"//   {note}" for note in excluded]
    head += [
        f"// Checks passed: per-lead-byte counts (total {TOTAL}), {len(ANCHORS)} anchor cells,",
        f"// code points unique, U+{CP_MIN:04X}..U+{CP_MAX:04X}, no surrogate or private use.",
        f"#define EUC2UNI_TBL_LEN {len(fwd)}",
        f"#define UNI2EUC_TBL_LEN {len(rev)}",
    ]
    body = head + pairs_block("euc2uni_tbl", "EUC2UNI_TBL_LEN", fwd)
    body += pairs_block("uni2euc_tbl", "UNI2EUC_TBL_LEN", rev)
    return "\n".join(body) + "\n"


def check_file(path, text, script):
    """0 when the committed file is what the script makes now (the Python
    version line aside), else 1 with a message."""
    try:
        with open(path, encoding="ascii") as f:
            current = f.read()
    except OSError as e:
        print(f"error: cannot read {path}: {e}", file=sys.stderr)
        return 1
    if without_python_version(current) != without_python_version(text):
        print(f"error: {path} is out of date; rerun {script}", file=sys.stderr)
        return 1
    print(f"{path}: up to date")
    return 0


def write_file(path, text):
    """Writes the table whole or not at all."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def generator_main(doc, default_out, make, check_current, max_errors=None):
    """The command line every table generator has: --check compares the
    committed file with what make() gives (check_current(path, text)),
    else the file is written. make() returns (errors, text, notes, summary):
    errors stop it before anything is written (at most max_errors shown),
    notes are printed after writing, then "wrote PATH: summary"."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--check", action="store_true",
                    help="compare with the existing file instead of writing it")
    ap.add_argument("--output", default=default_out, help="path of the .inc file")
    args = ap.parse_args()

    errors, text, notes, summary = make()
    if errors:
        for e in errors[:max_errors]:
            print(f"error: {e}", file=sys.stderr)
        print("error: table not written", file=sys.stderr)
        return 1
    path = os.path.normpath(args.output)
    if args.check:
        return check_current(path, text)
    write_file(path, text)
    for note in notes:
        print(note)
    print(f"wrote {path}: {summary}")
    return 0


def without_python_version(text):
    # The interpreter's version is provenance, not content: --check must pass
    # on any Python whose codec gives the same table.
    out = []
    for line in text.splitlines():
        if line.startswith("// Source: Python "):
            line = "// Source: Python " + line.split(" ", 4)[4]
        out.append(line)
    return "\n".join(out)


def main():
    def make():
        forward, excluded, errors = build()
        errors += check(forward)
        if errors:
            return errors, None, [], None
        notes = [f"left out: {note}" for note in excluded]
        return [], render(forward, excluded), notes, f"{len(forward)} entries"

    return generator_main(__doc__, DEFAULT_OUT, make,
                          lambda path, text: check_file(path, text, SCRIPT))


if __name__ == "__main__":
    sys.exit(main())
