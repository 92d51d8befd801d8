#!/usr/bin/env bash
# Builds the engine benchmark in Release and runs it:
#   scripts/bench.sh [benchmark options...]   e.g. --seconds 5 --repeats 7
# It renders the reference patches of bench/patches/ offline and prints, per
# patch, CPU nanoseconds per output frame, the real-time factor on one core
# and the peak memory. QUORVANE_BENCH_BUILD_DIR picks the build directory.
#
#   scripts/bench.sh --controller [options...]   e.g. --slices "512 64 1"
# builds and runs the plug-in controller's benchmark instead: the one-voice
# patch through the synth controller's Process, per slice size, next to the
# engine alone (bench/controller_bench.cpp). Pin it: taskset -c 7 scripts/bench.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUORVANE_BENCH_BUILD_DIR:-build-bench}
target=quorvane_bench
if [[ ${1:-} == --controller ]]; then
  target=quorvane_controller_bench
  shift
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "$target"
exec "$dir/bench/$target" "$@"
