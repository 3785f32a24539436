#!/usr/bin/env bash
# Configures and builds one flavour of Ambrel into build/<flavour>: everything, or the targets
# named after the flavour.
#   scripts/build.sh release     the program, its tests and benchmarks (-Werror)
#   scripts/build.sh asan        the program, its tests and the libFuzzer targets with ASan +
#                                UBSan (clang, no benchmarks)
#   scripts/build.sh tsan        the program and its tests with TSan (clang, no benchmarks)
# Every flavour is a unity build (a library's files compiled a few at a time, so Qt's headers
# are read once per batch rather than once per file) with line tables only for debug
# information: enough for a stack or a profile, and a third of the compile time of full debug
# information. Sanitizer builds are optimised a little (-O1) and made by clang, which compiles
# them in three quarters of GCC's time and adds its own warnings to GCC's.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
shift || true
targets=("$@")
dir=build/$flavour
common=(-G Ninja -DAMBREL_WERROR=ON -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1")
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG") ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Sanitize -DAMBREL_SANITIZE=ON -DAMBREL_FUZZ=ON
                 -DAMBREL_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Sanitize -DAMBREL_TSAN=ON -DAMBREL_BENCH=OFF
                 -DCMAKE_CXX_COMPILER=clang++) ;;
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
# Nor can one made by another compiler.
compiler=c++
[[ " ${args[*]} " == *" -DCMAKE_CXX_COMPILER=clang++ "* ]] && compiler=clang++
if [[ -f "$cache" ]] &&
  [[ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")" != *"/$compiler" ]]; then
  echo "$dir was made by another compiler: building it afresh."
  rm -rf "$dir"
fi
cmake -S . -B "$dir" "${common[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
