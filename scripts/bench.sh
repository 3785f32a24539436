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
for name in rapidJsonDom strictDecode intakePath gatewayIntake chirpStackIntake thingsStackIntake; do
  # grep stops reading at the first match; the annotator's broken pipe is not a failure.
  count=$( (callgrind_annotate --inclusive=yes "$out" 2>/dev/null || true) |
    grep -m1 "count_decode.cpp:.*$name(" | awk '{gsub(",", "", $1); print $1}')
  printf '%-18s %6d instructions per uplink\n' "$name" $((count / 4096))
done
rm -f "$out"

echo "== table of 1,000,000 rows: memory, sort, and export against dd writing the same bytes"
"$bin/bench_table" --benchmark_filter='Memory|Sort|Export' 2>/dev/null |
  grep -E '^(Memory|Sort|Export)'

echo "== table of 1,000,000 rows: memory given back by emptying it"
"$bin/bench_table" --benchmark_filter=ResidentAfterClean 2>/dev/null | grep -E '^Resident'

echo "== 10,000,000 rows in the real window: open (against cat), memory, sort, jump, 清空数据"
"$bin/bench_big_window" --runs 3 10000000 2>/dev/null
echo "== the same with a million devices (a network-wide feed)"
"$bin/bench_big_window" --devices 1000000 --runs 3 10000000 2>/dev/null

echo "== link statistics, per frame (on their worker) and heap per device"
"$bin/bench_statistics" 2>/dev/null | grep -E '^Statistics'

echo "== payload codecs, per frame"
"$bin/bench_codecs" 2>/dev/null | grep -E '^(CayenneLpp|VendorScript)'

# Each end-to-end run: a broker with its default limits, a C publisher as fast as the socket
# takes, and two receivers side by side: a bare libmosquitto counter and Ambrel.
echo "== end to end, Ambrel's intake alone"
"$bin/bench_end_to_end" --runs 3 1000000
for count in 200000 1000000; do
  echo "== end to end, the real window (offscreen), $count uplinks"
  "$bin/bench_end_to_end" --window --runs 5 "$count"
  echo "== end to end, the real window on Xvfb with the accessibility bridge on, $count uplinks"
  "$bin/bench_end_to_end" --window --a11y --runs 5 "$count"
done
echo "== end to end, the real window on Xvfb (xcb)"
"$bin/bench_end_to_end" --window --xcb --runs 3 1000000
echo "== end to end, the real window recording every message to a capture file"
"$bin/bench_end_to_end" --window --record --runs 3 1000000
echo "== end to end, the real window decoding every payload with a CayenneLPP codec"
"$bin/bench_end_to_end" --window --codec --runs 3 1000000
echo "== end to end, the real window, a busy loop per core beside"
"$bin/bench_end_to_end" --window --hog --runs 3 1000000
echo "== the window at 20,000 uplinks per second (following the newest row)"
"$bin/bench_end_to_end" --window --rate 20000 --runs 3 200000
echo "== the same with the link statistics window open"
"$bin/bench_end_to_end" --window-stats --rate 20000 --runs 3 200000
echo "== the real window with a plan of every expectation, and without, in turn"
for series in 1 2; do
  "$bin/bench_end_to_end" --window --plan --devices 1000 --runs 3 200000
  "$bin/bench_end_to_end" --window --devices 1000 --runs 3 200000
done
echo "== opening ten million lines without and with a plan running"
"$bin/bench_big_window" --runs 3 10000000 2>/dev/null
"$bin/bench_big_window" --plan --runs 3 10000000 2>/dev/null
echo "== the real window, every uplink from a new device, without and with a plan"
"$bin/bench_end_to_end" --window --new-devices --runs 3 200000
"$bin/bench_end_to_end" --window --plan --new-devices --runs 3 200000
echo "== a plan's judge, every frame from a new device, then frames of 500 devices in turn"
for run in 1 2 3; do "$bin/bench_plan_devices" 200000; done
for run in 1 2 3; do "$bin/bench_plan_devices" 1000000 500; done
echo "== ambrel-check on a capture (against cat), 1,000,000 and 10,000,000 lines"
"$bin/bench_check" --runs 5 1000000 2>/dev/null
"$bin/bench_check" --runs 3 10000000 2>/dev/null
echo "== end to end, ambrel-check judging a plan live beside the counter"
"$bin/bench_end_to_end" --check --runs 5 1000000
