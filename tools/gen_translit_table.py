#!/usr/bin/env python3
"""Generate module/translit/translit_table.inc, the transliteration plug-in's table.

For every character that EUC-KR has no cell for, the table gives what to
write instead, when there is something both EUC-KR and CP949 hold: a
canonically equivalent character (U+00C5 as the angstrom sign), the
compatibility decomposition with the marks left out (U+00E9 as "e", U+FB01
as "fi", U+00A0 as a space, U+2155 as "1/5"), the letter a name "X WITH ..."
is built on (U+0180 as "b"), the conjoining Hangul letters as the
compatibility letters of the same name, the full-width form a character is
the narrow one of (U+20A9 as U+FFE6), and a short list for common characters
that have no decomposition (dashes, bullets, spaces, quotation marks, arrows,
check marks). Every value of every result is checked against both committed
cell tables (module/encodings/EUC-KR_table.inc and CP949_table.inc) and
ASCII; a result with anything else is no result.

The table is checked before anything is written: the short list's results,
the anchor entries and the bound of eight values. Any failure exits
non-zero and leaves the output untouched.

    gen_translit_table.py            write the table
    gen_translit_table.py --check    fail if the committed table differs
"""

import os
import re
import sys
import unicodedata

from gen_euckr_table import generator_main

SCRIPT = "tools/gen_translit_table.py"
HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, os.pardir, "module")
DEFAULT_OUT = os.path.join(MODULE, "translit", "translit_table.inc")
TABLES = {
    "EUC-KR": (os.path.join(MODULE, "encodings", "EUC-KR_table.inc"), "uni2euc_tbl"),
    "CP949": (os.path.join(MODULE, "encodings", "CP949_table.inc"), "uni2cp_tbl"),
}

MAX_VALUES = 8  # what the engine's result area holds

# Characters with no decomposition to use, or whose decomposition reads
# badly, with what a reader of Korean text expects in their place. An
# empty result writes nothing (invisible characters).
SHORT_LIST = {
    # dashes and hyphens
    0x2010: "-", 0x2012: "-", 0x2013: "-", 0x2043: "-", 0x2212: "-", 0x2E3A: "\u2015\u2015",
    0x2E3B: "\u2015\u2015\u2015",
    0x2014: "\u2015",  # the long dash of KS X 1001 fonts
    # bullets
    0x2022: "\u00B7", 0x2023: "\u00B7", 0x2219: "\u00B7", 0x2027: "\u00B7", 0x25E6: "o",
    # marks without width (U+FEFF never gets here: readers drop it)
    0x200B: "", 0x200C: "", 0x200D: "", 0x2060: "",
    # quotation marks
    0x201A: "\u2018", 0x201B: "\u2018", 0x201E: "\u201C", 0x201F: "\u201C", 0x2039: "<",
    0x203A: ">", 0x00AB: "<<", 0x00BB: ">>", 0x02BB: "\u2018", 0x02BC: "\u2019",
    0x2035: "`",
    # spacing accents, which decompose to a space and a mark
    0x02DC: "~", 0x02C6: "^",
    # signs
    0x00A9: "(C)", 0x2044: "/", 0x2215: "/", 0x2217: "*", 0x2223: "|", 0x2236: ":",
    0x2248: "\u2252",
    # arrows
    0x21D0: "<=", 0x27F5: "\u2190", 0x27F6: "\u2192", 0x27F7: "\u2194", 0x27F8: "<=",
    0x27F9: "\u21D2", 0x27FA: "\u21D4", 0x2794: "\u2192", 0x279C: "\u2192", 0x27A1: "\u2192",
    0x2B05: "\u2190", 0x2B06: "\u2191", 0x2B07: "\u2193",
    # check marks and boxes
    0x2713: "\u221A", 0x2714: "\u221A", 0x2717: "\u00D7", 0x2718: "\u00D7", 0x2610: "\u25A1",
}

# Entries whose values pin down that the rules did what they are for.
ANCHORS = {
    0x00E9: "e", 0x00C5: "\u212B", 0x00A0: " ", 0x2014: "\u2015", 0x2013: "-",
    0x2022: "\u00B7", 0x20A9: "\uFFE6", 0xFB01: "fi", 0x2155: "1/5", 0x1100: "\u3131",
    0x11A8: "\u3131", 0x0301: "", 0x0180: "b", 0x1EDF: "o", 0xFE58: "\u2015",
    0x321E: "(\uC624\uD6C4)", 0xFE0F: "",
}
# And characters that must have none: a negated sign, the negating mark, a
# syllable EUC-KR lacks, an emoji.
ABSENT = (0x226F, 0x0338, 0xAC02, 0x1F600)

# Marks written alone are left out: these blocks hold the diacritics that
# decomposed text carries after its letter, and the variation selectors,
# which only choose a glyph.
MARK_BLOCKS = ((0x0300, 0x036F), (0x1AB0, 0x1AFF), (0x1DC0, 0x1DFF), (0x20D0, 0x20FF),
               (0xFE20, 0xFE2F), (0xFE00, 0xFE0F), (0xE0100, 0xE01EF))

