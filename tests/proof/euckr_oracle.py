"""Python's euc_kr codec on every single byte and every byte pair.

One line per input, singles 00..FF first, then pairs 0000..FFFF in order:
  <O|S|I> <start> <end> <code units before the failure, hex, or ->
O: decoded whole; S: illegal sequence at start..end; I: incomplete at start.
"""
import sys


def line(data):
    try:
        text, status, start, end = data.decode("euc_kr"), "O", len(data), len(data)
    except UnicodeDecodeError as e:
        status = "I" if "incomplete" in e.reason else "S"
        start, end = e.start, e.end
        text = data[:start].decode("euc_kr")
    units = ",".join("%04x" % ord(c) for c in text) or "-"
    return "%s %d %d %s" % (status, start, end, units)


def main():
    out = []
    for b in range(256):
        out.append(line(bytes([b])))
    for b in range(65536):
        out.append(line(bytes([b >> 8, b & 0xFF])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
