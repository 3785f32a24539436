#!/usr/bin/env bash
# Runs every benchmark and prints the figures the README quotes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
command -v valgrind >/dev/null || apt-get install -y -qq valgrind >/dev/null
scripts/build.sh release >/dev/null
bin=build/release/bench

echo "== per-message work, timed (Google Benchmark)"
"$bin/bench_decode" --benchmark_min_time=1 2>/dev/null | grep -E '^(Rapid|Decode|Intake)'

echo "== per-message work, instructions per uplink (callgrind)"
out=$(mktemp)
valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/count_decode" >/dev/null 2>&1
for name in rapidJsonDom strictDecode intakePath; do
  # grep stops reading at the first match; the annotator's broken pipe is not a failure.
  count=$( (callgrind_annotate --inclusive=yes "$out" 2>/dev/null || true) |
    grep -m1 "count_decode.cpp:.*$name(" | awk '{gsub(",", "", $1); print $1}')
  printf '%-14s %6d instructions per uplink\n' "$name" $((count / 4096))
done
rm -f "$out"

echo "== table of 1,000,000 rows: memory and sort"
"$bin/bench_table" 2>/dev/null | grep -E '^(Memory|Sort)'

echo "== end to end through mosquitto, beside mosquitto_sub"
"$bin/bench_end_to_end" 200000

echo "== the window at 20,000 uplinks per second"
QT_QPA_PLATFORM=offscreen "$bin/bench_end_to_end" --ui 200000 2>/dev/null | grep -v '^QStandardPaths'
