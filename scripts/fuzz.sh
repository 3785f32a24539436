#!/usr/bin/env bash
# Fuzzes, all at once for a bounded time: uplink decoding and re-indenting, the network
# servers' uplink events (ChirpStack, The Things Stack), the CayenneLPP decoder, and the reading
# of capture lines. libFuzzer runs on one core a target; on two cores five targets share them,
# each getting about two fifths of the time given. Each prints its final figures once done.
#   scripts/fuzz.sh [build dir] [seconds]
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
status=0
pids=()
for target in fuzz_uplink:fuzz/corpus fuzz_cayenne_lpp:fuzz/corpus-lpp \
  fuzz_capture_lines:fuzz/corpus-capture fuzz_chirpstack_uplink:fuzz/corpus-chirpstack \
  fuzz_tts_uplink:fuzz/corpus-tts; do
  run "${target%%:*}" "${target#*:}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for target in fuzz_uplink fuzz_cayenne_lpp fuzz_capture_lines fuzz_chirpstack_uplink \
  fuzz_tts_uplink; do
  report "$target"
done
exit "$status"
