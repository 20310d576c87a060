#!/usr/bin/env bash
# The robustness half of the test command (scripts/test.sh runs it beside
# the ordinary build's tests):
#
#   1. everything built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/) and the whole ctest suite run on that build;
#   2. the libFuzzer targets built with clang (build-fuzz/) and each run
#      briefly over its seed and kept corpus (WEXA_FUZZ_SECONDS, default 20).
#
#   bash scripts/hardening.sh [build|build-sanitizers|test-sanitizers|build-fuzz|fuzz]...
#
# With no argument it does all five in that order.  Both builds take the
# modules' cross build, the test fixtures and dist/ from the ordinary build
# (build/, which `build` makes as scripts/test.sh does), as none of them
# depends on the native compiler or its sanitizers.
#
# Long fuzzing runs are by hand; fuzz/README.md says how.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/parts.sh
jobs="$(nproc)"
# the suites' parallelism (scripts/test.sh gives the fuzz targets a few
# processors beside the sanitizer suite)
test_jobs="${WEXA_TEST_JOBS:-$jobs}"
here="$PWD"
# New build folders use Ninja; one made before keeps its generator.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

build_ordinary() {
    bash scripts/setup.sh &&
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build build -j"$jobs"
}

configure() {  # FOLDER OPTIONS...
    local folder=$1
    shift
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXA_CROSS_FROM="$here/build" "$@" >/dev/null
}

build_sanitizers() {
    configure build-asan -DWEXA_SANITIZE=ON && cmake --build build-asan -j"$jobs"
}

test_sanitizers() {
    ctest --test-dir build-asan --output-on-failure -j"$test_jobs"
}

build_fuzz() {
    configure build-fuzz -DWEXA_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DWEXA_FUZZ_SECONDS="${WEXA_FUZZ_SECONDS:-20}" &&
        cmake --build build-fuzz -j"$jobs" --target fuzz_targets
}

fuzz() {
    ctest --test-dir build-fuzz --output-on-failure -j"$test_jobs" -R '^fuzz\.'
}

[ $# -gt 0 ] || set -- build build-sanitizers test-sanitizers build-fuzz fuzz
for step in "$@"; do
    case "$step" in
    build) part "build/: configure and build" build_ordinary ;;
    build-sanitizers) part "build-asan/: configure and build" build_sanitizers ;;
    test-sanitizers) part "build-asan/: ctest" test_sanitizers ;;
    build-fuzz) part "build-fuzz/: configure and build" build_fuzz ;;
    fuzz) part "build-fuzz/: each fuzz target on its corpus" fuzz ;;
    *) echo "hardening: unknown step $step (build, build-sanitizers, test-sanitizers, build-fuzz or fuzz)" >&2; exit 2 ;;
    esac || { status=$?; parts_report; exit "$status"; }
done
parts_report
