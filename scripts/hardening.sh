#!/usr/bin/env bash
# The robustness half of the test command (scripts/test.sh runs it after the
# ordinary build and tests):
#
#   1. everything built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/) and the whole ctest suite run on that build;
#   2. the libFuzzer targets built with clang (build-fuzz/) and each run
#      briefly over its seed and kept corpus (WEXA_FUZZ_SECONDS, default 20).
#
# Long fuzzing runs are by hand; fuzz/README.md says how.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXA_SANITIZE=ON \
      -DWEXA_DIST_DIR="$PWD/build-asan/dist" >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXA_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DWEXA_DIST_DIR="$PWD/build-fuzz/dist" -DWEXA_FUZZ_SECONDS="${WEXA_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -R '^fuzz\.'
