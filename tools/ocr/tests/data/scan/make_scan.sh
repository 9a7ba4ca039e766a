#!/usr/bin/env bash
# Remakes scan.jpg: lines of prose set as a flatbed scanner gives a printed
# page back (a serif face at 12 points on a 300 dpi sheet, a little skewed,
# softened by a 3 x 3 mean, grainy, saved as JPEG), brought to 216 dpi as a
# PDF import renders its pages. Small words without ascenders stand beside
# capitals and quotes; each reads exactly as it is set (cases.txt). Run by
# hand when the lines change; the result is kept.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lines=(
  'The "Corresponding Source" for a work in object code form means all'
  'for making modifications to it. "Object code" means any non-source'
  '"Major Component", in this context, means a major essential'
  'TERMS AND CONDITIONS'
)
( IFS=$'\n'; printf '%s' "${lines[*]}" ) > "$work/text"
convert -size 2480x420 xc:white -font /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf -pointsize 50 \
  -fill 'rgb(25,25,25)' -interline-spacing 10 -annotate +240+80 "$(cat "$work/text")" \
  -rotate 0.3 -gravity center -crop 2480x420+0+0 +repage -define convolve:scale=! -morphology Convolve Square:1 \
  -attenuate 0.5 +noise Gaussian -colorspace Gray -quality 80 "$work/sheet.jpg"
convert "$work/sheet.jpg" -resize 72% -strip -quality 90 "$HERE/scan.jpg"
( IFS='|'; printf '%s' "${lines[*]}" | sed 's/|/ | /g'; echo ) > "$HERE/cases.txt"
