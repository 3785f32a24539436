#!/usr/bin/env bash
# Fuzzes, each for a bounded time: uplink decoding and re-indenting, the CayenneLPP decoder, and
# the reading of capture lines. Two targets run at a time (libFuzzer uses one core each); each
# prints its final figures once done.
#   scripts/fuzz.sh [build dir] [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/asan}
seconds=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local target=$1 corpus=$2
  mkdir -p "$work/$target"
  "$dir/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=5 \
    -print_final_stats=1 "$work/$target" "$corpus" >"$work/$target.log" 2>&1
}
report() {
  echo "== $1"
  tail -n 12 "$work/$1.log"
}
run fuzz_uplink fuzz/corpus &
first=$!
run fuzz_cayenne_lpp fuzz/corpus-lpp &
second=$!
status=0
wait "$first" || status=1
report fuzz_uplink
run fuzz_capture_lines fuzz/corpus-capture || status=1
wait "$second" || status=1
report fuzz_cayenne_lpp
report fuzz_capture_lines
exit "$status"
