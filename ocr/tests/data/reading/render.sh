#!/usr/bin/env bash
# Renders the reading-order fixtures with headless Chromium (run by hand when a
# page changes; the PNGs are kept so that the tests need no browser).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
shot() {
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$profile" \
    --window-size="$2" --screenshot="$HERE/$1.png" "file://$HERE/$1.html" >/dev/null 2>&1
}
shot navbar 900,56
shot two-column 900,330
shot table 560,230
ls -l "$HERE"/*.png
