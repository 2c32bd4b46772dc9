#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, seeded with its corpus in
# fuzz/corpus/<name>. New inputs go to BUILD_DIR/fuzz-work; a finding is saved to
# BUILD_DIR/fuzz-artifacts and makes the script fail. Run it longer by hand for more depth:
#   bash fuzz/run.sh build/fuzz 3600
set -euo pipefail
BUILD=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
SECONDS_EACH=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
status=0
found=0
for src in "$ROOT"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  bin="$BUILD/fuzz/$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin is not built" >&2
    status=1
    continue
  fi
  found=1
  seeds="$ROOT/fuzz/corpus/${name%_fuzz}"
  work="$BUILD/fuzz-work/$name"
  artifacts="$BUILD/fuzz-artifacts/$name/"
  mkdir -p "$work" "$artifacts" "$seeds"
  echo "== $name for ${SECONDS_EACH} s" >&2
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" \
      2>"$BUILD/fuzz-$name.log"; then
    tail -n 60 "$BUILD/fuzz-$name.log" >&2
    echo "fuzz: $name found a fault; inputs in $artifacts (copy them to fuzz/crashes/${name%_fuzz}/)" >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$BUILD/fuzz-$name.log" >&2 || true
done
[ "$found" = 1 ] || status=1
exit $status
