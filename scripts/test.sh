#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors), the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=$(nproc)
FUZZ_SECONDS=${QV_FUZZ_SECONDS:-60}

echo "== build and test" >&2
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON >/dev/null
cmake --build build/ci -j "$JOBS"
ctest --test-dir build/ci --output-on-failure -j "$JOBS"

echo "== unit tests under ASan and UBSan" >&2
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON -DQV_SANITIZE=ON \
      -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$JOBS"

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
    echo "== fuzzing, ${FUZZ_SECONDS} s per target" >&2
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQV_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF >/dev/null
    cmake --build build/fuzz -j "$JOBS"
    bash fuzz/run.sh build/fuzz "$FUZZ_SECONDS"
fi
