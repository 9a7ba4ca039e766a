#!/usr/bin/env bash
# Renders the pages of pages/ with headless Chromium into screenshots/ at
# device scale 1 and 2, and writes each page's text in document order (the
# order a reader takes it) beside them. Run by hand when a page changes; the
# results are kept in the repository so that the benchmark needs no browser.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$HERE/screenshots"
mkdir -p "$OUT"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
for page in "$HERE"/pages/*.html; do
  name="$(basename "$page" .html)"
  for scale in 1 2; do
    chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$profile" \
      --window-size=1280,800 --force-device-scale-factor="$scale" \
      --screenshot="$OUT/$name@${scale}x.png" "file://$page" >/dev/null 2>&1
  done
  python3 "$HERE/page_text.py" "$page" > "$OUT/$name.txt"
done
ls -l "$OUT"
