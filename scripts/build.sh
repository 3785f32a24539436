#!/usr/bin/env bash
# Configures and builds one flavour of Ambrel into build/<flavour>.
#   scripts/build.sh release     the program, its tests and benchmarks (-Werror)
#   scripts/build.sh asan        everything and its tests with ASan + UBSan
#   scripts/build.sh tsan        everything and its tests with TSan
#   scripts/build.sh fuzz        libFuzzer targets (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
dir=build/$flavour
common=(-G Ninja -DAMBREL_WERROR=ON)
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DAMBREL_SANITIZE=ON -DAMBREL_BENCH=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_TSAN=ON -DAMBREL_BENCH=OFF) ;;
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