# Marks that negate what they overlay (U+226F is '>' with U+0338): left
# out, the text would say the opposite, so they and what carries them get
# no result.
NEGATING_MARKS = {0x0337, 0x0338, 0x20D2, 0x20E0, 0x20E5, 0x20EB}


def read_repertoire(path, name):
    """The code points of one committed table's Unicode-to-cell half."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    m = re.search(r"%s\[[A-Z0-9_]+\]\[2\] = \{(.*?)\};" % name, text, re.S)
    if not m:
        raise SystemExit(f"error: no {name} in {path}")
    return {int(cp, 16) for cp, _ in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", m.group(1))}


def repertoire():
    """What both targets write: ASCII (as itself) and what both tables hold."""
    both = set(range(0x80))
    sets = [read_repertoire(*TABLES[name]) for name in TABLES]
    return both | (sets[0] & sets[1]), sets[0]


class Rules:
    def __init__(self, both, euckr):
        self.both = both
        self.euckr = euckr
        self.canonical = {}
        for cp in sorted(both):
            self.canonical.setdefault(unicodedata.normalize("NFD", chr(cp)), cp)
        # The full-width form of a narrow character, when both targets have it.
        self.wide = {}
        for cp in range(0xFF00, 0xFFF0):
            d = unicodedata.decomposition(chr(cp))
            if d.startswith("<wide> ") and cp in both:
                self.wide[int(d.split()[1], 16)] = cp

    def jamo_letter(self, cp):
        name = unicodedata.name(chr(cp), "")
        m = re.match(r"HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) (.+)$", name)
        if not m:
            return None
        try:
            letter = ord(unicodedata.lookup("HANGUL LETTER " + m.group(2)))
        except KeyError:
            return None
        return letter if letter in self.both else None

    def one(self, cp):
        """One character of a result as values both targets have, or None."""
        if cp in self.both:
            return [cp]
        if cp in SHORT_LIST:
            return [ord(c) for c in SHORT_LIST[cp]]
        if cp in NEGATING_MARKS:
            return None
        if unicodedata.category(chr(cp)) == "Mn":
            return []
        letter = self.jamo_letter(cp) if 0x1100 <= cp <= 0x11FF else None
        if letter is not None:
            return [letter]
        if cp in self.wide:
            return [self.wide[cp]]
        return None

    def of(self, cp):
        """The result for cp, or None; the rule that gave it."""
        ch = chr(cp)
        if cp in SHORT_LIST:
            return [ord(c) for c in SHORT_LIST[cp]], "list"
        same = self.canonical.get(unicodedata.normalize("NFD", ch))
        if same is not None:
            return [same], "canonical"
        if cp in NEGATING_MARKS:
            return None, None
        if any(lo <= cp <= hi for lo, hi in MARK_BLOCKS):
            return [], "mark"
        nfkd = unicodedata.normalize("NFKD", ch)
        if nfkd != ch:
            # Composed again first, so that conjoining letters become the
            # syllables they spell (U+321E as "(오후)"); what a target lacks
            # is then taken apart.
            parts = []
            for c in unicodedata.normalize("NFC", nfkd):
                if ord(c) in self.both:
                    parts.append([ord(c)])
                else:
                    parts += [self.one(ord(x)) for x in unicodedata.normalize("NFD", c)]
            if all(p is not None for p in parts):
                values = [v for p in parts for v in p]
                marks = any(unicodedata.category(c) == "Mn" for c in nfkd)
                # A spacing accent is a space and a mark: no result at all.
                if values and not (marks and all(v == 0x20 for v in values)):
                    return values, "decomposition"
        name = unicodedata.name(ch, "")
        if unicodedata.category(ch).startswith("L") and " WITH " in name:
            try:
                base = ord(unicodedata.lookup(name.split(" WITH ")[0]))
            except KeyError:
                base = None
            if base is not None and base != cp:
                values = self.one(base)
                if values:
                    return values, "name"
        values = self.one(cp) if nfkd == ch else None
        if values:
            return values, "jamo" if 0x1100 <= cp <= 0x11FF else "wide"
        return None, None


def build():
    """Return (table, rule counts, check failures)."""
    both, euckr = repertoire()
    rules = Rules(both, euckr)
    errors = []
    for cp, text in SHORT_LIST.items():
        if cp in euckr:
            errors.append(f"short list: U+{cp:04X} has a cell in EUC-KR and is never asked")
        for c in text:
            if ord(c) not in both:
                errors.append(f"short list: U+{cp:04X} -> U+{ord(c):04X}, which EUC-KR or "
                              f"CP949 lacks")
    table, counts = {}, {}
    for cp in range(0x80, 0x110000):
        # Asked only of characters EUC-KR lacks (CP949 lacks fewer still).
        # Hangul syllables outside KS X 1001 are left to '?': as loose
        # letters they would no longer read as the syllable.
        if cp in euckr or 0xD800 <= cp <= 0xDFFF or 0xAC00 <= cp <= 0xD7A3:
            continue
        if unicodedata.category(chr(cp)) == "Cn":
            continue
        values, rule = rules.of(cp)
        if values is None:
            continue
        table[cp] = values
        counts[rule] = counts.get(rule, 0) + 1
    return table, counts, errors + check(table, both)


def check(table, both):
    errors = []
    for cp, values in sorted(table.items()):
        if len(values) > MAX_VALUES:
            errors.append(f"U+{cp:04X}: {len(values)} values, at most {MAX_VALUES}")
        for v in values:
            if v not in both or v > 0xFFFF:
                errors.append(f"U+{cp:04X} -> U+{v:04X}, which EUC-KR or CP949 lacks")
    for cp, text in ANCHORS.items():
        want = [ord(c) for c in text]
        if table.get(cp) != want:
            got = "nothing" if cp not in table else " ".join(f"U+{v:04X}" for v in table[cp])
            errors.append(f"anchor U+{cp:04X}: {got}, expected "
                          + (" ".join(f"U+{v:04X}" for v in want) or "an empty result"))
    for cp in ABSENT:
        if cp in table:
            errors.append(f"U+{cp:04X} has an entry, and must have none")
    return errors


def render(table, counts):
    # Results are shared: each distinct sequence is stored once.
    pool, where = [], {}
    for values in table.values():
        key = tuple(values)
        if key not in where and key:
            where[key] = len(pool)
            pool.extend(key)
    keys = sorted(table)
    rule_names = ["list", "canonical", "mark", "decomposition", "name", "jamo", "wide"]
    py = ".".join(str(p) for p in sys.version_info[:3])
    head = [
        f"// Generated by {SCRIPT}; do not edit.",
        f"// Unicode {unicodedata.unidata_version}, from the unicodedata of Python {py}.",
        "// Every result value is ASCII or a cell of both EUC-KR_table.inc and",
        "// CP949_table.inc.",
        "// Entries by rule: " + ", ".join(f"{r} {counts.get(r, 0)}" for r in rule_names) + ".",
        f"#define TRANSLIT_ENTRIES {len(keys)}",
        f"#define TRANSLIT_POOL_LEN {max(len(pool), 1)}",
        "// Each entry: its code point, where its values start in the pool, and",
        "// how many there are (0: write nothing).",
        "static constexpr translit_entry translit_table[TRANSLIT_ENTRIES] = {",
    ]
    body = []
    row = []
    for cp in keys:
        values = tuple(table[cp])
        row.append(f"{{0x{cp:04X}, {where.get(values, 0)}, {len(values)}}},")
        if len(row) == 4:
            body.append("    " + " ".join(row))
            row = []
    if row:
        body.append("    " + " ".join(row))
    body.append("};")
    body.append("static constexpr unsigned short translit_pool[TRANSLIT_POOL_LEN] = {")
    for i in range(0, len(pool), 10):
        body.append("    " + " ".join(f"0x{v:04X}," for v in pool[i:i + 10]))
    if not pool:
        body.append("    0,")
    body.append("};")
    return "\n".join(head + body) + "\n"


def unicode_version_of(text):
    m = re.search(r"^// Unicode ([0-9.]+), ", text, re.M)
    return m.group(1) if m else "unknown"


def without_versions(text):
    # The versions are provenance: the table is current when the rest is
    # what this Python makes.
    return re.sub(r"^// Unicode .*$", "// Unicode", text, count=1, flags=re.M)


def check_file(path, text):
    """0 when the committed file is what the script makes now (the versions
    aside), else 1 with a message; says so when this Python's Unicode is not
    the one the file was made from."""
    try:
        with open(path, encoding="ascii") as f:
            current = f.read()
    except OSError as e:
        print(f"error: cannot read {path}: {e}", file=sys.stderr)
        return 1
    pinned, running = unicode_version_of(current), unicodedata.unidata_version
    other = pinned != running
    if other:
        print(f"note: {path} was made from Unicode {pinned}; this Python's unicodedata is "
              f"Unicode {running}", file=sys.stderr)
    if without_versions(current) != without_versions(text):
        if other:
            print(f"error: {path} differs from what Unicode {running} gives; rerun {SCRIPT} "
                  f"with a Python of Unicode {pinned} to check it, or to take Unicode {running}",
                  file=sys.stderr)
        else:
            print(f"error: {path} is out of date; rerun {SCRIPT}", file=sys.stderr)
        return 1
    print(f"{path}: up to date (Unicode {pinned})")
    return 0


def main():
    def make():
        table, counts, errors = build()
        if errors:
            return errors, None, [], None
        summary = f"{len(table)} entries, Unicode {unicodedata.unidata_version}"
        return [], render(table, counts), [], summary

    return generator_main(__doc__, DEFAULT_OUT, make, check_file)


if __name__ == "__main__":
    sys.exit(main())
