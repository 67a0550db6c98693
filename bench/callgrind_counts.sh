#!/usr/bin/env bash
# Instructions executed by the module alone (icvkit_convfile) on the corpus,
# counted by callgrind: repeatable whatever else the machine is doing, so
# two builds can be compared without timing noise. Valgrind offers no
# AVX-512, so the kernels run their baseline variant.
#
# usage: bench/callgrind_counts.sh BUILD_DIR [CORPUS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [CORPUS]}
corpus=${2:-$(dirname "$0")/../../shared/corpus/ko.euckr}
convfile=$build/bench/icvkit_convfile
moddir=$build/module
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iconv -f EUC-KR -t UTF-8 "$corpus" > "$work/corpus.utf8"
count() { # PAIR INPUT
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
        "$convfile" "$moddir/$1.so" "$2" "$work/out" 2> "$work/log"
    local n
    n=$(sed -n 's/^summary: //p' "$work/cg.out")
    printf '%-16s %s\n' "$1" "$n"
}
count EUC-KR%UTF-8 "$corpus"
count UTF-8%EUC-KR "$work/corpus.utf8"
count CP949%UTF-16LE "$corpus"
