#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors); the unit and
# window tests again under AddressSanitizer and UndefinedBehaviorSanitizer; everything again
# under ThreadSanitizer (the page pipeline, the encoder pool, the split rotation and
# cleaning, the export session, the window's job runner); the fuzz corpus through the loader
# under Valgrind's memcheck, which sees reads of memory never written (the sanitizers above
# do not), with any codec that Valgrind cannot run on this processor named in the log; and
# a bounded fuzzing run at the program's real pixel limit. Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=$(nproc)
FUZZ_SECONDS=${QV_FUZZ_SECONDS:-300}
ROOT=$(pwd)

stage_start=$SECONDS
stage_name=""
stage() {
    [ -n "$stage_name" ] && echo "== $stage_name: $((SECONDS - stage_start)) s" >&2
    stage_name=$1
    stage_start=$SECONDS
    [ -n "$stage_name" ] && echo "== $stage_name" >&2
    return 0
}

stage "build and test"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON >/dev/null
cmake --build build/ci -j "$JOBS"
ctest --test-dir build/ci --output-on-failure -j "$JOBS"

stage "unit and window tests under ASan and UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON -DQV_SANITIZE=ON \
      -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0 \
    ctest --test-dir build/asan --output-on-failure -j "$JOBS"

stage "library, batch and window tests under TSan"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_TSAN=ON \
      -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$JOBS"
# The window tests run offscreen; the two that drive the program on an X server are left to
# the stages above, since the X client libraries are not built for ThreadSanitizer either.
# Forks after threads are only the tests starting qpdf and pdftoppm, which exec at once.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$ROOT/scripts/tsan.supp" \
    ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -E "^gui_(screenshot|open_with)$"

stage "fuzz corpus through the loader under Valgrind memcheck"
# The codecs opened on first use (libjxl with libhwy, libheif with its plugins) are replayed
# apart from the rest. One whose own start-up code Valgrind cannot run on this processor (an
# instruction it does not know: the program dies of SIGILL inside the library) is left out
# and named here; any other failure fails the stage, and the rest must always run.
memcheck() {
    timeout 900 valgrind -q --error-exitcode=1 --track-origins=yes \
        build/ci/tests/loader_fuzz_replay "$@" fuzz/corpus/loader fuzz/crashes/loader
}
memcheck --except jxl,heic,avif
for codec in jxl heic,avif; do
    log="build/ci/valgrind-${codec/,/-}.log"
    status=0
    memcheck --only "$codec" 2>"$log" || status=$?
    if [ "$status" = 0 ]; then
        echo "valgrind: $codec covered" >&2
    elif [ "$status" = 132 ] && grep -q "Illegal opcode" "$log"; then
        echo "valgrind: $codec LEFT OUT: its library uses an instruction that this Valgrind" \
             "cannot run on this processor:" >&2
        grep -m 2 -E "Illegal opcode|   at 0x" "$log" >&2
    else
        cat "$log" >&2
        exit 1
    fi
done

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
    stage "fuzzing, ${FUZZ_SECONDS} s per target"
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQV_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF >/dev/null
    # Only the targets: the rest of this build carries coverage instrumentation for them.
    targets=()
    for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
    cmake --build build/fuzz -j "$JOBS" --target "${targets[@]}"
    bash fuzz/run.sh build/fuzz "$FUZZ_SECONDS"
fi

stage ""
echo "== all stages passed in $SECONDS s" >&2
