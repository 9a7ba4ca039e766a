#!/usr/bin/env bash
# Recognize Text as a user meets it on a real terminal: a private X server with
# openbox, an xterm page, the bundle's tessaron held to two processors, the
# Recognize Text shortcut, an xdotool drag over 990x760 of the terminal and
# ffmpeg grabbing where the result window comes up (the middle of the screen);
# the text is drawn at the first frame that is one of the frames that part of
# the screen settles on (a blinking caret gives two).
#   [PAGE=session|listing] recognize_text_terminal.sh BUNDLE_DIR [RUNS] [APP_CPUS] [GRAB_CPU] [OUT_DIR]
# DEFAULTS_EXTRA='"key":value' adds settings to the user's defaults.
# SAVE_FRAMES=1 keeps every grabbed frame as a PNG, in the order of frames-RUN.txt.
set -euo pipefail
# By default the program gets the first two processors this shell may use and
# the grab the next ones (the same two on a machine of two).
mapfile -t allowed < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }')
spare=$(IFS=,; echo "${allowed[*]:2}")
BUNDLE="${1:?bundle folder}"; RUNS="${2:-10}"; CPUS="${3:-${allowed[0]},${allowed[1]:-${allowed[0]}}}"
GRAB_CPU="${4:-${spare:-$CPUS}}"
# Without OUT_DIR the runs' frames and times go with the run.
OUT="${5:-}"; SCRATCH=""
if [ -z "$OUT" ]; then OUT=$(mktemp -d); SCRATCH=$OUT; fi
mkdir -p "$OUT"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for tool in Xvfb openbox xterm xdotool ffmpeg taskset xwininfo; do
  command -v "$tool" >/dev/null || { echo "recognize text terminal: needs $tool; no figures"; exit 0; }
