#!/usr/bin/env bash
# Renders the benchmark cases with two builds side by side on one core:
#   scripts/bench-compare.sh REV [options]
# REV (any git revision, e.g. main or HEAD~3) is checked out as a worktree of
# its own (build-bench/compare/REV-SHA) and built in Release (plain x86-64, no
# -march), as is this tree (build-bench/current). REV is measured with the
# first of these that builds, and the script says which:
#   1. REV's own benchmark harness (bench/), when it reads the options this
#      script passes (--terse, --case);
#   2. this tree's bench/ laid over REV's (all cases), when it compiles
#      against REV's engine;
#   3. REV's own harness in its own mode (--only NAME/SLICE, its table parsed):
#      the cases outside its own list are reported as missing.
# Each build's errors are printed (the full log is kept); a REV that builds
# none of these stops the script. The cases then run alternately, REV and
# this tree in turn (who goes first swaps every round), each case in a fresh
# process pinned to one core with taskset. Prints per case the median CPU ns
# per output frame of each build over all rounds, the speed-up (REV / this
# tree) taken round by round (REV's run and this tree's of the same round) as
# the median and the min-max of those pairs, the peak memory of each, and
# whether the rendered audio is bit-identical (equal output hashes).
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
# QUORVANE_BENCH_JOBS sets the build's parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ $# -lt 1 || $1 == -* ]]; then
  sed -n '2,42p' "$0" | sed 's/^# \{0,1\}//'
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
patches="$root/bench/patches"
. "$root/scripts/lib/bench-configure.sh"
# Builds the benchmark; on failure prints the errors (the whole output stays
# in the build folder's .log) and returns 1.
build_bench() {  # what, source folder, build folder
  local log="$3.log"
  mkdir -p "$3"
  if { bench_configure "$2" "$3" && cmake --build "$3" -j "${QUORVANE_BENCH_JOBS:-4}" \
    --target quorvane_bench; } >"$log" 2>&1; then
    return 0
  fi
  echo "bench-compare.sh: building $1 failed (full output in $log); its errors:" >&2
  grep -E 'error:|^FAILED:|CMake Error' "$log" | head -40 >&2 || tail -40 "$log" >&2
  return 1
}
# REV's bench folder as REV has it (a laid-over one from an earlier run goes).
restore_rev_bench() {
  git -C "$base/src" checkout -q -- bench
  git -C "$base/src" clean -fdq -- bench
}
# How REV's benchmark is driven: "terse" (reads --terse and --case) or
# "native" (REV's own harness in its own mode); kept for --no-build.
harness_file="$base/harness"
if [[ $build == 1 ]]; then
  if [[ ! -d $base/src ]]; then
    mkdir -p "$base"
    git worktree add --detach "$base/src" "$sha" >/dev/null
  fi
  restore_rev_bench
  own="$base/src/bench/quorvane_bench.cpp"
  what="$rev (${sha:0:12})"
  if [[ -f $own ]] && grep -q '"--terse"' "$own" && grep -q '"--case"' "$own"; then
    echo "bench-compare.sh: building $rev with its own benchmark harness" >&2
    build_bench "$what" "$base/src" "$base/build" || exit 1
    echo terse >"$harness_file"
  else
    echo "bench-compare.sh: $rev's benchmark harness (bench/quorvane_bench.cpp) lacks --terse" \
      "or --case, which this script passes" >&2
    # A bench/ that failed against REV once fails again: not retried while
    # its files stay the same (their digest is kept with the failed log).
    digest=$(cd "$root" && find bench -type f | sort | xargs sha1sum | sha1sum | cut -d' ' -f1)
    failed="$base/overlay-failed-$digest.log"
    overlaid=0
    if [[ -f $failed ]]; then
      echo "bench-compare.sh: this tree's bench/ (unchanged) did not compile against $rev" \
        "before; its errors:" >&2
      grep -E 'error:|^FAILED:|CMake Error' "$failed" | head -20 >&2 || true
    else
      echo "bench-compare.sh: trying this tree's bench/ laid over $rev" >&2
      rm -rf "$base/src/bench"
      cp -r "$root/bench" "$base/src/bench"
      if build_bench "$what with this tree's bench/" "$base/src" "$base/build"; then
        overlaid=1
      else
        cp "$base/build.log" "$failed"
      fi
    fi
    if [[ $overlaid == 1 ]]; then
      echo "bench-compare.sh: $rev measured with this tree's bench/ laid over it" >&2
      echo terse >"$harness_file"
    else
      echo "bench-compare.sh: this tree's bench/ does not compile against $rev (errors above:" \
        "the engine interface it uses differs); measuring $rev with its own harness in its own" \
        "mode (--only NAME/SLICE), where cases outside its own list are missing" >&2
      restore_rev_bench
      build_bench "$what with its own harness" "$base/src" "$base/build" || exit 1
      echo native >"$harness_file"
    fi
  fi
  build_bench "the current tree" "$root" "$root/build-bench/current" || exit 1
