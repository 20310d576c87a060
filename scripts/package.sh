#!/usr/bin/env bash
# Packaging, from the modules and gaugecheck.exe already built into DIST
# (default dist/):
#   DIST/panel/       the sample panel (panel.cfg and its background)
#   DIST/previews/    every gauge in its key states and an animation of it
#                     (previews/*.txt), the sample panel by day and at night
#                     as drawn by `gaugebench panel`, and the contact sheet
#                     of them all
#   DIST/Wexa_Gauges-<version>.zip   the add-on archive (packaging/)
# The version is the one in VERSION. GAUGEBENCH names the bench (default
# build/bench/gaugebench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "${1:-$root/dist}")
bench=${GAUGEBENCH:-$root/build/bench/gaugebench}
version=$(tr -d '[:space:]' < "$root/VERSION")

# Every archive entry gets the time of the last commit, so a rebuild of the
# same sources gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH

rm -rf "$dist/panel" "$dist/previews" "$dist"/Wexa_Gauges-*.zip
mkdir -p "$dist/panel" "$dist/previews"
# -P: a link stays a link, so that make_package refuses it rather than
# packing whatever it points at.
cp -P "$root"/resources/panel/* "$dist/panel/"

echo "== sample panel: $dist/panel drawn by the bench (previews/panel/sample_panel.txt)"
"$bench" panel "$dist/panel" --gauges "$dist" --png "$dist/previews/panel.png" \
    "$root/previews/panel/sample_panel.txt"
# The same moment at night: the panel's own script with the panel lighting on.
{ cat "$root/previews/panel/sample_panel.txt"; echo "light on"; } |
    "$bench" panel "$dist/panel" --gauges "$dist" --png "$dist/previews/panel-night.png" -

echo "== previews: every gauge in its key states, drawn by the bench (previews/*.txt)"
"$bench" previews "$root/previews" "$dist" "$dist/previews" \
    --add "$dist/previews/panel.png" "Sample panel | Panel/panel.cfg and its background, drawn by gaugebench panel" \
    --add "$dist/previews/panel-night.png" "Sample panel at night | the same, panel lighting on"

echo "== package"
/usr/bin/python3 "$root/packaging/make_package.py" "$dist" "$version" "$root/packaging/readme.txt.in" \
    "$root/LICENSE"
