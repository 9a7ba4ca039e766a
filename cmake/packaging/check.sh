#!/usr/bin/env bash
# Checks a package made by package.sh as a distribution would, then installs
# it on this machine, starts the installed program as a normal user on a
# virtual display, takes a capture and copies it, and purges the package:
# the machine is left as it was.
#
#   check.sh SOURCE BUILD DEB STAGE OUTPUT
set -uo pipefail
ROOT="$1"; BUILD="$2"; DEB="$3"; STAGE="$4"; OUT="$5"
failures=0
fail() { echo "package check: FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "package check: ok: $*"; }
APT=(apt-get -y -q -o DPkg::Lock::Timeout=900)
export DEBIAN_FRONTEND=noninteractive

# What the distribution's own checks say, informational and pedantic tags
# shown: an error fails, and so does any file built without Debian's
# hardening flags.
if lintian -I --pedantic --fail-on error --tag-display-limit 0 "$DEB" >"$OUT/lintian.log" 2>&1; then
  pass "lintian reports no error ($(grep -c '^W:' "$OUT/lintian.log") warnings, see $OUT/lintian.log)"
else
  cat "$OUT/lintian.log" >&2; fail "lintian"
fi
hardening=$(grep -E '^[EWIPX]: [^ ]+: hardening-' "$OUT/lintian.log")
if [ -z "$hardening" ]; then
  pass "lintian reports no file built without hardening"
else
  echo "$hardening" >&2; fail "lintian: files built without Debian's hardening flags"
fi
# Code of other packages linked into a program is named by its source.
if [ -s "$BUILD/ocr-archives.txt" ]; then
  built_using=$(dpkg-deb -f "$DEB" Built-Using)
  if [[ "$built_using" == *opencv* && "$built_using" == *openblas* ]]; then
    pass "Built-Using names $built_using"
  else
    fail "the OCR program links OpenCV and OpenBLAS, and Built-Using says '$built_using'"
  fi
fi
if desktop-file-validate "$STAGE/usr/share/applications/tessaron.desktop"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate"
fi
if appstreamcli validate --pedantic --no-net --explain "$STAGE"/usr/share/metainfo/*.metainfo.xml >"$OUT/appstream.log" 2>&1; then
  pass "appstreamcli validate --pedantic --no-net"
else
  cat "$OUT/appstream.log" >&2; fail "appstreamcli validate"
fi
# The installed programs find their files from their own place: no path of
# the build is compiled into them.
built=$(find "$STAGE" -type f -exec grep -l -a -F -e "$ROOT/" {} + 2>/dev/null)
if [ -z "$built" ]; then pass "no build path in the installed files"; else fail "build paths in: $built"; fi
# Every command-line action of the program is in its manual page.
help=$("$STAGE/usr/bin/tessaron" --help 2>&1) || fail "tessaron --help exits with an error"
man_flags=$(zcat "$STAGE/usr/share/man/man1/tessaron.1.gz" | sed -n 's/^\.B[IR]* \(\\-\\-[a-z\\-]*\).*/\1/p' | sed 's/\\//g' | sort -u)
help_flags=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
if [ -n "$help_flags" ] && [ -z "$(comm -23 <(echo "$help_flags") <(echo "$man_flags"))" ]; then
  pass "every action of --help is in tessaron(1)"
else
  fail "--help names actions the manual page does not: $(comm -23 <(echo "$help_flags") <(echo "$man_flags") | paste -sd' ')"
fi

# The rest installs the package: without root it cannot, and a check that
# passed with half of it left out would say nothing of the installed program.
if [ "$(id -u)" -ne 0 ]; then
  fail "installing the package needs root: run ./dev test as root (or with TESSARON_SKIP_PACKAGE=1 to leave the whole package check out)"
  exit 1
fi
# What follows installs, updates and purges the one package of the machine:
# two checks on one machine (two clones) take turns.
exec 9>/run/lock/tessaron-package-check.lock
flock 9

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
# A tessaron package the machine had before (a user's own install) is set
# aside as a package rebuilt from its installed files, and put back at the
# end, whatever happens in between.
kept=""
kept_version=""
kept_back=0
if dpkg-query -W -f='${Status}' tessaron 2>/dev/null | grep -q 'install ok installed'; then
  kept_version=$(dpkg-query -W -f='${Version}' tessaron)
  mkdir -p "$tmp/kept"
  if ! command -v dpkg-repack >/dev/null; then
    fail "tessaron $kept_version is installed here and dpkg-repack, which sets it aside, is missing (./dev deps installs it)"
    rm -rf "$tmp"; exit 1
  fi
  if ! (cd "$tmp/kept" && dpkg-repack tessaron >"$OUT/set-aside.log" 2>&1); then
    cat "$OUT/set-aside.log" >&2
    fail "tessaron $kept_version is installed here and could not be set aside; it is left as it was"
    rm -rf "$tmp"; exit 1
  fi
  kept=$(ls "$tmp/kept"/tessaron_*.deb 2>/dev/null | head -1)
  if [ -z "$kept" ] || ! "${APT[@]}" purge tessaron >"$OUT/set-aside.log" 2>&1; then
    cat "$OUT/set-aside.log" >&2
    fail "tessaron $kept_version is installed here and could not be removed for the check"
    rm -rf "$tmp"; exit 1
  fi
  pass "tessaron $kept_version, installed here before, set aside for the check"
fi
# The local repository's source and lists; only this check writes them.
REPO_LIST=/etc/apt/sources.list.d/tessaron-package-check.list
drop_repository() {
  rm -f "$REPO_LIST" /var/lib/apt/lists/*tessaron-package-check-repo*
}
cleanup() {
  drop_repository
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  if [ "$kept_back" = 0 ] && dpkg-query -W -f='${Status}' tessaron 2>/dev/null | grep -q 'install ok'; then
    "${APT[@]}" purge tessaron >"$OUT/purge.log" 2>&1 || cat "$OUT/purge.log" >&2
  fi
  restore_kept
  rm -rf "$tmp"
}
# The package set aside at the start, installed again.
restore_kept() {
  [ -n "$kept" ] || return 0
  if dpkg -i "$kept" >"$OUT/restore.log" 2>&1; then
    kept_back=1
    echo "package check: tessaron $kept_version, installed here before, installed again"
  else
    cat "$OUT/restore.log" >&2
    echo "package check: FAILED: tessaron $kept_version, installed here before, could not be installed again; it is in $OUT/$(basename "$kept")" >&2
    cp "$kept" "$OUT/" 2>/dev/null
    failures=$((failures + 1))
  fi
  kept=""
}
trap cleanup EXIT

cp "$DEB" "$tmp/"
chmod 644 "$tmp/$(basename "$DEB")"
# The _apt user reads the package from a folder it can reach. Every package
# it depends on is one ./dev deps installs, so the purge leaves nothing.
extra=$("${APT[@]}" install -s --no-install-recommends "$tmp/$(basename "$DEB")" 2>/dev/null |
  sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx tessaron | paste -sd' ')
if [ -n "$extra" ]; then
  fail "installing the package would bring packages ./dev deps does not install: $extra"
  exit 1
fi
if "${APT[@]}" install --no-install-recommends "$tmp/$(basename "$DEB")" >"$OUT/install.log" 2>&1; then
  pass "apt-get install ./$(basename "$DEB")"
else
  cat "$OUT/install.log" >&2; fail "apt-get install"; exit 1
fi
version=$(dpkg-deb -f "$DEB" Version)
if [ "$(/usr/bin/tessaron --version 2>&1)" = "Tessaron ${version%%[+~]*}" ]; then
  pass "/usr/bin/tessaron --version says ${version%%[+~]*}"
else
  fail "/usr/bin/tessaron --version says '$(/usr/bin/tessaron --version 2>&1)', not Tessaron ${version%%[+~]*}"
fi
if /usr/bin/tessaron --verify-localization-resources >"$OUT/localization.log" 2>&1; then
  pass "the installed interface texts are complete"
else
  cat "$OUT/localization.log" >&2; fail "tessaron --verify-localization-resources"
fi

# The installed program as a normal user would start it: its own home, a
# session bus, a display with a window manager.
user=nobody
home="$tmp/home"; runtime="$tmp/runtime"
mkdir -p "$home" "$runtime"
chown "$user" "$home" "$runtime"; chmod 700 "$home" "$runtime"
n=140
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
setsid Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
setsid openbox --config-file "$ROOT/tests/support/openbox-rc.xml" >/dev/null 2>&1 &
pids+=($!)
cat >"$tmp/as-user" <<EOF
#!/bin/sh
exec setpriv --reuid=$user --regid=nogroup --clear-groups --inh-caps=-all \\
  env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \\
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \\
  DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" "\$@"
EOF
chmod 755 "$tmp/as-user"
setsid "$tmp/as-user" dbus-daemon --session --nofork --address="unix:path=$runtime/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$runtime/bus" ] && break; sleep 0.1; done
setsid "$tmp/as-user" /usr/bin/tessaron >"$OUT/installed-run.log" 2>&1 &
app=$!
pids+=("$app")
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
window=""
for _ in $(seq 300); do
  window=$(visible 'Tessaron')
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$window" ]; then
  sleep 2
  import -silent -window root "png:$OUT/installed-screenshot.png" 2>/dev/null
  pass "/usr/bin/tessaron shows its window as a normal user (screenshot: $OUT/installed-screenshot.png)"
else
  cat "$OUT/installed-run.log" >&2; fail "/usr/bin/tessaron showed no window"
fi

# A capture of an area, copied with Return; the clipboard holds its image.
if [ -n "$window" ]; then
  "$tmp/as-user" /usr/bin/tessaron --capture >>"$OUT/installed-run.log" 2>&1
  overlay=""
  for _ in $(seq 150); do overlay=$(visible '^Tessaron capture$'); [ -n "$overlay" ] && break; sleep 0.1; done
  if [ -z "$overlay" ]; then
    fail "tessaron --capture opened no capture overlay"
  else
    sleep 1
    xdotool mousemove 300 200 mousedown 1 mousemove 400 300 mousemove 500 350 mouseup 1
    sleep 0.5
    xdotool key --window "$overlay" Return
    got=""
    for _ in $(seq 100); do
      if xclip -selection clipboard -t image/png -o >"$OUT/installed-capture.png" 2>/dev/null && [ -s "$OUT/installed-capture.png" ]; then
        got=$(identify -format '%wx%h' "$OUT/installed-capture.png" 2>/dev/null)
        [ -n "$got" ] && break
      fi
      sleep 0.1
    done
    if [ "$got" = "200x150" ]; then
      pass "a capture of 200x150 taken and copied (image: $OUT/installed-capture.png)"
      # The installed OCR program and models, reached as the application
      # reaches them, read the capture's text.
      install -m 0644 "$OUT/installed-capture.png" "$tmp/capture.png"
      if "$tmp/as-user" /usr/share/tessaron/NeuralOCR/x86_64/bin/tessaron-ocr "$tmp/capture.png" \
          /usr/share/tessaron/NeuralOCR/models 2>&1 | grep -q '"text":"Tessaron"'; then
        pass "the installed OCR program reads \"Tessaron\" in the capture"
      else
        fail "the installed OCR program did not read the capture"
      fi
    else
      fail "the copied capture is '${got:-nothing}', not 200x150"
    fi
  fi
fi

# Updates through Debian's PackageKit: a newer build of this package in a
# local repository (a file: source), PackageKit and polkit on a private system
# bus, and the update service finding the version and installing it.
live_update() {
  local newer="${version}+check1"
  local repo="$tmp/tessaron-package-check-repo" list="$REPO_LIST"
  mkdir -p "$repo/build"
  cp -a "$STAGE/." "$repo/build/"
  sed -i "s/^Version: .*/Version: $newer/" "$repo/build/DEBIAN/control"
  dpkg-deb --root-owner-group -Zgzip -z1 --build "$repo/build" "$repo/tessaron_${newer}_$(dpkg --print-architecture).deb" >/dev/null
  rm -rf "$repo/build"
  (cd "$repo" && dpkg-scanpackages --multiversion . 2>/dev/null > Packages)
  chmod -R a+rX "$repo"
  # One left by a check that was killed points at a folder that is gone.
  drop_repository
  echo "deb [trusted=yes] file:$repo ./" > "$list"
  local db_existed=0
  [ -e /var/lib/PackageKit/transactions.db ] && db_existed=1
  cat > "$tmp/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$tmp/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  setsid dbus-daemon --config-file="$tmp/system-bus.conf" --nofork --nopidfile >"$OUT/system-bus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$tmp/system-bus" ] && break; sleep 0.1; done
  local bus="unix:path=$tmp/system-bus"
  DBUS_SYSTEM_BUS_ADDRESS="$bus" setsid /usr/lib/polkit-1/polkitd --no-debug >"$OUT/polkitd.log" 2>&1 &
  pids+=($!)
  DBUS_SYSTEM_BUS_ADDRESS="$bus" setsid /usr/libexec/packagekitd --keep-environment --disable-timer >"$OUT/packagekitd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.PackageKit 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
  done
  local home_tmp
  home_tmp=$(mktemp -d)
  if TMPDIR="$home_tmp" TESSARON_PACKAGEKIT_LIVE_BUS="$bus" TESSARON_PACKAGEKIT_LIVE_VERSION="$newer" \
      QT_QPA_PLATFORM=offscreen TESSARON_TEST_RUNNER=1 \
      "$BUILD/settings/settings_tests" --gtest_filter='PackageKitLive.*' >"$OUT/update.log" 2>&1 &&
      [ "$(dpkg-query -W -f='${Version}' tessaron)" = "$newer" ]; then
    pass "Check for Updates found $newer through PackageKit and Install installed it"
  else
    cat "$OUT/update.log" "$OUT/packagekitd.log" >&2
    fail "the update through PackageKit (installed: $(dpkg-query -W -f='${Version}' tessaron 2>/dev/null))"
  fi
  rm -rf "$home_tmp"
  drop_repository
  [ "$db_existed" = 1 ] || rm -f /var/lib/PackageKit/transactions.db
}
if command -v /usr/libexec/packagekitd >/dev/null && [ -x /usr/lib/polkit-1/polkitd ] && [ -x "$BUILD/settings/settings_tests" ]; then
  live_update
else
  fail "PackageKit, polkit or the settings tests are missing here (./dev deps installs the first two), so the update through PackageKit could not be checked"
fi

# Purged, the package leaves none of its files behind.
mapfile -t files < <(dpkg-query -L tessaron | grep -v '^/\.$')
for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
sleep 1
for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
pids=()
if "${APT[@]}" purge tessaron >"$OUT/purge.log" 2>&1; then
  left=()
  for f in "${files[@]}"; do
    # Folders other packages share stay; files, links and folders of ours go.
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      case "$f" in /usr/share/tessaron*|/usr/lib/tessaron*|/usr/share/doc/tessaron) left+=("$f") ;; esac
    elif [ -e "$f" ] || [ -L "$f" ]; then
      left+=("$f")
    fi
  done
  if [ ${#left[@]} -eq 0 ]; then
    pass "apt-get purge leaves no file of the package (${#files[@]} paths)"
  else
    fail "apt-get purge left ${left[*]:0:5}"
  fi
else
  cat "$OUT/purge.log" >&2; fail "apt-get purge"
fi

restore_kept
[ "$failures" -eq 0 ]
