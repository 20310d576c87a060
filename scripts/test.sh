#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/hardening.sh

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
