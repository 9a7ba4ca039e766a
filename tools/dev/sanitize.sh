#!/usr/bin/env bash
# Folders built for Debug with AddressSanitizer and UndefinedBehaviorSanitizer,
# and their tests run: any report, failed assertion or failed test ends with a
# non-zero status. By default the folders `./dev test` covers: the foundations,
# the Markdown helpers, the AI layer and the task log, the document converter and the OCR
# program (both read hostile files) and the application's OCR. `--all` (what
# `./dev sanitize` runs) takes the whole tree, for a deeper run than CI's.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${TESSARON_SANITIZE_DIR:-$ROOT/build-sanitize}"
# At most four at once, and no more than the processors: the sanitizers make
# every test several times slower, and tests that hold to the product's own
# time limits (the platform recogniser's twelve seconds) ran past them when
# four shared two processors.
cores="$(nproc)"
JOBS="${JOBS:-$((cores < 4 ? cores : 4))}"
FOLDERS="core;platform;localization;markdown;appearance;imaging;controls;shortcuts;watermark;analytics;ai;tasks;tools/ocr;tools/converter;ocr"
if [ "${1:-}" = "--all" ]; then
  BUILD="${TESSARON_SANITIZE_DIR:-$ROOT/build-sanitize-all}"
  FOLDERS=""
fi
# Test names start with their folder's name; the converter's with "converter",
# the OCR program's with "ocrtool".
if [ -z "$FOLDERS" ]; then
  TESTS='.'
else
  TESTS="^($(echo "$FOLDERS" | sed 's#tools/ocr#ocrtool#; s#tools/##g; s#;#|#g'))\\."
fi
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The build runs the test programs to list their tests, so the options hold there too.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$ROOT/tools/dev/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Without OpenGL for Qt's windows: Mesa's GLX driver, unloaded when a display
# closes, takes a block of its own with it that the leak check then reports
# from an unknown module (nothing names it, so it cannot be suppressed).
export QT_XCB_GL_INTEGRATION=none

# Configured every time: a folder added to the list reaches an old build too.
if [ ! -f "$BUILD/build.ninja" ]; then echo "sanitize: configuring $BUILD"; fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARON_WERROR=ON \
    -DTESSARON_FOLDERS="$FOLDERS" -DTESSARON_TEST_TIMEOUT_SCALE=2 \
    -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

cd "$BUILD"
status=0
# The suite's own temporary folders, where ./dev test gives them: the build
# above keeps the compiler's (ccache's) in the usual places.
# The OpenMP limits ./dev test gives the suite (and the launcher the
# application): otherwise each of the four slowed tests at once starts a
# recogniser team as wide as the machine, against the time limits above.
test_env=("OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-2}" "OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-PASSIVE}")
if [ -n "${TESSARON_TEST_TMPDIR:-}" ]; then test_env+=("TMPDIR=$TESSARON_TEST_TMPDIR"); fi
if [ -n "${TESSARON_TEST_RUNTIME_DIR:-}" ]; then test_env+=("XDG_RUNTIME_DIR=$TESSARON_TEST_RUNTIME_DIR"); fi
# The OCR program's letter and space tables, and the sets of real windows
# the application's OCR orders, read thousands of rendered lines through the
# installed models: the sanitizers make each more than ten times slower, past
# any time limit a test can keep, and the paths they take are the ones the
# smaller reading tests take here on a few lines. The main suite runs them.
HEAVY='ocrtool\.(LettersTable|SpacesBesideFigures)\.|OcrPaneOrder\.(WindowScreenshotsReadByTheOcrProgram|TheApplicationOrdersTheProgramsLinesAsTheProgramDoes)|ResultPanel\.CopyTableGivesASheetsColumnsAndWholeRows'
env "${test_env[@]}" ctest -R "$TESTS" -E "$HEAVY" --output-on-failure -j "$JOBS" --timeout 600 \
  > "$BUILD/last-test.log" 2>&1 || status=$?
# Only what went wrong, and the summary.
grep -E '\*\*\*|Failed|ERROR: (Address|Leak)Sanitizer|runtime error:|ASSERT' "$BUILD/last-test.log" | head -50 || true
grep -E 'tests passed|tests failed' "$BUILD/last-test.log" | tail -1 | sed 's/^/sanitize: /' || echo "sanitize: no tests ran"
exit "$status"
