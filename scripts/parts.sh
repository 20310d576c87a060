# Timed parts of a long command, for scripts/test.sh and scripts/hardening.sh
# (sourced).  A part is a command run under a name, in the foreground or in
# the background beside the others; the script that began the timing ends
# with a table of every part: when it started, how long it took, whether it
# passed.  A script run by one that times its parts (hardening.sh under
# test.sh) adds its own parts to the same table.
#
#   part NAME COMMAND...        runs COMMAND now; returns its status
#   part_start NAME COMMAND...  runs COMMAND in the background, its output
#                               kept until part_wait shows it
#   part_wait NAME...           waits for those parts and shows each one's
#                               output; returns 1 if any failed
#   parts_report                prints the table (where the timing began)
#
# Work no timing depends on (a build) can run on idle cycles only:
# part_start NAME nice -n 19 COMMAND..., and part_unnice NAME gives it the
# normal priority back once nothing runs beside it that it could slow down
# (where this user may raise a priority again, as root may).

if [ -z "${PARTS_DIR:-}" ]; then
    PARTS_DIR=$(mktemp -d)
    PARTS_T0=$(date +%s.%N)
    export PARTS_DIR PARTS_T0
    PARTS_OWNER=$$
    trap 'rm -rf "$PARTS_DIR"' EXIT
    # Background parts are process groups of their own: an interrupt ends
    # them too.
    trap 'for f in "$PARTS_DIR"/*.pid; do [ -e "$f" ] && kill -TERM -- "-$(cat "$f")" 2>/dev/null; done; exit 130' INT TERM
fi

parts_now() { date +%s.%N; }

# "1:05": the minutes and seconds from time A to time B
parts_span() { awk -v a="$1" -v b="$2" 'BEGIN { s = int(b - a + 0.5); printf "%d:%02d", s / 60, s % 60 }'; }

part() {
    local name=$1 start status=0
    shift
    start=$(parts_now)
    PARTS_WITHIN="$name" "$@" || status=$?
    # A part whose command timed parts of its own (a script that sources this
    # file) is shown as those parts.
    if ! cut -f5 "$PARTS_DIR/times" 2>/dev/null | grep -qxF "$name"; then
        printf '%s\t%s\t%s\t%s\t%s\n' "$start" "$(parts_now)" "$status" "$name" "${PARTS_WITHIN:-}" >> "$PARTS_DIR/times"
    fi
    return "$status"
}

parts_file() { printf '%s' "$1" | tr -c 'A-Za-z0-9._-' '_'; }

part_start() {
    local name=$1 file
    shift
    file=$(parts_file "$name")
    setsid bash -c 'source "$1"; shift; part "$@"' parts "${BASH_SOURCE[0]}" "$name" "$@" \
        > "$PARTS_DIR/$file.log" 2>&1 < /dev/null &
    echo "$!" > "$PARTS_DIR/$file.pid"
    echo "== $name: started in the background"
}

part_unnice() {
    local name pid
    for name in "$@"; do
        pid=$(cat "$PARTS_DIR/$(parts_file "$name").pid" 2>/dev/null) || continue
        renice -n 0 -g "$pid" >/dev/null 2>&1 || true
    done
}

part_wait() {
    local name file status failed=0
    for name in "$@"; do
        file=$(parts_file "$name")
        status=0
        wait "$(cat "$PARTS_DIR/$file.pid")" || status=$?
        rm -f "$PARTS_DIR/$file.pid"
        echo
        echo "== $name: $([ "$status" -eq 0 ] && echo passed || echo "FAILED (exit $status)")"
        cat "$PARTS_DIR/$file.log"
        [ "$status" -eq 0 ] || failed=1
    done
    return "$failed"
}

parts_report() {
    [ "${PARTS_OWNER:-}" = "$$" ] || return 0
    local end=$(parts_now) start stop status name
    echo
    echo "Parts of this run (minutes:seconds from its start; background parts overlap the others):"
    printf '  %-48s %6s %6s  %s\n' "part" "from" "took" "result"
    sort -n "$PARTS_DIR/times" | while IFS=$'\t' read -r start stop status name _; do
        printf '  %-48s %6s %6s  %s\n' "$name" "$(parts_span "$PARTS_T0" "$start")" "$(parts_span "$start" "$stop")" \
            "$([ "$status" -eq 0 ] && echo passed || echo "FAILED (exit $status)")"
    done
    printf '  %-48s %6s %6s\n' "the whole command" "" "$(parts_span "$PARTS_T0" "$end")"
}
