#!/usr/bin/env bash
# Fuzzes, each for a bounded time: uplink decoding and re-indenting, the CayenneLPP decoder, and
# the reading of capture lines.
#   scripts/fuzz.sh [build dir] [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
seconds=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local target=$1 corpus=$2
  echo "== $target"
  mkdir -p "$work/$target"
  "$dir/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=5 \
    -print_final_stats=1 "$work/$target" "$corpus" 2>&1 | tail -n 12
}
run fuzz_uplink fuzz/corpus
run fuzz_cayenne_lpp fuzz/corpus-lpp
run fuzz_capture_lines fuzz/corpus-capture
