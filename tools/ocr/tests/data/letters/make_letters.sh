#!/usr/bin/env bash
# Remakes the crops of this folder from letters.html (Chromium, scale 1 and
# 2): each line cut a pixel or two around its ink; lines with descenders cut
# through them at the crop's lower edge; and lines with half of the next or
# the previous line at an edge. Writes cases.txt: a crop's name, a tab and its
# exact text; and the whole page. Run by hand when letters.html changes; the results are kept.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
texts=("MOST POPULAR" "Export as CSV" "Jun 14, 2025" "Starter €9 per month" "Team €24 per month"
  "Price £12 or ¥980" "Total \$49.99" "Home · Docs · Blog" "• Weekly digest" "Continue →"
  "Use sign-in badge" "Ask the manager" "yearly billing" "Bytes per Quarter" "SAVE 20% TODAY" "Jump to page 5"
  "MOST POPULAR" "Download CSV")
# Lines whose descenders a cut at the baseline leaves half.
descenders=(3 11 12 13 14 16)
: > "$HERE/cases.txt"
box() { # scale line -> x y w h of the line's ink
  local s=$1 i=$2 top=$((10 + 30 * ($2 - 1)))
  convert "$work/page$s.png" -crop "$((400 * s))x$((24 * s))+0+$(((top - 2) * s))" +repage -format '%@' info: |
    { IFS='x+' read -r w h x y; echo "$x $((y + (top - 2) * s)) $w $h"; }
}
cut() { # scale name x y w h text
  convert "$work/page$1.png" -crop "$5x$6+$3+$4" +repage -strip "$HERE/$2@$1x.png"
  printf '%s\t%s\n' "$2@$1x" "$7" >> "$HERE/cases.txt"
}
for s in 1 2; do
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size=400,550 --force-device-scale-factor="$s" --screenshot="$work/page$s.png" \
    "file://$HERE/letters.html" >/dev/null 2>&1
  for i in "${!texts[@]}"; do
    n=$((i + 1))
    read -r x y w h <<< "$(box "$s" "$n")"
    cut "$s" "line$n" $((x - 2 * s)) $((y - s)) $((w + 4 * s)) $((h + 2 * s)) "${texts[$i]}"
  done
  for n in "${descenders[@]}"; do
    read -r x y w h <<< "$(box "$s" "$n")"
    # The ink's box runs down to the descenders, a fifth of its height: one
    # cut leaves about half of them, one a row or two below the baseline.
    cut "$s" "half$n" $((x - 2 * s)) $((y - s)) $((w + 4 * s)) $((h - h / 8 + s)) "${texts[$((n - 1))]}"
    cut "$s" "cut$n" $((x - 2 * s)) $((y - s)) $((w + 4 * s)) $((h - h / 5 + 2 * s)) "${texts[$((n - 1))]}"
  done
  # The whole page, its lines top to bottom.
  cp "$work/page$s.png" "$HERE/page@${s}x.png"
  (IFS='|'; printf 'page@%sx\t%s\n' "$s" "$(printf '%s|' "${texts[@]}" | sed 's/|$//; s/|/ | /g')") >> "$HERE/cases.txt"
  for n in 2 7 12; do
    read -r x y w h <<< "$(box "$s" "$n")"
    read -r _ ny _ nh <<< "$(box "$s" $((n + 1)))"
    read -r _ py _ ph <<< "$(box "$s" $((n - 1)))"
    # Half of the next line's ink below, then half of the previous one's above.
    cut "$s" "below$n" $((x - 2 * s)) $((y - 2 * s)) $((w + 4 * s)) $((ny + nh / 2 - y + 2 * s)) "${texts[$((n - 1))]}"
    cut "$s" "above$n" $((x - 2 * s)) $((py + ph / 2)) $((w + 4 * s)) $((y + h + 2 * s - py - ph / 2)) "${texts[$((n - 1))]}"
  done
done
