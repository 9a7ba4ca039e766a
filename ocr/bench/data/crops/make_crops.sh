#!/usr/bin/env bash
# Remakes the crops of this folder: rendered lines of lines.html (Chromium,
# scale 1 and 2), each cut out with varied margins and offsets, as a capture
# of a part of the screen cuts them. Each crop's text is its line. Run by hand
# when lines.html changes; the results are kept in the repository.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
texts=("The quick brown fox jumps over the lazy dog near Marble Bridge."
  "Invoice number 482131 was paid on 14 March 2024."
  "Your changes were saved to the shared folder at 10:42."
  "Weekly report: 1,284 orders shipped"
  "Please restart the application to finish installing the update."
  "会议改到周三上午十点，地点是三楼会议室。")
# Line tops and heights at scale 1, as lines.html places them.
tops=(30 110 190 250 330 380)
heights=(34 34 24 44 20 34)
# Margins around each line: left, top, right (to the crop's width), bottom.
cuts=("2 1 1000 1" "13 7 1000 9" "37 3 980 22" "0 16 1100 4" "25 30 1040 30")
for scale in 1 2; do
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size=1200,480 --force-device-scale-factor="$scale" --screenshot="$work/lines.png" \
    "file://$HERE/lines.html" >/dev/null 2>&1
  pngtopnm "$work/lines.png" > "$work/lines.pnm"
  for i in "${!texts[@]}"; do
    for c in "${!cuts[@]}"; do
      read -r left top width bottom <<< "${cuts[$c]}"
      name="line$((i + 1))-cut$((c + 1))"
      x=$(( (40 - left) * scale )); y=$(( (tops[i] - top) * scale ))
      w=$(( (width - 40 + left) * scale )); h=$(( (heights[i] + top + bottom) * scale ))
      [ $x -lt 0 ] && x=0
      pnmcut -left $x -top $y -width $w -height $h "$work/lines.pnm" | pnmtopng -compression 9 > "$HERE/$name@${scale}x.png"
      printf '%s\n' "${texts[$i]}" > "$HERE/$name.txt"
    done
  done
done
# Tight cuts: a few device pixels around a line's ink as the rendering has
# it (line, scale, then the margins left, top, right, bottom), where the
# program's detector parts words so close that a piece's crop holds a glyph
# of its neighbour, or misreads a digit.
tight=("2 1 12 11 40 1" "2 1 0 1 1 1" "4 1 2 2 40 10" "1 2 12 1 40 10" "1 2 0 11 1 0" "2 2 12 4 1 1"
  "2 2 0 0 1 0" "3 2 0 1 40 0" "3 2 12 11 1 0")
for scale in 1 2; do
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size=1200,480 --force-device-scale-factor="$scale" --screenshot="$work/lines$scale.png" \
    "file://$HERE/lines.html" >/dev/null 2>&1
done
for t in "${!tight[@]}"; do
  read -r i scale left top right bottom <<< "${tight[$t]}"
  band_top=$(( (tops[i - 1] - 4) * scale )); band_height=$(( (heights[i - 1] + 8) * scale ))
  # The ink's box within the line's band: WIDTHxHEIGHT+X+Y.
  box=$(convert "$work/lines$scale.png" -crop "$((1200 * scale))x$band_height+0+$band_top" +repage -format '%@' info:)
  read -r w h x y <<< "$(echo "$box" | tr 'x+' '  ')"
  name="tight$((t + 1))"
  convert "$work/lines$scale.png" -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((band_top + y - top))" \
    +repage "$HERE/$name@${scale}x.png"
  printf '%s\n' "${texts[$((i - 1))]}" > "$HERE/$name.txt"
done
ls "$HERE"/*.png | wc -l
