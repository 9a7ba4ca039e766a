#!/usr/bin/env bash
# Remakes the window screenshots of this folder: pages of pages/ rendered by
# Chromium, and real Qt and GTK programs from Debian (cmake/bench-packages.txt)
# on a virtual X display with openbox, each captured as its window alone at
# scale 1 and 2. A page's text in reading order is written from its HTML
# (panes in document order); the texts of the programs' windows are kept by
# hand beside their screenshots and only checked for here. Run by hand when a
# page or a program changes; the results are kept so that the benchmark needs
# neither a browser nor the programs.
#   make_windows.sh [NAME...]   only the screenshots whose name starts so
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../../.." && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
selected() {
  local name="$1"
  [ ${#ONLY[@]} -eq 0 ] && return 0
  for o in "${ONLY[@]}"; do [[ "$name" == "$o"* ]] && return 0; done
  return 1
}
ONLY=("$@")

# Pages: name, width and height of the window at scale 1.
page() {
  local name="$1" size="$2"
  selected "$name" || return 0
  for scale in 1 2; do
    chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir="$work/chromium" \
      --window-size="$size" --force-device-scale-factor="$scale" \
      --screenshot="$HERE/$name@${scale}x.png" "file://$HERE/pages/$name.html" >/dev/null 2>&1
  done
  python3 "$HERE/page_reading.py" "$HERE/pages/$name.html" "$size" > "$HERE/$name.txt"
}
page settings-sidebar 900,520
page settings-sidebar-zh 860,500
page mail-three-pane 1080,560
page admin-table-sidebar 980,520
page pricing-cards 900,440
page chat-dark 900,500
page terminal 760,500
page file-manager 860,420
page dialog 560,280
page code-editor 900,540
page docs-mixed 900,440
page dense-table 900,380
page contacts 860,420
page metric-cards 820,380
page chat-bubbles 560,520
page gantt-chart 860,340
page mail-sidebar 860,340
page invoice-header 820,470
# Blocks under labels as large as their lines, beside a title and its number.
page invoice-blocks 700,400
page table-status-bar 700,300
# Items of lists under their bullets, one wrapped onto a second line.
page bullet-list 760,440
page box-drawn-table 520,320
page sheet-beside-chart 680,290
page tk-file-list 520,330
page files-sidebar 760,330
page plan-cards 820,290
page settings-cards 820,300
page calendar-month 760,370
# A sheet with its cell cursor on a cell and its last row cut by the window's foot.
page sheet-cursor 720,240
page double-spaced 760,330
# A sheet scrolled to its 14th row, its cell cursor on a percentage, its last row cut.
page calc-scrolled 800,436
# Blocks under labels as large as their lines, as many lines in each.
page invoice-equal-blocks 960,400
# A table of words under a header in small capitals, its rows padded apart.
page team-table 600,360
# Chat bubbles with the sender's initials level with each bubble's foot, both sides.
page chat-avatars 480,620
# Wide tables whose cells are sentences, with and without rules or stripes,
# wrapped onto two lines and cut at the last row: row by row.
page wide-table-compare 1280,420
page wide-table-ruled 1280,420
page wide-table-striped 1280,420
page wide-table-wrapped 1280,420
page wide-table-tickets 1280,480

# Programs: a display with a window manager, as a desktop has.
start_display() {
  local n=120
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 2600x1800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  openbox --config-file "$ROOT/tests/support/openbox-rc.xml" >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# The window of a started program, at a size, once it has stopped changing.
capture() {
  local name="$1" pid="$2" width="$3" height="$4" wid="" previous="" now
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1 || true)
    # A program that hands its window to a process of its own.
    [ -n "$wid" ] || wid=$(comm -13 <(echo "$BEFORE") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort) | tail -1)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  if [ -z "$wid" ]; then echo "make_windows: no window for $name" >&2; return 1; fi
  xdotool windowsize "$wid" "$width" "$height" windowmove "$wid" 40 40
  for _ in $(seq 60); do
    sleep 0.5
    now=$(xwd -silent -id "$wid" | md5sum)
    [ "$now" = "$previous" ] && break
    previous="$now"
  done
  xwd -silent -id "$wid" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 > "$HERE/$name.png"
}

# name, window size at scale 1, scale, then the command line.
program() {
  local name="$1" size="$2" scale="$3"
  shift 3
  selected "$name" || return 0
  local w="${size%,*}" h="${size#*,}"
  BEFORE=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
  env QT_SCALE_FACTOR="$scale" GDK_SCALE="$scale" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    NO_AT_BRIDGE=1 "$@" >/dev/null 2>&1 &
  local pid=$!
  capture "$name@${scale}x" "$pid" $((w * scale)) $((h * scale)) || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -f "$HERE/$name.txt" ] || echo "make_windows: write $name.txt, the window's text in reading order" >&2
}

