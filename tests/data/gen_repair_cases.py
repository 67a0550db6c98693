#!/usr/bin/env python3
"""Writes tests/data/repair_cases.inc, the mojibake cases of the repair tests
(tests/host/repair_test.cpp, tests/cli/repair_test.cpp), or with --check
compares what it would write with the file. Each case is made with Python's
codecs, strict: the Korean text written in one encoding and read as
another, once or twice over. A row is {name, the line as mojibake, the line
icvkit_repair writes, the chain it names or "" for none}, the texts in UTF-8.

usage: gen_repair_cases.py [--check]
"""
import codecs
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "repair_cases.inc")

SENTENCE = "안녕하세요, 반갑습니다."
# U+AC02 and U+B620 are in CP949's extension, not in KS X 1001.
EXTENSION = "갂과 똠방각하의 이야기"
MIXED = "Hello 세계, this is 한국어 text."
# Its UTF-8 is read by CP949 to the end (most Korean UTF-8 is not).
AS_CP949 = "각종 문제"
WESTERN = "Crème brûlée à la française, naïve café."


def as_c1(e):
    """Windows-1252 as icvkit reads it: the five bytes Python's cp1252 leaves
    undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the C1 controls of the same
    value."""
    bad = e.object[e.start:e.end]
    if isinstance(e, UnicodeDecodeError) and all(b in b"\x81\x8d\x8f\x90\x9d" for b in bad):
        return "".join(chr(b) for b in bad), e.end
    if isinstance(e, UnicodeEncodeError) and all(c in "\x81\x8d\x8f\x90\x9d" for c in bad):
        return bad.encode("latin-1"), e.end
    raise e


codecs.register_error("icvkit-c1", as_c1)


def moji(text, chain):
    for written, read_as in chain:
        errors = "icvkit-c1" if "cp1252" in (written, read_as) else "strict"
        text = text.encode(written, errors).decode(read_as, errors)
    return text


NAMES = {"utf-8": "UTF-8", "cp949": "CP949", "euc_kr": "EUC-KR", "cp1252": "WINDOWS-1252",
         "latin-1": "ISO-8859-1"}


def chain_name(chain):
    return ", then ".join("%s read as %s" % (NAMES[w], NAMES[r]) for w, r in chain)


def cases():
    rows = []

    def undone(name, text, chain, named=None):
        rows.append((name, moji(text, chain), text, named if named is not None else chain_name(chain)))

    def kept(name, line):
        rows.append((name, line, line, ""))

    undone("EUC-KR bytes read as Windows-1252", SENTENCE, [("euc_kr", "cp1252")])
    # The same bytes are CP949's: the narrower name is given.
    undone("CP949 bytes of KS X 1001 text, named as EUC-KR", SENTENCE, [("cp949", "cp1252")],
           "EUC-KR read as WINDOWS-1252")
    undone("UTF-8 read as Windows-1252", SENTENCE, [("utf-8", "cp1252")])
    undone("UTF-8 read as ISO-8859-1 (C1 controls in the line)", SENTENCE,
           [("utf-8", "latin-1")])
    undone("UTF-8 read as CP949", AS_CP949, [("utf-8", "cp949")])
    undone("extension syllables: CP949 read as ISO-8859-1", EXTENSION, [("cp949", "latin-1")])
    undone("mixed Korean and English, UTF-8 read as Windows-1252", MIXED,
           [("utf-8", "cp1252")])
    undone("twice: UTF-8 read as Windows-1252", SENTENCE,
           [("utf-8", "cp1252"), ("utf-8", "cp1252")])
    undone("twice: EUC-KR, then UTF-8, read as Windows-1252", SENTENCE,
           [("euc_kr", "cp1252"), ("utf-8", "cp1252")])
    kept("correct Korean text", SENTENCE)
    kept("Western text with accents", WESTERN)
    kept("ASCII", "plain ASCII text, nothing to undo")
    # Undone exactly, and done again it gives the line back, but it gains no
    # Hangul: not a Korean text's mojibake.
    kept("Western mojibake: exact, but no Hangul", moji(WESTERN, [("utf-8", "cp1252")]))
    # The bytes 0x81 and 0x9D of '끝' have no character in Python's cp1252,
    # so this mojibake holds U+FFFD in their place: the bytes are lost.
    kept("lossy mojibake: a byte replaced by U+FFFD",
         "끝까지 안녕".encode("utf-8").decode("cp1252", errors="replace"))
    # Undone, the mark would be dropped by the UTF-8 reader; done again, the
    # result would not give the line back.
    kept("near miss: a mark inside the mojibake", moji("\ufeff" + SENTENCE, [("utf-8", "cp1252")]))
    return rows


def c_string(s):
    out = '"'
    for b in s.encode("utf-8"):
        if 0x20 <= b < 0x7F and chr(b) not in '"\\?':
            out += chr(b)
        else:
            out += '\\%03o' % b
    return out + '"'


def render():
    lines = ["// Written by tests/data/gen_repair_cases.py: do not edit.\n"]
    for name, line, want, chain in cases():
        lines.append("{%s,\n %s,\n %s,\n %s},\n" % (c_string(name), c_string(line),
                                                  c_string(want), c_string(chain)))
    return "".join(lines)


def main():
    text = render()
    if sys.argv[1:] == ["--check"]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("%s is not what gen_repair_cases.py writes" % OUT)
        return
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
