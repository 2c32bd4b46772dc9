#!/usr/bin/env bash
# Sets up, builds and starts the program. Arguments are passed on to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target quireon-varu
exec build/release/app/quireon-varu "$@"
