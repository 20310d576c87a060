#!/usr/bin/env bash
# One part of the live panel page's tests, as ctest runs it:
#   run.sh npm    install playwright-core from package-lock.json (npm ci)
#   run.sh api    the HTTP API's refusals (node only)
#   run.sh faults a gauge that faults on the panel (its page part in Chromium)
#   run.sh page   the page in headless Chromium
#   run.sh layout the page of serve --panel in headless Chromium
#   run.sh fit    the page's zoom and controls at three window sizes
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

case "${1:-}" in
npm)
    # Already installed at the locked version: nothing to fetch.
    if ! npm ls --depth=0 >/dev/null 2>&1; then
        npm ci --no-audit --no-fund --loglevel=error
    fi
    ;;
api)
    exec node --test api.test.mjs
    ;;
faults)
    exec node --test faults.test.mjs
    ;;
page)
    if [ ! -x /usr/bin/chromium ]; then
        echo "skipped: /usr/bin/chromium is missing (scripts/setup.sh installs Debian's chromium)"
        exit 77
    fi
    exec node --test panel.test.mjs
    ;;
layout)
    if [ ! -x /usr/bin/chromium ]; then
        echo "skipped: /usr/bin/chromium is missing (scripts/setup.sh installs Debian's chromium)"
        exit 77
    fi
    exec node --test layout.test.mjs
    ;;
fit)
    if [ ! -x /usr/bin/chromium ]; then
        echo "skipped: /usr/bin/chromium is missing (scripts/setup.sh installs Debian's chromium)"
        exit 77
    fi
    exec node --test fit.test.mjs
    ;;
*)
    echo "usage: run.sh npm|api|faults|page|layout|fit" >&2
    exit 2
    ;;
esac
