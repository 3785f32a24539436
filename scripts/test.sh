#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's full suite, the
# full suite again under ASan + UBSan (the MQTT client and the window included), the intake's
# thread hand-off under TSan, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/build.sh release
scripts/run-tests.sh build/release

scripts/build.sh asan
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" scripts/run-tests.sh build/asan

scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -j 2 -R 'intake|filter'

scripts/build.sh fuzz
scripts/fuzz.sh build/fuzz 60