fi
if [[ ! -f $harness_file ]]; then
  echo "bench-compare.sh: $rev has not been built yet (run without --no-build)" >&2
  exit 1
fi
harness=$(cat "$harness_file")
baseBench="$base/build/bench/quorvane_bench"
currentBench="$root/build-bench/current/bench/quorvane_bench"

# Runs the cases with a benchmark program and prints one line per case that
# ran: "case NAME/SLICE ns-per-frame best-ns-per-frame peak-MiB hash". Further
# options (--seconds, --repeats, --write-audio) go to the program. A harness
# in its own mode runs each case alone (--only) and its table row is read;
# a case it does not have prints nothing.
# The program starts under the command in the array launch (e.g. taskset).
launch=()
bench_cases() {  # program, harness kind, "cases", options...
  local program=$1 kind=$2 list=$3 c
  shift 3
  if [[ $kind == terse ]]; then
    local args=()
    for c in $list; do args+=(--case "$c"); done
    QUORVANE_REFERENCE_PATCH_DIR="$patches" "${launch[@]}" "$program" --terse "${args[@]}" "$@"
    return
  fi
  for c in $list; do
    # Row: patch slice modules ns [best] x-real-time [best] wall-ns peak-MiB hash
    QUORVANE_REFERENCE_PATCH_DIR="$patches" "${launch[@]}" "$program" --no-pin --only "$c" "$@" |
      awk -v want="$c" '{ gsub(/[][]/, " "); $0 = $0 }
        $1 "/" $2 == want && NF == 10 { print "case", want, $4, $5, $9, $10 }'
  done
}

missing_note="missing"
[[ $harness == native ]] && missing_note="missing: REV's harness has no such case"
# The program and harness kind of a side (base: REV, current: this tree).
side_program() { if [[ $1 == base ]]; then echo "$baseBench"; else echo "$currentBench"; fi; }
side_harness() { if [[ $1 == base ]]; then echo "$harness"; else echo terse; fi; }
revline="REV $rev = ${sha:0:12} (harness: $harness); current tree $(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo '+changes')"

if [[ $difference == 1 ]]; then
  audio=$(mktemp -d)
  trap 'rm -rf "$audio"' EXIT
  mkdir "$audio/base" "$audio/current"
  for c in $cases; do
    for side in base current; do
      bench_cases "$(side_program $side)" "$(side_harness $side)" "$c" --seconds "$seconds" \
        --repeats 1 --write-audio "$audio/$side" >/dev/null
    done
  done
  echo "$revline"
  python3 - "$audio" "$missing_note" $cases <<'PY'
import array, os, sys
folder, missing = sys.argv[1], sys.argv[2]
print(f"{'case':<20}{'frames':>9}{'largest difference':>20}{'at frame':>10}{'peak':>10}")
for case in sys.argv[3:]:
    name = case.replace("/", "-")
    paths = [f"{folder}/{side}/{name}.f32" for side in ("base", "current")]
    if not all(os.path.exists(path) for path in paths):
        print(f"{name:<20} {missing if not os.path.exists(paths[0]) else 'missing'}")
        continue
    a, b = array.array("f"), array.array("f")
    a.frombytes(open(paths[0], "rb").read())
    b.frombytes(open(paths[1], "rb").read())
    if len(a) != len(b):
        print(f"{name:<20} lengths differ")
        continue
    worst, at = 0.0, -1
    for i, (x, y) in enumerate(zip(a, b)):
        d = abs(x - y) if x == x and y == y else (0.0 if (x != x) == (y != y) else float("inf"))
        if d > worst:
            worst, at = d, i // 2
    peak = max((abs(x) for x in a), default=0.0)
    print(f"{name:<20}{len(a) // 2:>9}{worst:>20.3e}{at:>10}{peak:>10.4f}")
