#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's full suite, the
# same suite under ASan + UBSan and under TSan (the MQTT client, the intake's hand-off and the
# window included), the demo as a user who is not root, a short fuzzing run, and the Debian
# package's checks. Prints the time each step took at its end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

steps=()
started=$SECONDS
report() {
  local status=$?
  echo
  echo "== time per step"
  printf '%s\n' "${steps[@]}"
  printf '%-44s %5d s\n' "in all" $((SECONDS - started))
  ((status == 0)) || echo "failed with status $status"
}
trap report EXIT

# step NAME COMMAND...: runs the command and notes how long it took.
step() {
  local name=$1 begin=$SECONDS
  shift
  echo "== $name"
  "$@"
  steps+=("$(printf '%-44s %5d s' "$name" $((SECONDS - begin)))")
}

step "install the Debian packages" scripts/install-deps.sh

step "build release" scripts/build.sh release
step "tests (release)" scripts/run-tests.sh build/release
step "demo as a user who is not root" scripts/demo-test.sh

step "build ASan + UBSan, with the fuzz targets" scripts/build.sh asan
step "tests (ASan + UBSan)" env LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  scripts/run-tests.sh build/asan
step "fuzz, five targets for 60 s" scripts/fuzz.sh build/asan 60

step "build TSan" scripts/build.sh tsan
step "tests (TSan)" env TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  scripts/run-tests.sh build/tsan


step "Debian package" scripts/package-test.sh
