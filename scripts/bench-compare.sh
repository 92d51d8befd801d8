#!/usr/bin/env bash
# Renders the benchmark cases with two builds side by side on one core:
#   scripts/bench-compare.sh REV [options]
# REV (any git revision, e.g. main or HEAD~3) is checked out as a worktree of
# its own (build-bench/compare/REV-SHA) and built with its own benchmark
# harness (bench/) when that harness reads the options this script passes
# (--terse, --case); an older harness that does not is named, and this tree's
# bench/ folder is laid over REV instead. Both are built in Release (plain
# x86-64, no -march); a build that fails stops the script with its errors. The cases then run
# alternately, REV and this tree in turn (who goes first swaps every round),
# each case in a fresh process pinned to one core with taskset. Prints per
# case the median CPU ns per output frame of each build over all rounds, the
# speed-up (REV / this tree) taken round by round (REV's run and this tree's
# of the same round) as the median and the min-max of those pairs, the peak
# memory of each, and whether the rendered audio is bit-identical (equal
# output hashes).
#
# Options:
#   --rounds N     alternating rounds (default 5)
#   --seconds S    seconds of audio per timed run (default 2)
#   --repeats R    timed runs per process; the process reports their median (default 3)
#   --cpu C        core to pin to (default: the last core)
#   --cases "..."  cases as NAME/SLICE (default: b, c, d at 512, 64 and 1 frames,
#                  and 1, 2, 4, 6, 8, 12 and 16 voices at 512)
#   --no-build     use the builds already made
#   --difference   instead of timing: render each case once with both builds
#                  (--seconds of audio after the warm-up second) and print the
#                  largest sample difference against REV, in full scale (1.0)
#   --instructions instead of timing: count the instructions each build executes
#                  per output frame under valgrind (callgrind), the difference
#                  between renders of 1 and 1 + --seconds seconds after the
#                  warm-up, so that load and start-up do not count; steady on a
#                  busy machine where times are not
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ $# -lt 1 || $1 == -* ]]; then
  sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
rev=$1
shift
rounds=5
seconds=2
repeats=3
cpu=$(($(nproc) - 1))
build=1
difference=0
instructions=0
cases=""
for patch in b-one-voice c-large d-cv-grid; do
  for slice in 512 64 1; do cases+=" $patch/$slice"; done
done
for voices in 1 2 4 6 8 12 16; do cases+=" v$voices/512"; done
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --difference) difference=1; shift ;;
    --instructions) instructions=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

sha=$(git rev-parse --verify "$rev^{commit}")
base="$root/build-bench/compare/${sha:0:12}"
configure() {  # source folder, build folder
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON \
    -DQUORVANE_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
}
if [[ $build == 1 ]]; then
  if [[ ! -d $base/src ]]; then
    mkdir -p "$base"
    git worktree add --detach "$base/src" "$sha" >/dev/null
  fi
  # REV's own harness when it reads what this script passes; else this
  # tree's bench folder over REV's (said so).
  git -C "$base/src" checkout -q -- bench 2>/dev/null || true
  own="$base/src/bench/quorvane_bench.cpp"
  if [[ -f $own ]] && grep -q '"--terse"' "$own" && grep -q '"--case"' "$own"; then
    echo "bench-compare.sh: building $rev with its own benchmark harness" >&2
  else
    echo "bench-compare.sh: $rev's benchmark harness (bench/quorvane_bench.cpp) lacks --terse" \
      "or --case, which this script reads; building $rev with this tree's bench/ laid over it" >&2
    rm -rf "$base/src/bench"
    cp -r "$root/bench" "$base/src/bench"
  fi
  jobs=${QUORVANE_BENCH_JOBS:-4}
  build_or_explain() {  # what, source folder, build folder
    local log="$3.log"
    mkdir -p "$3"
    if ! { configure "$2" "$3" && cmake --build "$3" -j "$jobs" --target quorvane_bench; } \
      >"$log" 2>&1; then
      echo "bench-compare.sh: building $1 failed (full output in $log); its errors:" >&2
      grep -E 'error|Error|FAILED' "$log" | head -40 >&2 || tail -40 "$log" >&2
      exit 1
    fi
  }
  build_or_explain "$rev (${sha:0:12})" "$base/src" "$base/build"
  build_or_explain "the current tree" "$root" "$root/build-bench/current"
fi
baseBench="$base/build/bench/quorvane_bench"
currentBench="$root/build-bench/current/bench/quorvane_bench"

if [[ $difference == 1 ]]; then
  audio=$(mktemp -d)
  trap 'rm -rf "$audio"' EXIT
  mkdir "$audio/base" "$audio/current"
  for c in $cases; do
    for side in base current; do
      program=$baseBench
      [[ $side == current ]] && program=$currentBench
      QUORVANE_REFERENCE_PATCH_DIR="$root/bench/patches" "$program" --terse --seconds "$seconds" \
        --repeats 1 --case "$c" --write-audio "$audio/$side" >/dev/null
    done
  done
  echo "REV $rev = ${sha:0:12}; current tree $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes')"
  python3 - "$audio" <<'PY'
