#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, each on a copy
# of its seed corpus (the repository's corpus never grows here), and fails
# on any finding. Prints one line of figures per target.
#   fuzz/run.sh <build-dir> <seconds-per-target>
# The entropic schedule is off: with many modules in one target its
# bookkeeping of rare features took more time than the conversions, and
# without it the targets run faster and reach as much (README, "Builds and
# CI"). Conversion inputs stop at 512 bytes: the kernels' blocks and a few
# cuts fit, and a longer input costs time without reaching more.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds-per-target>" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_iconv fuzz_fastlane fuzz_unicode_korean fuzz_iconvstr fuzz_wchar fuzz_host_names fuzz_detect)
# A target writes every input that reaches something new: in memory where
# the machine has it, as writing files cost the busier targets a tenth of
# their time.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
ran=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/$t"
  if [ ! -x "$exe" ]; then
    if [ "$t" = fuzz_host_names ] || [ "$t" = fuzz_detect ]; then
      echo "fuzz: $t not built (no host layer in this build), skipped"
      continue
    fi
    echo "fuzz: $exe missing" >&2
    status=1
    continue
  fi
  corpus="$work/$t"
  mkdir -p "$corpus" "$work/artifacts-$t"
  cp "$here/corpus/$t/"* "$corpus/" 2>/dev/null || true
  log="$work/$t.log"
  start=$(date +%s)
  opts=(-entropic=0)
  case $t in
  fuzz_iconv | fuzz_fastlane | fuzz_unicode_korean) opts+=(-max_len=512) ;;
  esac
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    "${opts[@]}" -artifact_prefix="$work/artifacts-$t/" "$corpus" >"$log" 2>&1
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(ls "$corpus" | wc -l)
  ran=$((ran + 1))
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz: $t FOUND a fault after ${elapsed}s (exit $rc), ${execs:-?} executions"
    grep -E 'FINDING|ERROR:|SUMMARY:|runtime error' "$log" | head -20
    for a in "$work/artifacts-$t/"*; do
      [ -f "$a" ] || continue
      echo "fuzz: $t input $(basename "$a"): $(od -An -tx1 -v "$a" | tr -s ' \n' ' ' | cut -c1-400)"
      mkdir -p "$build/fuzz/findings" && cp "$a" "$build/fuzz/findings/$t-$(basename "$a")"
    done
  else
    echo "fuzz: $t ran ${elapsed}s, ${execs:-?} executions, corpus ${units} inputs, no finding"
  fi
done
[ $ran -gt 0 ] || status=1
exit $status