mkdir -p "$work/home/.config"
# A folder of files whose dates and sizes stay the same from run to run.
reports="$work/home/Reports"
mkdir -p "$reports/Invoices" "$reports/Photos"
for f in budget-2024.ods:48000 meeting-notes.txt:6100 roadmap.md:11200 sales-q4.csv:320000 summary.pdf:2400000; do
  head -c "${f#*:}" /dev/zero > "$reports/${f%:*}"
done
touch -d '2024-03-04 10:12' "$reports"/* "$reports"
documents="$work/home/Documents"
mkdir -p "$documents/Drafts" "$documents/Receipts"
for f in "Project plan.odt:24000" "Budget 2025.ods:51000" "Team photo.jpg:830000" "notes.txt:2100" \
  "Quarterly report.pdf:1200000" "archive.tar.gz:5400000"; do
  head -c "${f#*:}" /dev/zero > "$documents/${f%:*}"
done
touch -d '2025-06-18 09:30' "$documents"/* "$documents"

# A spreadsheet of Qt's own widgets: a sheet beside a chart, and a long sheet
# scrolled under its header with a half row at its foot and icons beside it.
c++ -std=c++17 -O1 -fPIC "$HERE/files/sheet_window.cpp" -o "$work/sheet_window" $(pkg-config --cflags --libs Qt6Widgets)
# A code viewer with fold marks in its gutter, a board of cards and a page of
# settings rows, of Qt's own widgets too.
c++ -std=c++17 -O1 -fPIC "$HERE/files/panel_window.cpp" -o "$work/panel_window" $(pkg-config --cflags --libs Qt6Widgets)

# FeatherPad paints a "Root Instance" bar over its text when run as root,
# which no user sees: run as root, it runs as nobody with a home of its own.
user_run=()
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$work/nobody/.config"
  chown -R nobody:nogroup "$work/nobody"
  chmod 755 "$work"
  user_run=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/nobody" XDG_CONFIG_HOME="$work/nobody/.config")
fi

start_display
for scale in 1 2; do
  program sheet-chart 700,400 "$scale" "$work/sheet_window" chart
  program sheet-scrolled 700,420 "$scale" "$work/sheet_window" scrolled
  program code-viewer 730,520 "$scale" "$work/panel_window" code "$HERE/files/scheduler.cpp"
  program kanban-board 760,480 "$scale" "$work/panel_window" kanban
  program settings-rows 640,440 "$scale" "$work/panel_window" settings
  program featherpad-code 820,560 "$scale" "${user_run[@]}" featherpad --standalone "$HERE/files/scheduler.cpp"
  program mousepad-notes 760,420 "$scale" mousepad "$HERE/files/notes-zh.txt"
  program gtk-sidebar 700,420 "$scale" gtk3-demo --run=sidebar
  program gtk-list-store 700,460 "$scale" gtk3-demo --run=list_store
  program gtk-demo 640,420 "$scale" gtk3-demo
  program zenity-list 620,360 "$scale" zenity --list --title="Choose a printer" --text="Printers on this network:" \
    --column=Name --column=Location --column=Status "Office LaserJet" "Second floor" Ready "Reception Color" \
    "Front desk" "Out of paper" "Design A3" Studio Ready "Warehouse Label" "Loading bay" Offline
  program zenity-forms 520,360 "$scale" zenity --forms --title="New contact" --text="Add a contact to the address book" \
    --add-entry="First name" --add-entry="Last name" --add-entry=Email --add-entry=Phone
  # Its status bar shows the free space of the disk it runs on: its text is
  # kept as it was where the screenshots were made.
  program pcmanfm-files 900,520 "$scale" dbus-run-session pcmanfm-qt "$documents"
  # A code editor with its line numbers and fold marks in a gutter.
  program geany-code 820,560 "$scale" geany --no-msgwin --no-session -c "$work/home/.config/geany" "$HERE/files/scheduler.cpp"
  # A spreadsheet: a grid of cells with the program's bars around it.
  program gnumeric-sheet 820,460 "$scale" gnumeric --no-splash "$HERE/files/regional-sales.csv"
done
program xterm-session 760,420 1 xterm -fa "DejaVu Sans Mono" -fs 11 -bg "#101418" -fg "#d8dee9" -geometry 90x22 \
  -e sh -c 'cd "$0"; printf "\$ ls -l --color\n"; ls -l --color=always --time-style=+"%d %b %H:%M"; printf "\$ head -5 scheduler.cpp\n"; head -5 "$1"; printf "\$ "; sleep 60' "$reports" "$HERE/files/scheduler.cpp"
program xterm-df 780,380 1 xterm -fa "DejaVu Sans Mono" -fs 11 -bg "#fdf6e3" -fg "#073642" -geometry 86x18 \
  -e sh -c 'cat "$0"; printf "\$ "; sleep 60' "$HERE/files/df-and-log.txt"

# LibreOffice Calc on a display of its own without a window manager (which
# would maximise it), sized exactly: a sheet scrolled to its 19th row, with
# its cell cursor on a cell in the middle and then on the last visible row,
# the next row cut by the scroll bar under the sheet. Calc's interface
# (libreoffice-calc) replaces the -nogui packages the bench installs, so it
# is not in the bench's list: install it by hand to remake these. At scale 2
# its icons stay their size, so the window is shorter there to show the same
# rows.
calc() {
  selected calc-window || return 0
  if ! command -v soffice >/dev/null 2>&1; then echo "make_windows: no LibreOffice Calc; calc-window kept" >&2; return 0; fi
  local n=160 scale height wid pid
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 2600x1800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  for scale in 1 2; do
    height=$([ "$scale" = 1 ] && echo 760 || echo 1418)
    DISPLAY=":$n" SAL_FORCEDPI=$((96 * scale)) soffice -env:UserInstallation="file://$work/calc-profile" \
      --norestore --nologo --calc "--infilter=Text - txt - csv (StarCalc):44,34,76,1" "$HERE/files/stock.csv" >/dev/null 2>&1 &
    pid=$!
    wid=""
    for _ in $(seq 120); do
      wid=$(DISPLAY=":$n" xdotool search --onlyvisible --name 'stock.csv' 2>/dev/null | tail -1 || true)
      [ -n "$wid" ] && break
      sleep 1
    done
    if [ -z "$wid" ]; then echo "make_windows: no window for calc-window" >&2; kill "$pid" 2>/dev/null; return 1; fi
    sleep 4
    DISPLAY=":$n" xdotool windowsize --sync "$wid" $((990 * scale)) "$height" windowmove "$wid" 0 0
    sleep 2
    DISPLAY=":$n" xdotool windowfocus --sync "$wid" key Escape key ctrl+Home
    # Down to row 51, the last the window shows, and three cells right.
    DISPLAY=":$n" xdotool key --delay 20 $(printf 'Down %.0s' $(seq 50)) Right Right Right
    sleep 1.5
    DISPLAY=":$n" xwd -silent -id "$wid" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 > "$HERE/calc-window-last-row@${scale}x.png"
    DISPLAY=":$n" xdotool key --delay 30 $(printf 'Up %.0s' $(seq 14))
    sleep 1.5
    DISPLAY=":$n" xwd -silent -id "$wid" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 > "$HERE/calc-window@${scale}x.png"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # A Calc stopped so leaves its lock beside the file.
    rm -f "$HERE/files/.~lock.stock.csv#"
    sleep 2
  done
}
calc

ls -l "$HERE"/*.png | awk '{s += $5} END {print "make_windows: " NR " screenshots, " s " bytes"}'
