"""Python's codecs as an oracle for the EUC-KR modules.

decode: Python's euc_kr codec on every single byte and every byte pair.
  One line per input, singles 00..FF first, then pairs 0000..FFFF in order:
    <O|S|I> <start> <end> <code units before the failure, hex, or ->
  O: decoded whole; S: illegal sequence at start..end; I: incomplete at start.
encode: every UCS-2LE code unit 0000..FFFF read with 'utf-16-le' and written
  with 'euc_kr', one line each:
    O <bytes, hex, or -> | D (not a character in UTF-16) | E (no EUC-KR form)
"""
import sys


def decode_line(data):
    try:
        text, status, start, end = data.decode("euc_kr"), "O", len(data), len(data)
    except UnicodeDecodeError as e:
        status = "I" if "incomplete" in e.reason else "S"
        start, end = e.start, e.end
        text = data[:start].decode("euc_kr")
    units = ",".join("%04x" % ord(c) for c in text) or "-"
    return "%s %d %d %s" % (status, start, end, units)


def encode_line(unit):
    try:
        text = bytes([unit & 0xFF, unit >> 8]).decode("utf-16-le")
    except UnicodeDecodeError:
        return "D"
    try:
        return "O " + (text.encode("euc_kr").hex() or "-")
    except UnicodeEncodeError:
        return "E"


def main():
    out = []
    if sys.argv[1:] == ["encode"]:
        for u in range(65536):
            out.append(encode_line(u))
    else:
        for b in range(256):
            out.append(decode_line(bytes([b])))
        for b in range(65536):
            out.append(decode_line(bytes([b >> 8, b & 0xFF])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
