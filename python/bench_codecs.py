"""Python's own Korean codecs against icvkit's, on the corpus and its
twin, in one run.

    v/bin/python python/bench_codecs.py ../shared/corpus/ko.euckr [--rounds N]

Decoding turns the corpus's bytes into a str (the making of the str
included); encoding turns the corpus's text (the str both read it as) back
into bytes. Each row is run once per round, the rows of a round in random
order, so that a burst of load on a shared machine falls on rows at random;
a row's figure is the median over the rounds of MB/s of the corpus's bytes.
convert() rows convert bytes to bytes: the corpus to UTF-8 and its UTF-8
twin back. Every row's output is checked against Python's before timing.
"""

import argparse
import os
import random
import statistics
import sys
import time

# The installed package, not the sources beside this script.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]
import icvkit  # noqa: E402


def timed(fn, min_time):
    # As many calls as fill min_time; the best of them.
    best = float("inf")
    spent = 0.0
    while spent < min_time:
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = min(best, dt)
        spent += dt
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("corpus")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--min-time", type=float, default=0.2)
    a = p.parse_args()
    with open(a.corpus, "rb") as f:
        data = f.read()
    text = data.decode("cp949")
    twin = text.encode("utf-8")

    rows = {}
    for py, ours in [("euc_kr", "icvkit-euc-kr"), ("cp949", "icvkit-cp949")]:
        rows[("decode", py, "Python")] = lambda py=py: data.decode(py)
        rows[("decode", py, "icvkit codec")] = lambda ours=ours: data.decode(ours)
        rows[("encode", py, "Python")] = lambda py=py: text.encode(py)
        rows[("encode", py, "icvkit codec")] = lambda ours=ours: text.encode(ours)
    for enc, py in [("EUC-KR", "euc_kr"), ("CP949", "cp949")]:
        rows[("decode", py, "icvkit convert")] = lambda enc=enc: icvkit.convert(data, enc, "UTF-8")
        rows[("encode", py, "icvkit convert")] = lambda enc=enc: icvkit.convert(twin, "UTF-8", enc)

    # Outputs first: the same text and bytes as Python's codecs (Python's
    # euc_kr reads the corpus's few jamo sequences as syllables: its cp949
    # reading is the one compared).
    assert data.decode("icvkit-euc-kr") == text and data.decode("icvkit-cp949") == text
    assert text.encode("icvkit-euc-kr") == data == text.encode("euc_kr")
    assert text.encode("icvkit-cp949") == data == text.encode("cp949")
    assert icvkit.convert(data, "CP949", "UTF-8")[0] == twin
    assert icvkit.convert(twin, "UTF-8", "EUC-KR")[0] == data

    speeds = {k: [] for k in rows}
    keys = list(rows)
    for _ in range(a.rounds):
        random.shuffle(keys)
        for k in keys:
            speeds[k].append(len(data) / timed(rows[k], a.min_time) / 1e6)
    med = {k: statistics.median(v) for k, v in speeds.items()}

    print(f"corpus {a.corpus}: {len(data)} bytes, {len(text)} characters; Python "
          f"{sys.version.split()[0]}; medians of {a.rounds} rounds, MB/s of the corpus's bytes")
    print()
    print("| direction | codec | Python | icvkit codec | x Python | icvkit convert | x Python |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for direction in ["decode", "encode"]:
        for py in ["euc_kr", "cp949"]:
            base = med[(direction, py, "Python")]
            codec = med[(direction, py, "icvkit codec")]
            conv = med[(direction, py, "icvkit convert")]
            print(f"| {direction} | {py} | {base:.1f} | {codec:.1f} | {codec / base:.2f} | "
                  f"{conv:.1f} | {conv / base:.2f} |")


if __name__ == "__main__":
    main()
