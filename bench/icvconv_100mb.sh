#!/bin/sh
# Times EUC-KR -> UCS-2LE on a file of about 100 MB (copies of the corpus):
# icvconv, the C library's iconv(1), and the module alone (icvkit_convfile),
# median of RUNS runs each, and checks that all three outputs are identical.
#
# usage: bench/icvconv_100mb.sh [BUILD_DIR [CORPUS]]
#   BUILD_DIR  a Release build tree (default build/release)
#   CORPUS     EUC-KR text to repeat (default ../shared/corpus/ko.euckr)
#   RUNS       environment, runs per program (default 5)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
corpus=${2:-$root/../shared/corpus/ko.euckr}
runs=${RUNS:-5}

icvconv=$build/tools/icvconv/icvconv
convfile=$build/bench/icvkit_convfile
moddir=$build/module
module="$moddir/EUC-KR%UCS-2LE.so"
for f in "$icvconv" "$convfile" "$module" "$corpus"; do
    [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
command -v iconv >/dev/null || { echo "missing: iconv(1)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
big=$work/in.euckr
: >"$big"
while [ "$(wc -c <"$big")" -lt 100000000 ]; do cat "$corpus" >>"$big"; done
size=$(wc -c <"$big")

now() { date +%s%N; }

# median_ns NAME OUT CMD...: runs CMD (output to OUT) $runs times, prints the median in ns.
median_ns() {
    name=$1 out=$2
    shift 2
    i=0
    : >"$work/times"
    while [ $i -lt "$runs" ]; do
        t0=$(now)
        "$@" >"$out"
        t1=$(now)
        echo $((t1 - t0)) >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk -v n="$runs" '{ a[NR] = $1 } END { print a[int((n + 1) / 2)] }'
}

t_icvconv=$(median_ns icvconv "$work/null1" \
    "$icvconv" -f EUC-KR -t UCS-2LE --module-path "$moddir" "$big" -o "$work/out.icvconv")
t_iconv=$(median_ns iconv "$work/out.iconv" iconv -f EUC-KR -t UCS-2LE "$big")
t_lib=$(median_ns library "$work/null2" "$convfile" "$module" "$big" "$work/out.library")

status=0
for o in icvconv library; do
    if ! cmp -s "$work/out.iconv" "$work/out.$o"; then
        echo "MISMATCH: $o output differs from iconv's" >&2
        status=1
    fi
done

awk -v size="$size" -v a="$t_icvconv" -v b="$t_iconv" -v c="$t_lib" -v runs="$runs" 'BEGIN {
    printf "input: %.1f MB of EUC-KR; median of %d runs each\n\n", size / 1e6, runs
    printf "| program | seconds | MB/s | x iconv |\n|---|---:|---:|---:|\n"
    printf "| icvconv | %.3f | %.1f | %.2f |\n", a / 1e9, size / (a / 1e9) / 1e6, b / a
    printf "| iconv -f EUC-KR -t UCS-2LE | %.3f | %.1f | 1.00 |\n", b / 1e9, size / (b / 1e9) / 1e6
    printf "| module alone (icvkit_convfile) | %.3f | %.1f | %.2f |\n", c / 1e9, size / (c / 1e9) / 1e6, b / c
}'
[ $status -eq 0 ] && echo "outputs identical"
exit $status