done
HOME_DIR=$(mktemp -d); chmod 711 "$HOME_DIR"
n=120; while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
pids=()
# The program first, then its display.
cleanup() { for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; sleep 0.2; done; rm -rf "$HOME_DIR" ${SCRATCH:+"$SCRATCH"}; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
openbox --config-file "$ROOT/tests/support/openbox-rc.xml" >/dev/null 2>&1 & pids+=($!)
sleep 0.5
# A page of a terminal: a short session in light on dark (PAGE=session, as the
# bench's picture), or a long listing that fills it, black on white (PAGE=listing).
mkdir -p "$HOME_DIR/page"
cat > "$HOME_DIR/page/session.sh" <<'SESSION'
p() { printf '\033[32msam@workstation\033[0m:\033[34m~/projects/atlas\033[0m$ %s\n' "$1"; }
p 'git status'; printf 'On branch main\nYour branch is up to date with '"'"'origin/main'"'"'.\n\n'
printf 'Changes not staged for commit:\n  modified:   src/render/tiles.cpp\n  modified:   src/render/tiles.h\n\n'
p 'ls -l build'; printf 'total 12\ndrwxr-xr-x 2 sam sam 4096 Mar  4 10:12 bin\n'
printf -- '-rw-r--r-- 1 sam sam 1873 Mar  4 10:12 build.ninja\ndrwxr-xr-x 5 sam sam 4096 Mar  4 10:11 src\n'
p 'df -h /home'; printf 'Filesystem      Size  Used Avail Use%% Mounted on\n/dev/nvme0n1p3  468G  201G  244G  46%% /home\n'
p 'make -j4'
exec sleep infinity
SESSION
if [ "${PAGE:-session}" = listing ]; then
  xterm -geometry 150x54+0+0 -fa 'DejaVu Sans Mono' -fs 10 -bg white -fg black -title page \
    -e sh -c 'ls -l /usr/bin | head -60; exec sleep infinity' >/dev/null 2>&1 & pids+=($!)
else
  xterm -geometry 150x54+0+0 -fa 'DejaVu Sans Mono' -fs 10 -bg '#0c0c0c' -fg '#d0d0d0' -title page \
    -e bash "$HOME_DIR/page/session.sh" >/dev/null 2>&1 & pids+=($!)
fi
term=$(xdotool search --sync --name '^page$' | head -1)
sleep 0.5
eval "$(xwininfo -id "$term" | awk '/Absolute upper-left X/{print "TX="$4} /Absolute upper-left Y/{print "TY="$4}')"
mkdir -p "$HOME_DIR"/{config/Tessaron,data,cache,state,runtime}; chmod 700 "$HOME_DIR/runtime"
echo '{"corvane.welcomeShown":true,"tessaron.onboarding.version":1,"tessaron.interfaceLanguage.migrated.v1":true'"${DEFAULTS_EXTRA:+,$DEFAULTS_EXTRA}"'}' \
  > "$HOME_DIR/config/Tessaron/defaults.json"
env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u OMP_THREAD_LIMIT HOME="$HOME_DIR" \
  XDG_CONFIG_HOME="$HOME_DIR/config" XDG_DATA_HOME="$HOME_DIR/data" XDG_CACHE_HOME="$HOME_DIR/cache" \
  XDG_STATE_HOME="$HOME_DIR/state" XDG_RUNTIME_DIR="$HOME_DIR/runtime" \
  ${TESSARON_WRAP:-} taskset -c "$CPUS" "$BUNDLE/bin/tessaron" >"$OUT/tessaron.log" 2>&1 & app=$!; pids+=($app)
# The workspace window goes down so the terminal is in front.
ws=$(xdotool search --sync --onlyvisible --classname '^tessaron$' | head -1)
sleep 3
xdotool windowminimize "$ws"; sleep 1
x1=$TX; y1=$TY; x2=$((TX + 990)); y2=$((TY + 760))
results=()
for run in $(seq "$RUNS"); do
  grab="$OUT/frames-$run.txt"
  taskset -c "$GRAB_CPU" ffmpeg -y -hide_banner -loglevel error -f x11grab -draw_mouse 0 -framerate 100 \
    -video_size 720x520 -i "$DISPLAY+440,240" -copyts -frames:v 500 -f framemd5 "$grab" \
    ${SAVE_FRAMES:+-frames:v 500 -fps_mode passthrough "$OUT/frame-$run-%04d.png"} </dev/null & ff=$!
  sleep 0.8
  xdotool key shift+F1
  sleep 0.9
  xdotool mousemove "$x1" "$y1" mousedown 1 mousemove $((x1 + 300)) $((y1 + 250)) mousemove $((x1 + 700)) \
    $((y1 + 560)) mousemove "$x2" "$y2" mouseup 1
  released=$(date +%s.%N); echo "$released" > "$OUT/released-$run"
  wait "$ff" || true
  # framemd5: stream, dts, pts, duration, size, hash; pts on the grab's wall
  # clock, in the time base its header names (microseconds, now and then a
  # frame rate's).
  # The text is drawn at the first frame of the run of settled frames that
  # ends the grab (an earlier reading's window may flash by with the same text).
  shown=$(awk -F', *' -v rel="$released" '/^#tb/ {split($0, f, "[:/ ]+"); tb = f[3] / f[4]}
    !/^#/ && NF >= 6 {t[++n] = $3 * tb; h[n] = $6}
    END {
      for (i = n; i > 0 && t[n] - t[i] < 1.0; --i) settled[h[i]] = 1
      for (i = n; i > 1 && (h[i - 1] in settled); --i) {}
      print (n > 0 && t[i] > rel && t[n] - t[i] > 1.0) ? sprintf("%.0f", (t[i] - rel) * 1000) : "-1"
    }' "$grab")
  echo "run $run: drag's end -> text drawn $shown ms"
  results+=("$shown")
  [ "$run" = 1 ] && DISPLAY=$DISPLAY import -silent -window root "png:$OUT/settled.png" 2>/dev/null || true
  # The result window's Done (Escape), with the window in front.
  for _ in 1 2 3 4 5; do
    w=$(xdotool search --onlyvisible --name '^Text Recognition' 2>/dev/null | head -1)
    [ -n "$w" ] || break
    xdotool windowactivate --sync "$w" 2>/dev/null || true
    xdotool key Escape; sleep 0.4
  done
  sleep 0.4
done
# Programs held to a few processors, some of them the program's, outside this
# run: they take a share of those processors that the load does not show (a
# pinned program of another run there doubled the OCR program's time).
sharing=$(awk -v mine="$CPUS" -v top=$$ -v all="$(nproc --all)" '
  function count(list, into,    n, k, r, c, parts) {
    n = split(list, parts, ",")
    for (k = 1; k <= n; ++k) { split(parts[k], r, "-"); for (c = r[1]; c <= (r[2] == "" ? r[1] : r[2]); ++c) into[c] = 1 }
    return length(into)
  }
  FNR == 1 { split(FILENAME, f, "/"); pid = f[3] }
  /^Name:/ { name[pid] = $2 } /^PPid:/ { parent[pid] = $2 } /^Cpus_allowed_list:/ { held[pid] = $2 }
  END {
    count(mine, ours)
    for (pid in held) {
      # Neither this run nor the kernel own threads (kthreadd, process 2, is their parent).
      for (a = pid + 0; a > 2 && a != top; a = parent[a] + 0) {}
      if (a == top || a == 2) continue
      delete cpus; if (count(held[pid], cpus) >= all) continue
      for (c in cpus) if (c in ours) { printf "%s%s (%s)", sep, name[pid], held[pid]; sep = ", "; break }
    }
  }' /proc/[0-9]*/status 2>/dev/null || true)
printf '%s\n' "${results[@]}" | sort -n > "$OUT/times.txt"
grep -v '^-1$' "$OUT/times.txt" > "$OUT/counted.txt" || true
awk '{v[NR]=$1} END {
    if (NR == 0) { print "Recognize Text, xterm 990x760: the text never showed"; exit }
    m = v[int((NR + 1) / 2)]
    printf "%-52s %6d ms   goal <= 500   %s\n", "Recognize Text, xterm 990x760: drag'"'"'s end -> text", m, m <= 500 ? "ok" : "OVER BUDGET"
    printf "  %d to %d ms over %d runs (processors %s, load %s)\n", v[1], v[NR], NR, cpus, load
    if (sharing != "") printf "  processors shared with: %s\n", sharing
  }' cpus="$CPUS" load="$(cut -d' ' -f1-3 /proc/loadavg)" sharing="$sharing" "$OUT/counted.txt"
