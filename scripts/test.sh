#!/usr/bin/env bash
# Builds everything and runs every test: the ordinary build's suite
# (build/), then the same suite built with the sanitizers and each fuzz
# target on its corpus (scripts/hardening.sh).  The sanitizer and fuzz
# builds run on idle cycles beside the ordinary suite; then the sanitizer
# suite runs, with the fuzz targets a few at a time beside it where there
# are four processors or more (after it elsewhere).  The last lines say how
# long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/parts.sh
jobs="$(nproc)"
# New build folders use Ninja; one made before keeps its generator.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

build_ordinary() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j"$jobs"
}

stop() {
    parts_report
    exit 1
}

part "setup" bash scripts/setup.sh || stop
part "build/: configure and build" build_ordinary || stop
# No timing depends on a build: these take only what the tests leave idle.
part_start "build-asan/ (background)" nice -n 19 bash scripts/hardening.sh build-sanitizers
part_start "build-fuzz/ (background)" nice -n 19 bash scripts/hardening.sh build-fuzz

failed=0
part "build/: ctest" ctest --test-dir build --output-on-failure -j"$jobs" || failed=1
# From here each build is what the next suite waits for.
part_unnice "build-asan/ (background)" "build-fuzz/ (background)"
asan_built=0
part_wait "build-asan/ (background)" && asan_built=1 || failed=1
fuzz_built=0
part_wait "build-fuzz/ (background)" && fuzz_built=1 || failed=1
# Where there are processors enough, the fuzz targets run a few at a time
# beside the sanitizer suite, each still with a processor of its own for
# its whole time: the suite's last tests leave processors idle otherwise.
fuzz_jobs=$((jobs / 4))
fuzz_beside=0
if [ "$fuzz_built" = 1 ] && [ "$asan_built" = 1 ] && [ "$fuzz_jobs" -gt 0 ]; then
    part_start "build-fuzz/: fuzz targets beside build-asan/" \
        env WEXA_TEST_JOBS="$fuzz_jobs" bash scripts/hardening.sh fuzz
    fuzz_beside=1
fi
if [ "$asan_built" = 1 ]; then
    WEXA_TEST_JOBS=$((jobs - fuzz_beside * fuzz_jobs)) bash scripts/hardening.sh test-sanitizers || failed=1
fi
if [ "$fuzz_beside" = 1 ]; then
    part_wait "build-fuzz/: fuzz targets beside build-asan/" || failed=1
elif [ "$fuzz_built" = 1 ]; then
    bash scripts/hardening.sh fuzz || failed=1
fi

# The second host (gaugecheck.exe under Wine) ran natively, or in the
# emulated i386 PC, or, where neither can run, its tests were skipped: a
# green run without it must not pass for one with it.
echo
way=build/second-host/way.txt
if [ ! -f "$way" ]; then
    echo "test: the second host, gaugecheck.exe under Wine, was NOT run (no $way)."
elif [ "$(head -n1 "$way")" = none ]; then
    echo "test: $(sed -n 2p "$way")"
    echo "test: the second host, gaugecheck.exe under Wine, was NOT run: its tests (ctest -R wine) were skipped."
else
    echo "test: the second host, gaugecheck.exe under Wine, ran $(sed -n 2p "$way")."
fi
parts_report
[ "$failed" -eq 0 ] || { echo "test: FAILED (see the parts above)"; exit 1; }
