#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's full suite, the
# same suite under ASan + UBSan and under TSan (the MQTT client, the intake's hand-off and the
# window included), the demo as a user who is not root, a short fuzzing run, and the Debian
# package's checks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/build.sh release
scripts/run-tests.sh build/release
scripts/demo-test.sh

scripts/build.sh asan
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" scripts/run-tests.sh build/asan

scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" scripts/run-tests.sh build/tsan

scripts/build.sh fuzz
scripts/fuzz.sh build/fuzz 40

scripts/package-test.sh