PY
  exit 0
fi

if [[ $instructions == 1 ]]; then
  counts=$(mktemp -d)
  trap 'rm -rf "$counts"' EXIT
  launch=(valgrind --tool=callgrind "--callgrind-out-file=$counts/cg.%p")
  # Instructions of the case's process (the largest callgrind total: the
  # benchmark renders each case in a child process of its own), or nothing
  # when the harness does not have the case.
  count() {  # side, case, repeats
    rm -f "$counts"/cg.*
    # A failed run (e.g. an unknown case name) stops here with the benchmark's
    # own message instead of counting nothing.
    if ! bench_cases "$(side_program "$1")" "$(side_harness "$1")" "$2" --seconds 1 \
      --repeats "$3" >"$counts/stdout" 2>"$counts/stderr"; then
      grep -v '^==' "$counts/stderr" >&2
      exit 1
    fi
    grep -q "^case $2 " "$counts/stdout" || return 0
    grep -h '^totals:' "$counts"/cg.* | awk '{ if ($2 > m) m = $2 } END { print m }'
  }
  extra=$(python3 -c "print(max(1, round($seconds)))")
  echo "$revline; instructions per frame over $extra s"
  printf '%-16s%14s%14s%10s\n' case 'REV instr' 'now instr' ratio
  for c in $cases; do
    per_frame=()
    for side in base current; do
      short=$(count $side "$c" 1)
      long=$(count $side "$c" $((1 + extra)))
      [[ -n $short && -n $long ]] || break
      per_frame+=("$(python3 -c "print(($long - $short) / ($extra * 48000))")")
    done
    if ((${#per_frame[@]} < 2)); then
      note=missing
      ((${#per_frame[@]} == 0)) && note=$missing_note
      printf '%-16s %s\n' "$c" "$note"
      continue
    fi
    python3 -c "b, c = ${per_frame[0]}, ${per_frame[1]}; print(f'{\"$c\":<16}{b:>14.0f}{c:>14.0f}{b / c:>9.2f}x')"
  done
  exit 0
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
launch=(taskset -c "$cpu")
run() {  # side
  bench_cases "$(side_program "$1")" "$(side_harness "$1")" "$cases" --seconds "$seconds" \
    --repeats "$repeats" | sed "s/^case /$1 /" >>"$results"
}
echo "$revline; cpu $cpu; $rounds rounds of $repeats x $seconds s"
for ((round = 1; round <= rounds; ++round)); do
  if ((round % 2)); then
    run base
    run current
  else
    run current
    run base
  fi
  echo "round $round of $rounds done" >&2
done

python3 - "$results" "$missing_note" $cases <<'PY'
import statistics, sys
missing = sys.argv[2]
rows = {}
for line in open(sys.argv[1]):
    side, name, ns, best, peak, digest = line.split()
    r = rows.setdefault(name, {"base": [], "current": [], "peak": {}, "hash": {}})
    r[side].append(float(ns))
    r["peak"][side] = float(peak)
    r["hash"].setdefault(side, set()).add(digest)
print(f"{'case':<16}{'REV ns/frame':>13}{'now ns/frame':>13}{'speed-up':>10}{'pairs min-max':>16}"
      f"{'REV MiB':>9}{'now MiB':>9}  output")
for name in sys.argv[3:]:
    r = rows.get(name)
    if not r or not r["base"] or not r["current"]:
        print(f"{name:<16} {missing if not r or not r['base'] else 'missing'}")
        continue
    b, c = statistics.median(r["base"]), statistics.median(r["current"])
    # Round by round: REV's run over this tree's run of the same round.
    pairs = [x / y for x, y in zip(r["base"], r["current"])]
    same = r["hash"]["base"] == r["hash"]["current"]
    print(f"{name:<16}{b:>13.1f}{c:>13.1f}{statistics.median(pairs):>9.2f}x"
          f"{min(pairs):>8.2f}-{max(pairs):<7.2f}{r['peak']['base']:>9.1f}{r['peak']['current']:>9.1f}  "
          + ("identical" if same else "differs"))
PY
