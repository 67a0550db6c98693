"""Python's codecs as an oracle for any module: each input line (hex bytes)
is decoded with the source codec and the text encoded with the target
codec, both strict. One line out per line in:
  O <bytes written, hex, or ->
  S <start> <end> <bytes>  illegal sequence at start..end of the input
  I <start> <bytes>        incomplete character at start
  E <start> <bytes>        the character at input offset start has no form
<bytes> is what the text before the failure encodes to.
Usage: codec_oracle.py SOURCE_CODEC TARGET_CODEC INPUT_FILE
"""
import sys


def incomplete(e):
    r = e.reason
    return "incomplete" in r or "unexpected end" in r or "truncated" in r


def line(data, source, target):
    try:
        text = data.decode(source)
    except UnicodeDecodeError as e:
        head = data[: e.start].decode(source).encode(target).hex() or "-"
        if incomplete(e) and e.end == len(data):
            return "I %d %s" % (e.start, head)
        return "S %d %d %s" % (e.start, e.end, head)
    try:
        return "O " + (text.encode(target).hex() or "-")
    except UnicodeEncodeError as e:
        before = text[: e.start]
        head = before.encode(target).hex() or "-"
        return "E %d %s" % (len(before.encode(source)), head)


def main():
    source, target, path = sys.argv[1:4]
    out = []
    with open(path) as f:
        for hexline in f:
            out.append(line(bytes.fromhex(hexline.strip()), source, target))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
