#!/usr/bin/env bash
# Fuzzes the document converter's readers under AddressSanitizer and
# UndefinedBehaviorSanitizer (libFuzzer, clang), starting from the seed files in
# tools/converter/fuzz/seeds/ and the minimised corpora in
# tools/converter/fuzz/corpus/, and merging what a run adds back into the
# corpora, still minimised and with inputs of at most 4 KiB so the repository
# copy stays small. The normal build keeps using g++.
#
#   tools/dev/fuzz.sh [target...]      targets: zip xml docx pptx sheet csv odf epub rtf doc ppt request pixels
#   (request: the local share's HTTP request parser, corpus in share/fuzz/;
#   pixels: the OCR program's reader of the raw pixels it is handed, in tools/ocr/fuzz/)
#   FUZZ_SECONDS=60  time per target   JOBS=4  build jobs   FUZZ_BUILD_DIR=build-fuzz
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CORPUS="$ROOT/tools/converter/fuzz/corpus"
SEEDS="$ROOT/tools/converter/fuzz/seeds"
MAX_LEN=4096
SECONDS_EACH="${FUZZ_SECONDS:-60}"
JOBS="${JOBS:-4}"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(zip xml docx pptx sheet csv odf epub rtf doc ppt request pixels)
FOLDERS="tools/converter;share;tools/ocr;platform"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTESSARON_FOLDERS="$FOLDERS" -DTESSARON_FUZZ=ON >/dev/null
elif ! grep -q "TESSARON_FOLDERS:STRING=$FOLDERS\$" "$BUILD/CMakeCache.txt"; then
  cmake -S "$ROOT" -B "$BUILD" -DTESSARON_FOLDERS="$FOLDERS" >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$BUILD/crashes"
status=0
for t in "${targets[@]}"; do
  bin="$BUILD/tools/converter/fuzz/fuzz_$t"
  CORPUS="$ROOT/tools/converter/fuzz/corpus" SEEDS="$ROOT/tools/converter/fuzz/seeds"
  if [ "$t" = request ]; then
    bin="$BUILD/share/fuzz/fuzz_request"
    CORPUS="$ROOT/share/fuzz/corpus" SEEDS="$ROOT/share/fuzz/seeds"
  fi
  if [ "$t" = pixels ]; then
    bin="$BUILD/tools/ocr/fuzz/fuzz_pixels"
    CORPUS="$ROOT/tools/ocr/fuzz/corpus" SEEDS="$ROOT/tools/ocr/fuzz/seeds"
  fi
  mkdir -p "$CORPUS/$t" "$SEEDS/$t"
  work=$(mktemp -d)
  echo "fuzz: $t for ${SECONDS_EACH}s"
  # New inputs land in the first folder; the repository folders are only read.
  if ! "$bin" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 -max_len="$MAX_LEN" \
       -print_final_stats=1 -artifact_prefix="$BUILD/crashes/$t-" "$work" "$CORPUS/$t" "$SEEDS/$t" \
       >"$BUILD/crashes/$t.log" 2>&1; then
    echo "fuzz: $t found a fault; see $BUILD/crashes/$t.log and $BUILD/crashes/$t-*" >&2
    status=1
  fi
  merged=$(mktemp -d)
  "$bin" -merge=1 -max_len="$MAX_LEN" -timeout=25 -rss_limit_mb=2560 "$merged" "$CORPUS/$t" "$work" \
    >/dev/null 2>&1 || true
  if [ -n "$(ls -A "$merged")" ]; then
    rm -f "$CORPUS/$t"/*
    cp "$merged"/* "$CORPUS/$t"/
  fi
  rm -rf "$work" "$merged"
  echo "fuzz: $t corpus $(ls "$CORPUS/$t" | wc -l) files, $(du -sh "$CORPUS/$t" | cut -f1)"
done
exit $status
