#!/usr/bin/env bash
# scripts/bench-compare.sh's builds on a machine without ccache: its
# configuration (scripts/lib/bench-configure.sh) of this tree compiles the
# first library of the benchmark, with a PATH from which ccache is left out
# whatever the machine has.
#   bench_configure_test.sh <repository root>
set -euo pipefail
root=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench-configure.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A PATH of links to every program of the real PATH but ccache. The first
# folder that has a name wins, as on the real PATH. The links are made by one
# ln: one process per program (a few thousand) took a minute on a busy machine.
mkdir "$tmp/bin"
declare -A seen=()
programs=()
IFS=: read -r -a folders <<<"$PATH"
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  for program in "$folder"/*; do
    name=${program##*/}
    [ "$name" = ccache ] && continue
    [ -z "${seen[$name]:-}" ] && [ -x "$program" ] || continue
    seen[$name]=1
    programs+=("$program")
  done
done
[ ${#programs[@]} -eq 0 ] || ln -s -t "$tmp/bin" -- "${programs[@]}"
export PATH="$tmp/bin"
if command -v ccache >/dev/null; then
  echo "FAILED: ccache is still on the test's PATH" >&2
  exit 1
fi

. "$root/scripts/lib/bench-configure.sh"
if ! bench_configure "$root" "$tmp/build" >"$tmp/configure.log" 2>&1; then
  cat "$tmp/configure.log" >&2
  echo "FAILED: the benchmark build does not configure without ccache" >&2
  exit 1
fi
if ! cmake --build "$tmp/build" --target quorvane_hostsupport >"$tmp/build.log" 2>&1; then
  tail -20 "$tmp/build.log" >&2
  echo "FAILED: the benchmark build does not compile without ccache" >&2
  exit 1
fi
echo "PASS: the benchmark build compiles without ccache"
