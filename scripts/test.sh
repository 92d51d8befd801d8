#!/usr/bin/env bash
# Installs dependencies, builds and runs the whole test suite:
#   default  - optimised build without debug information, every test
#   asan     - AddressSanitizer + UndefinedBehaviorSanitizer debug build (line tables only) of
#              the programs labelled "sanitize" (the programs without a display but a few the
#              sanitizers find nothing new in, and the GUI programs whose faults a sanitizer
#              shows); those tests, without the cases that only judge a long render's sound
#   tsan     - ThreadSanitizer build (-O1, line tables only) of the programs labelled
#              "concurrency"; those tests
#   fuzz     - the patch-document fuzz target (clang, libFuzzer) for a bounded time
#   format   - every C++ source follows .clang-format and the layer table
# QUORVANE_TEST_STAGES picks stages (default: "format default asan tsan fuzz").
# QUORVANE_TEST_PRUNE=1 deletes each stage's build directory once its tests have run, so the
# stages never hold more than one build on disk at a time (CI sets it).
# Each stage's wall time is printed when it ends and again in the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

stages=${QUORVANE_TEST_STAGES:-"format default asan tsan fuzz"}
# Half of a test run's time is waiting (for an X server, a host's idle loop, a
# child program): on a small machine at least four tests run at once.
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
status=0

passed=0
failed=0
cases=0
summaries=()
run_ctest() {
  local dir=$1; shift
  local log="$dir/ctest-output.log"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || true
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "ctest in $dir printed no summary" >&2
    status=1
    return
  fi
  # A test program runs all its cases in one process; GoogleTest prints how many passed.
  local stage_cases
  stage_cases=$(grep -hE '^\[  PASSED  \] [0-9]+ tests?\.' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null \
                  | awk '{ n += $4 } END { print n + 0 }')
  cases=$((cases + stage_cases))
  summaries+=("$dir: $line ($stage_cases test cases passed)")
  prune "$dir"
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

prune() {
  if [ "${QUORVANE_TEST_PRUNE:-0}" = 1 ]; then
    echo "removing $1 (QUORVANE_TEST_PRUNE=1)"
    rm -rf "$1"
  fi
}

# cpu_seconds: CPU seconds (user + system) of every finished child process so far ("times"
# runs in this shell: in a pipeline or a command substitution it would count
# the subshell's children only).
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
read_cpu_seconds() {
  times >"$times_file"
  cpu_seconds=$(tail -n 1 "$times_file" \
    | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }')
}

stage_times=()
for stage in $stages; do
  echo "=== test stage: $stage ==="
  stage_start=$(date +%s)
  read_cpu_seconds
  stage_cpu=$cpu_seconds
  case "$stage" in
    default)
      # No debug information: it would cost a third of the build and most of the link time.
      ./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_DEBUG_INFO=0 -DQUORVANE_UNITY=ON \
        -DQUORVANE_TEST_OPTIMIZATION=-O0
      run_ctest build
      ;;
    asan)
      # Only the programs labelled "sanitize" (and what they load) are built and run here
      # (cmake/Testing.cmake). Debug -O0: on two cores the build is three quarters of the
      # stage; the libraries and JUCE at -O1 took as much longer to build (a minute) as
      # the tests took less to run. The test programs' own code goes without the
      # undefined-behaviour sanitizer (the code under test keeps it): it halves their
      # compile time. The tests of modules/dsp keep it (*_scalar_lanes among them): that
      # code is headers only, compiled in those tests (cmake/BuildSpeed.cmake).
      ./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_DEBUG_INFO=1 -DQUORVANE_UNITY=ON \
        -DQUORVANE_SANITIZE=ON -DQUORVANE_TEST_UNDEFINED_SANITIZER=OFF --target quorvane_sanitize_tests
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan -L sanitize
      ;;
    tsan)
      # Only the concurrency test programs are built and run here.
      mapfile -t targets < <(find . -path ./build\* -prune -o -name '*concurrency_test.cpp' -print \
                               | xargs -n1 basename | sed 's/\.cpp$//' | sort)
      # -O1 instead of -O2: it compiles a fifth to a third faster (JUCE above all) and the
      # tests' run, mostly ThreadSanitizer's own work, hardly changes.
      ./scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_DEBUG_INFO=1 -DQUORVANE_UNITY=ON \
        -DQUORVANE_OPTIMIZATION=-O1 -DQUORVANE_TSAN=ON --target "${targets[@]}"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L concurrency
      ;;
    format)
      ./scripts/check-format.sh || status=1
      ./scripts/check-layers.sh || status=1
      ;;
    fuzz)
      # A failing run keeps its build directory: the reproducing input is left there.
      if ./scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-60}"; then
        prune "${QUORVANE_FUZZ_BUILD_DIR:-build-fuzz}"
      else
        status=1
      fi
      ;;
    *)
      echo "unknown test stage: $stage" >&2
      exit 2
      ;;
  esac
  elapsed=$(($(date +%s) - stage_start))
  read_cpu_seconds
  cpu=$((cpu_seconds - stage_cpu))
  stage_times+=("$(printf '%-8s %3d min %02d s  (CPU time %d min %02d s)' "$stage" \
    $((elapsed / 60)) $((elapsed % 60)) $((cpu / 60)) $((cpu % 60)))")
  echo "=== test stage $stage took ${stage_times[-1]#"$stage"} ==="
done

echo "=== summary ==="
echo "Stage wall times ($(nproc) cores):"
for line in "${stage_times[@]}"; do echo "  $line"; done
for line in "${summaries[@]}"; do echo "$line"; done
echo "Tests: $passed passed, $failed failed ($cases test cases passed)"
exit $status
