#!/usr/bin/env bash
# The main job: set up the machine, build the four modules into dist/ and the
# gauge bench, show each module loaded and driven in the bench, then draw
# every gauge in its key states (dist/previews/, with a contact sheet) and
# write a panel.cfg snippet naming the four gauges.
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
echo "== previews: every gauge in its key states, drawn by the bench (previews/*.txt)"
rm -rf dist/previews
"$bench" previews previews dist dist/previews

# The lines an aircraft's panel.cfg needs, in its [Window] section: each
# gauge as module!gauge, then x, y and width on the panel.
{
    echo "// Wexa gauge pack: the four gauges as a panel names them (module!gauge, x, y, width)."
    echo "// Put the .gau files in the simulator's Gauges folder (the switch also needs FSSound.dll)."
    echo "[Window00]"
    echo "gauge00=Wexa_Warn_Fuel_Press!Wexa_Warn_Fuel_Press, 10, 10, 20"
    echo "gauge01=Wexa_Warn_Oil!Wexa_Warn_Oil, 40, 10, 20"
    echo "gauge02=Wexa_Prop_Control!Wexa_Prop_Control, 70, 10, 80"
    echo "gauge03=Wexa_Switch_Boost_Pump!Wexa_Switch_Boost_Pump, 160, 10, 30"
} > dist/panel.cfg

here=$(pwd)
echo
echo "Modules:        $here/dist/*.gau"
echo "Previews:       $here/dist/previews/*.png (and each script's trace, *.trace.jsonl)"
echo "Contact sheet:  $here/dist/previews/contact-sheet.png"
echo "Panel snippet:  $here/dist/panel.cfg"
echo "Profiles:       $bench stats dist/MODULE.gau [SCRIPT]"
echo "Figures:        build/bench/gaugebench_benchmark dist"
