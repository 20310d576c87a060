#!/usr/bin/env bash
# The main job: set up the machine, build the modules (every gauge of
# facts/gauges.ini) into dist/ and the gauge bench, show each module loaded
# and driven in the bench, then package (scripts/package.sh): the sample
# panel in dist/panel/, every gauge in its key states and the sample panel
# drawn by the bench (dist/previews/, with a contact sheet), and the add-on
# archive dist/Wexa_Gauges-<version>.zip.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# New build folders use Ninja (as scripts/test.sh does); one made before
# keeps its generator.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}"

bench=build/bench/gaugebench
# The gauges of the table, in its order, from its reader.
gauges=$(python3 facts/gauge_table.py --modules)
for gauge in $gauges; do
    echo
    echo "== $gauge: dist/$gauge.gau"
    "$bench" info "dist/$gauge.gau"
    echo "-- driven by examples/$gauge.txt:"
    "$bench" run "dist/$gauge.gau" "examples/$gauge.txt"
done

echo
bash scripts/package.sh dist

here=$(pwd)
echo
echo "Modules:        $here/dist/*.gau"
echo "Previews:       $here/dist/previews/*.png (and each script's trace, *.trace.jsonl)"
echo "Contact sheet:  $here/dist/previews/contact-sheet.png"
echo "Sample panel:   $here/dist/panel/ (panel.cfg in panel units, Wexa_Panel.bmp), drawn in dist/previews/panel.png"
echo "Second host:    $here/dist/gaugecheck.exe (in the package as Tools/gaugecheck.exe)"
echo "Package:        $here/dist/Wexa_Gauges-$(tr -d '[:space:]' < VERSION).zip"
echo "Profiles:       $bench stats dist/MODULE.gau [SCRIPT]"
echo "Figures:        build/bench/gaugebench_benchmark dist"
