"""Python's codecs as an oracle for a Unicode form's reader and writer, both
strict. One line out per line in.
decode CODEC FILE: each line hex bytes, read as CODEC:
  O <code points, hex, comma-separated, or ->
  S <start> <end> <code points before>   illegal sequence at start..end
  I <start> <code points before>         incomplete unit at start
encode CODEC FILE: each line one code point, hex, written as CODEC:
  O <bytes, hex>
  E                                      refused
"""
import sys


def points(text):
    return ",".join("%X" % ord(c) for c in text) or "-"


def decode(data, codec):
    try:
        return "O " + points(data.decode(codec))
    except UnicodeDecodeError as e:
        r = e.reason
        cut = "truncated" in r or "incomplete" in r or "unexpected end" in r
        if cut and e.end == len(data):
            before = data[: e.start].decode(codec) if e.start else ""
            return "I %d %s" % (e.start, points(before))
        before = data[: e.start].decode(codec, "replace") if e.start else ""
        return "S %d %d %s" % (e.start, e.end, points(before))


def encode(cp, codec):
    try:
        return "O " + chr(cp).encode(codec).hex()
    except UnicodeEncodeError:
        return "E"


def main():
    mode, codec, path = sys.argv[1:4]
    out = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if mode == "decode":
                out.append(decode(bytes.fromhex(line), codec))
            else:
                out.append(encode(int(line, 16), codec))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
