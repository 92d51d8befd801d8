#!/usr/bin/env bash
# Builds the engine benchmark in Release and runs it:
#   scripts/bench.sh [benchmark options...]   e.g. --seconds 5 --repeats 7
# It renders the reference patches of bench/patches/ offline and prints, per
# patch, CPU nanoseconds per output frame, the real-time factor on one core
# and the peak memory. QUORVANE_BENCH_BUILD_DIR picks the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUORVANE_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quorvane_bench
exec "$dir/bench/quorvane_bench" "$@"
