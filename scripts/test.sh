#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/hardening.sh

# The second host (gaugecheck.exe under Wine) runs only where this machine
# runs 32-bit x86 code natively; its tests are skipped elsewhere, and a green
# run without it must not pass for one with it.
if ! verdict=$(build/tests/wine/ia32_probe); then
    echo
    echo "test: $verdict"
    echo "test: the second host, gaugecheck.exe under Wine, was NOT run: its tests (ctest -R wine) were skipped."
fi
