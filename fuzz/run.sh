#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, seeded with its corpus in
# fuzz/corpus/<name>, at the program's own pixel limit under a 2 GB memory limit: an input
# that makes the program allocate gigabytes is a finding like a crash. New inputs go to
# BUILD_DIR/fuzz-work; a finding is saved to BUILD_DIR/fuzz-artifacts, copied to
# fuzz/crashes/<name>/ (where CTest replays it in every build; commit it once it is fixed)
# and makes the script fail. The coverage reached is printed for the log. Findings whose fix
# is not in yet wait in fuzz/open/<name>/ (not replayed), so that the replay stays green.
# Run it longer by hand for more depth:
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
  crashes="$ROOT/fuzz/crashes/${name%_fuzz}"
  work="$BUILD/fuzz-work/$name"
  artifacts="$BUILD/fuzz-artifacts/$name/"
  log="$BUILD/fuzz-$name.log"
  mkdir -p "$work" "$artifacts" "$seeds" "$crashes"
  rm -f "$artifacts"* # copied by the run that found them
  echo "== $name for ${SECONDS_EACH} s" >&2
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0 \
      "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" 2>"$log"; then
    grep -v "^stat::" "$log" | tail -n 60 >&2
    for f in "$artifacts"/crash-* "$artifacts"/oom-* "$artifacts"/timeout-* "$artifacts"/leak-*; do
      [ -f "$f" ] && cp "$f" "$crashes/"
    done
    echo "fuzz: $name found a fault; the input is in $crashes/" >&2
    status=1
  fi
  # Points reached of those instrumented (libFuzzer's "cov:" of its last status line).
  points=$(grep -oE "Loaded [0-9]+ modules +\([0-9]+ inline 8-bit counters\)" "$log" |
           head -n 1 | grep -oE "\([0-9]+" | tr -d '(' || true)
  reached=$(grep -oE " cov: [0-9]+" "$log" | tail -n 1 | grep -oE "[0-9]+" || true)
  echo "fuzz: $name coverage: ${reached:-?} of ${points:-?} points" >&2
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" >&2 || true
done
[ "$found" = 1 ] || status=1
exit $status
