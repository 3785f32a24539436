#!/usr/bin/env bash
# Fuzzes uplink decoding and re-indenting for a bounded time.
#   scripts/fuzz.sh [build dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
seconds=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/fuzz/fuzz_uplink" -max_total_time="$seconds" -max_len=65536 -timeout=5 \
  -print_final_stats=1 "$work" fuzz/corpus 2>&1 | tail -n 12
