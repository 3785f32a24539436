#!/usr/bin/env bash
# Runs the suites of built flavours again and again with two busy loops beside them, as a busy
# CI machine would, and keeps the log of every run that failed. Not part of scripts/test.sh.
#   scripts/stress-tests.sh [runs] [build dir ...]     (20 runs of build/release, build/asan and
#                                                       build/tsan, those that are built)
# Prints one line per run and suite; exits 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift || true
dirs=("$@")
if ((${#dirs[@]} == 0)); then
  for dir in build/release build/asan build/tsan; do
    [[ -f $dir/CTestTestfile.cmake ]] && dirs+=("$dir")
  done
fi
((${#dirs[@]})) || { echo "nothing is built: run scripts/build.sh first" >&2; exit 2; }

logs=$(mktemp -d /tmp/ambrel-stress.XXXXXX)
busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_busy EXIT
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done

failed=0
for run in $(seq "$runs"); do
  for dir in "${dirs[@]}"; do
    flavour=$(basename "$dir")
    log=$logs/$run-$flavour.log
    begin=$SECONDS
    case "$flavour" in
      asan) env LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" scripts/run-tests.sh "$dir" ;;
      tsan) env TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
              scripts/run-tests.sh "$dir" ;;
      *) scripts/run-tests.sh "$dir" ;;
    esac >"$log" 2>&1 && status=passed || status=FAILED
    if [[ $status == passed ]]; then
      rm -f "$log"
    else
      failed=1
      status="FAILED: $(grep -E '^\s+[0-9]+ - ' "$log" | awk '{print $3}' | tr '\n' ' ')(log: $log)"
    fi
    printf 'run %2d %-8s %4d s  %s\n' "$run" "$flavour" $((SECONDS - begin)) "$status"
  done
done
exit $failed
