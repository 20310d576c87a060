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
#
# Packaging replaces DIST/panel/, DIST/previews/ and the archive, so before
# it removes anything it refuses a DIST that is the checkout or lies inside
# its sources, and a DIST whose panel/ or previews/ holds a file that an
# earlier run did not make (each run lists what it made in
# DIST/.package-made; the checkout's own dist/ is trusted until it has that
# list). It refuses names that Windows cannot give a file
# (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) and names that
# differ only in letter case, which Windows takes for one file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "${1:-$root/dist}")
bench=${GAUGEBENCH:-$root/build/bench/gaugebench}
version=$(tr -d '[:space:]' < "$root/VERSION")
made_list="$dist/.package-made"

refuse() {
    echo "package.sh: $*" >&2
    exit 1
}

# The sources: what git tracks, or without git every folder of the checkout
# but dist/ and build*/.
if [ "$dist" = "$root" ]; then
    refuse "DIST $dist is the checkout itself; packaging replaces DIST/panel and DIST/previews, so DIST must be a folder of its own (dist/ by default)"
fi
case "$dist/" in
"$root"/*)
    top=${dist#"$root"/}
    top=${top%%/*}
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        tracked=$(git -C "$root" ls-files -- "$top" | head -n 1)
    else
        case "$top" in dist | build*) tracked= ;; *) tracked=$top ;; esac
    fi
    if [ -n "$tracked" ]; then
        refuse "DIST $dist lies inside the sources ($top/ is part of the checkout); packaging replaces DIST/panel and DIST/previews, so DIST must be a folder of its own (dist/ by default)"
    fi
    ;;
esac

# What an earlier run made may be replaced; anything else stays. The
# checkout's own dist/ from before runs kept that list is the build's.
trusted=
if [ ! -e "$made_list" ] && [ "$dist" = "$root/dist" ]; then trusted=yes; fi
while IFS= read -r -d '' found; do
    relative=${found#"$dist"/}
    if [ -z "$trusted" ] && ! { [ -f "$made_list" ] && grep -qxF -- "$relative" "$made_list"; }; then
        refuse "$found was not made by package.sh (it is not listed in $made_list); packaging replaces DIST/panel, DIST/previews and the archive, so move it away or name another DIST"
    fi
done < <(find "$dist/panel" "$dist/previews" -mindepth 1 ! -type d -print0 2>/dev/null || true
         find "$dist" -maxdepth 1 -name 'Wexa_Gauges-*.zip' -print0)

# Names Windows cannot give a file, or takes for one file: the base name
# before the first dot, and the whole name, without regard to case.
check_windows_names() {
    local folder=$1 pattern=$2 path name base
    declare -A seen=()
    for path in "$folder"/$pattern; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        name=${path##*/}
        base=${name%%.*}
        case "${base^^}" in
        CON | PRN | AUX | NUL | COM[1-9] | LPT[1-9])
            refuse "$path: $base is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension), so no file can have that name"
            ;;
        esac
        if [ -n "${seen[${name,,}]:-}" ]; then
            refuse "$path and ${seen[${name,,}]} differ only in letter case, which Windows takes for one file"
        fi
        seen[${name,,}]=$path
    done
}
check_windows_names "$dist" '*.gau'
check_windows_names "$root/resources/panel" '*'

# Every archive entry gets the time of the last commit, so a rebuild of the
# same sources gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH

rm -rf "$dist/panel" "$dist/previews" "$dist"/Wexa_Gauges-*.zip
# Whatever this run leaves in them, finished or not, is its own.
record_made() {
    (cd "$dist" && { find panel previews -mindepth 1 ! -type d 2>/dev/null || true; } &&
        find . -maxdepth 1 -name 'Wexa_Gauges-*.zip' | cut -c3-) | LC_ALL=C sort > "$made_list" || true
}
trap record_made EXIT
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

check_windows_names "$dist/previews" '*'

echo "== package"
/usr/bin/python3 "$root/packaging/make_package.py" "$dist" "$version" "$root/packaging/readme.txt.in" \
    "$root/LICENSE"
