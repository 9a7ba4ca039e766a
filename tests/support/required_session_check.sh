#!/usr/bin/env bash
# The required-session switches, tried where their session cannot start: a
# compositor that exits at once stands first on PATH. ctest, which reads a
# test's "[  SKIPPED ]" line before its exit status, must count such a test
# as failed under its switch and as skipped without it.
# Usage: required_session_check.sh BUILD_DIR
set -uo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The compositor's user (an unprivileged one under root) runs the stand-ins.
chmod 755 "$work"
mkdir -m 755 "$work/bin"
for program in sway gnome-shell; do
  printf '#!/bin/sh\necho "%s: stands in for a desktop that cannot start" >&2\nexit 1\n' "$program" >"$work/bin/$program"
  chmod 755 "$work/bin/$program"
done

sway_test='^platform\.PrimarySelectionTest\.TheCompositorOffersItAndAMissingOneDoesNot$'
gnome_test='^capture\.ScrollingCastTest\.ARegionOffTheScreenIsRefusedBeforeAnyCast/GNOME'

# A test program with a main of its own (Xvfb, a tray host) checks the same.
display_test='^app\.TrayStatus\.OnWaylandTheItemShowsTheStatusAndItsMenuQuits$'

# A reading test, pointed at a folder without the OCR models.
models_test='^ocrtool\.SpacesBesideFigures\.AFigureKeepsTheSpaceItStandsApartBy$'
mkdir -m 755 "$work/no-models"
no_models="TESSARON_TEST_MODEL_DIR=$work/no-models"

faults=0
# Every test program's main installs the check: one that does not would let
# its Wayland tests skip quietly under the switches.
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
while IFS= read -r main; do
  if ! grep -q 'requireSessionsWhereSet()' "$main"; then
    echo "required session: ${main#"$source"/} runs its tests without requireSessionsWhereSet()"
    faults=$((faults + 1))
  fi
done < <(grep -rl --include='*.cpp' 'RUN_ALL_TESTS' "$source" --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git)
# folder, test, switches set, what ctest must say of it
cases=(
  "platform|$sway_test|TESSARON_REQUIRE_WAYLAND=1|failed"
  "platform|$sway_test||skipped"
  "platform|$sway_test|TESSARON_REQUIRE_GNOME=1|skipped"
  "capture|$gnome_test|TESSARON_REQUIRE_GNOME=1|failed"
  "capture|$gnome_test|TESSARON_REQUIRE_WAYLAND=1|skipped"
  "capture|$gnome_test|TESSARON_REQUIRE_WAYLAND=1 TESSARON_REQUIRE_GNOME=1|failed"
  "app|$display_test|TESSARON_REQUIRE_WAYLAND=1|failed"
  "app|$display_test||skipped"
  "tools/ocr|$models_test|$no_models TESSARON_REQUIRE_MODELS=1|failed"
  "tools/ocr|$models_test|$no_models|skipped"
  "tools/ocr|$models_test|$no_models TESSARON_REQUIRE_WAYLAND=1 TESSARON_REQUIRE_GNOME=1|skipped"
)
for row in "${cases[@]}"; do
  IFS='|' read -r folder test switches expected <<<"$row"
  # ctest of its own folder, so this run's log is not the outer run's.
  mkdir -p "$work/logs"
  log="$work/logs/${folder//\//-}.log"
  # shellcheck disable=SC2086
  env -u TESSARON_REQUIRE_WAYLAND -u TESSARON_REQUIRE_GNOME -u TESSARON_REQUIRE_MODELS $switches PATH="$work/bin:$PATH" \
    ctest --test-dir "$build/$folder" -R "$test" --output-on-failure --timeout 120 >"$log" 2>&1
  status=$?
  ran=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$log")
  if [ "$ran" -lt 1 ]; then
    echo "required session: no test matched $test in $build/$folder"
    faults=$((faults + 1))
    continue
  fi
  case "$expected" in
    failed)
      if [ "$status" -ne 0 ] && grep -q '\*\*\*Failed' "$log" && ! grep -q '\*\*\*Skipped' "$log"; then
        echo "required session: ${switches:-no switch}: $test failed, as it must"
      else
        echo "required session: ${switches:-no switch}: $test was not counted as failed:"
        sed 's/^/    /' "$log"
        faults=$((faults + 1))
      fi
      ;;
    skipped)
      if [ "$status" -eq 0 ] && grep -q '\*\*\*Skipped' "$log"; then
        echo "required session: ${switches:-no switch}: $test skipped, as it may"
      else
        echo "required session: ${switches:-no switch}: $test was not counted as skipped:"
        sed 's/^/    /' "$log"
        faults=$((faults + 1))
      fi
      ;;
  esac
done
if [ "$faults" -ne 0 ]; then
  echo "required session: $faults case(s) wrong"
  exit 1
fi
echo "required session: every switch fails the run where its session or the models are missing"
