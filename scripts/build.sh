#!/usr/bin/env bash
# The main job: set up the machine, build the four modules into dist/ and the
# gauge bench, then show each module loaded and driven in the bench.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

bench=build/bench/gaugebench
for gauge in Wexa_Warn_Fuel_Press Wexa_Warn_Oil Wexa_Prop_Control Wexa_Switch_Boost_Pump; do
    echo
    echo "== $gauge: dist/$gauge.gau"
    "$bench" info "dist/$gauge.gau"
    echo "-- driven by examples/$gauge.txt:"
    "$bench" run "dist/$gauge.gau" "examples/$gauge.txt"
done
echo
echo "Modules: $(pwd)/dist/"