import array, os, sys
folder = sys.argv[1]
print(f"{'case':<20}{'frames':>9}{'largest difference':>20}{'at frame':>10}{'peak':>10}")
for name in sorted(os.listdir(folder + "/base")):
    a, b = array.array("f"), array.array("f")
    a.frombytes(open(f"{folder}/base/{name}", "rb").read())
    b.frombytes(open(f"{folder}/current/{name}", "rb").read())
    if len(a) != len(b):
        print(f"{name:<20} lengths differ")
        continue
    worst, at = 0.0, -1
    for i, (x, y) in enumerate(zip(a, b)):
        d = abs(x - y) if x == x and y == y else (0.0 if (x != x) == (y != y) else float("inf"))
        if d > worst:
            worst, at = d, i // 2
    peak = max((abs(x) for x in a), default=0.0)
    print(f"{name[:-4]:<20}{len(a) // 2:>9}{worst:>20.3e}{at:>10}{peak:>10.4f}")
PY
  exit 0
fi

if [[ $instructions == 1 ]]; then
  counts=$(mktemp -d)
  trap 'rm -rf "$counts"' EXIT
  # Instructions of the case's process (the largest callgrind total: the
  # benchmark renders each case in a child process of its own).
  count() {  # bench program, case, repeats
    rm -f "$counts"/cg.*
    # A failed run (e.g. an unknown case name) stops here with the benchmark's
    # own message instead of counting nothing.
    if ! QUORVANE_REFERENCE_PATCH_DIR="$root/bench/patches" valgrind --tool=callgrind \
      --callgrind-out-file="$counts/cg.%p" "$1" --terse --seconds 1 --repeats "$3" \
      --case "$2" >/dev/null 2>"$counts/stderr"; then
      grep -v '^==' "$counts/stderr" >&2
      exit 1
    fi
    grep -h '^totals:' "$counts"/cg.* | awk '{ if ($2 > m) m = $2 } END { print m }'
  }
  extra=$(python3 -c "print(max(1, round($seconds)))")
  echo "REV $rev = ${sha:0:12}; current tree $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes'); instructions per frame over $extra s"
  printf '%-16s%14s%14s%10s\n' case 'REV instr' 'now instr' ratio
  for c in $cases; do
    per_frame=()
    for program in "$baseBench" "$currentBench"; do
      short=$(count "$program" "$c" 1)
      long=$(count "$program" "$c" $((1 + extra)))
      per_frame+=("$(python3 -c "print(($long - $short) / ($extra * 48000))")")
    done
    python3 -c "b, c = ${per_frame[0]}, ${per_frame[1]}; print(f'{\"$c\":<16}{b:>14.0f}{c:>14.0f}{b / c:>9.2f}x')"
  done
  exit 0
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
run() {  # side, bench program
  local args=()
  for c in $cases; do args+=(--case "$c"); done
  QUORVANE_REFERENCE_PATCH_DIR="$root/bench/patches" taskset -c "$cpu" "$2" --terse \
    --seconds "$seconds" --repeats "$repeats" "${args[@]}" | sed "s/^case /$1 /" >>"$results"
}
echo "REV $rev = ${sha:0:12}; current tree $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes'); cpu $cpu; $rounds rounds of $repeats x $seconds s"
for ((round = 1; round <= rounds; ++round)); do
  if ((round % 2)); then
    run base "$baseBench"
    run current "$currentBench"
  else
    run current "$currentBench"
    run base "$baseBench"
  fi
  echo "round $round of $rounds done" >&2
done

python3 - "$results" $cases <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    side, name, ns, best, peak, digest = line.split()
    r = rows.setdefault(name, {"base": [], "current": [], "peak": {}, "hash": {}})
    r[side].append(float(ns))
    r["peak"][side] = float(peak)
    r["hash"].setdefault(side, set()).add(digest)
print(f"{'case':<16}{'REV ns/frame':>13}{'now ns/frame':>13}{'speed-up':>10}{'pairs min-max':>16}"
      f"{'REV MiB':>9}{'now MiB':>9}  output")
for name in sys.argv[2:]:
    r = rows.get(name)
    if not r or not r["base"] or not r["current"]:
        print(f"{name:<16} missing")
        continue
    b, c = statistics.median(r["base"]), statistics.median(r["current"])
    # Round by round: REV's run over this tree's run of the same round.
    pairs = [x / y for x, y in zip(r["base"], r["current"])]
    same = r["hash"]["base"] == r["hash"]["current"]
    print(f"{name:<16}{b:>13.1f}{c:>13.1f}{statistics.median(pairs):>9.2f}x"
          f"{min(pairs):>8.2f}-{max(pairs):<7.2f}{r['peak']['base']:>9.1f}{r['peak']['current']:>9.1f}  "
          + ("identical" if same else "differs"))
PY
