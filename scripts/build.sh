#!/usr/bin/env bash
# Configures and builds one flavour of Ambrel into build/<flavour>.
#   scripts/build.sh release     the program, its tests and benchmarks (-Werror)
#   scripts/build.sh asan        the program and its tests with ASan + UBSan (no benchmarks)
#   scripts/build.sh tsan        the program and its tests with TSan (no benchmarks)
#   scripts/build.sh fuzz        libFuzzer targets (clang)
# Sanitizer builds are optimised a little and carry line tables only: enough for a report's
# stack, and the build takes half the time of a full debug one.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
dir=build/$flavour
common=(-G Ninja -DAMBREL_WERROR=ON)
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Sanitize -DAMBREL_SANITIZE=ON -DAMBREL_BENCH=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Sanitize -DAMBREL_TSAN=ON -DAMBREL_BENCH=OFF) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_CORE_ONLY=ON -DAMBREL_FUZZ=ON
                 -DCMAKE_CXX_COMPILER=clang++ -DAMBREL_BENCH=OFF) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

# A build folder made for a checkout at another path (a copied or moved checkout) cannot be
# reused: CMake refuses it. Start it afresh.
cache=$dir/CMakeCache.txt
if [[ -f "$cache" ]] &&
  [[ "$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")" != "$PWD" ]]; then
  echo "$dir was made for a checkout elsewhere: building it afresh."
  rm -rf "$dir"
fi
cmake -S . -B "$dir" "${common[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
