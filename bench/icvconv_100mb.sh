#!/bin/sh
# Times icvconv, the C library's iconv(1) and the module alone
# (icvkit_convfile) on about 100 MB of copies of the corpus in the source
# form, for each direction in PAIRS, median of RUNS runs each, and checks
# that the three outputs of each direction are identical.
#
# usage: bench/icvconv_100mb.sh [BUILD_DIR [CORPUS]]
#   BUILD_DIR  a Release build tree (default build/release)
#   CORPUS     EUC-KR text to repeat (default ../shared/corpus/ko.euckr)
#   RUNS       environment, runs per program (default 5)
#   PAIRS      environment, FROM%TO ... (default EUC-KR%UTF-8 UTF-8%EUC-KR EUC-KR%UCS-2LE)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
corpus=${2:-$root/../shared/corpus/ko.euckr}
runs=${RUNS:-5}
pairs=${PAIRS:-EUC-KR%UTF-8 UTF-8%EUC-KR EUC-KR%UCS-2LE}

icvconv=$build/tools/icvconv/icvconv
convfile=$build/bench/icvkit_convfile
moddir=$build/module
for f in "$icvconv" "$convfile" "$corpus"; do
    [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
for p in $pairs; do
    [ -f "$moddir/$p.so" ] || { echo "missing: $moddir/$p.so" >&2; exit 2; }
done
command -v iconv >/dev/null || { echo "missing: iconv(1)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s%N; }

# median_ns OUT CMD...: runs CMD (stdout to OUT) $runs times, prints the median in ns.
median_ns() {
    out=$1
    shift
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

status=0
: >"$work/table"
for p in $pairs; do
    from=${p%%%*}
    to=${p#*%}
    # About 100 MB of the source form: the corpus converted once, then repeated.
    iconv -f EUC-KR -t "$from" "$corpus" >"$work/unit"
    big=$work/in
    : >"$big"
    while [ "$(wc -c <"$big")" -lt 100000000 ]; do cat "$work/unit" >>"$big"; done
    size=$(wc -c <"$big")

    t_icvconv=$(median_ns "$work/null" \
        "$icvconv" -f "$from" -t "$to" --module-path "$moddir" "$big" -o "$work/out.icvconv")
    t_iconv=$(median_ns "$work/out.iconv" iconv -f "$from" -t "$to" "$big")
    t_lib=$(median_ns "$work/null" "$convfile" "$moddir/$p.so" "$big" "$work/out.library")

    for o in icvconv library; do
        if ! cmp -s "$work/out.iconv" "$work/out.$o"; then
            echo "MISMATCH: $p: $o output differs from iconv's" >&2
            status=1
        fi
    done
    awk -v p="$p" -v from="$from" -v to="$to" -v size="$size" \
        -v a="$t_icvconv" -v b="$t_iconv" -v c="$t_lib" 'BEGIN {
        r = "| %s | %.1f | %s | %.3f | %.1f | %.2f |\n"
        printf r, p, size / 1e6, "icvconv", a / 1e9, size / (a / 1e9) / 1e6, b / a
        printf r, p, size / 1e6, "iconv -f " from " -t " to, b / 1e9, size / (b / 1e9) / 1e6, 1
        printf r, p, size / 1e6, "module alone (icvkit_convfile)", c / 1e9, size / (c / 1e9) / 1e6, b / c
    }' >>"$work/table"
    rm -f "$big" "$work"/out.*
done

echo "median of $runs runs each; MB/s of input"
echo
echo "| pair | input MB | program | seconds | MB/s | x iconv |"
echo "|---|---:|---|---:|---:|---:|"
cat "$work/table"
[ $status -eq 0 ] && echo "outputs identical"
exit $status
