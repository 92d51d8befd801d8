#!/usr/bin/env bash
# Installs dependencies, builds and runs the whole test suite:
#   default  - optimised build, every test
#   asan     - AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   tsan     - ThreadSanitizer build, the tests labelled "concurrency"
# QUORVANE_TEST_STAGES picks stages (default: "default asan tsan").
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

stages=${QUORVANE_TEST_STAGES:-"default asan tsan"}
jobs=$(nproc)
status=0

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" || status=1
}

for stage in $stages; do
  echo "=== test stage: $stage ==="
  case "$stage" in
    default)
      ./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
      run_ctest build
      ;;
    asan)
      ./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan
      ;;
    tsan)
      ./scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TSAN=ON
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L concurrency
      ;;
    *)
      echo "unknown test stage: $stage" >&2
      exit 2
      ;;
  esac
done
exit $status
