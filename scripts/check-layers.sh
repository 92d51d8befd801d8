#!/usr/bin/env bash
# Checks that every project include outside tests goes down the floors of the
# layer table in ARCHITECTURE.md: a file may include files of its own floor,
# of the floors its row names, and of whatever those may include in turn (as
# the static libraries link). Any other project include fails the check, as
# does a source in a folder without a row, or non-test code including test
# code.
#
#   scripts/check-layers.sh [root]     root: the tree to check (default: this one)
#
# The table is the first fenced block under the heading "### The layer table"
# of this repository's ARCHITECTURE.md: one row per floor, its name and the
# floors it may include; lines starting with # are comments. A file's floor
# is the longest row name that is its folder or a parent of it
# (plugin/script/synth.cpp: plugin/script; modules/dsp/slew.h: modules). A
# project include is a quoted include naming a file of the tree, from the
# root or beside the including file. Files below a folder named tests are
# test code: their includes are not checked.
set -euo pipefail

architecture="$(cd "$(dirname "$0")/.." && pwd)/ARCHITECTURE.md"
table_heading='### The layer table'
if [ ! -f "$architecture" ]; then
  echo "layers: $architecture is missing: it holds the layer table" >&2
  exit 1
fi
# The rows of the fenced block under the heading, without comments; nothing
# when the heading or its block is missing.
LAYERS=$(awk -v heading="$table_heading" '
  $0 == heading { under = 1; next }
  !under { next }
  /^```/ { if (inside) exit; inside = 1; next }
  inside { if ($0 !~ /^[[:space:]]*#/) print; next }
  /^#+ / { exit }
' "$architecture")
if ! grep -q '[^[:space:]]' <<<"$LAYERS"; then
  echo "layers: no layer table in $architecture (a fenced block of rows under \"$table_heading\")" >&2
  exit 1
fi

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t files < <(find . -type f -not -path './build*' -not -path './.git/*' | sed 's#^\./##')
fi
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep -E '\.(h|cpp|c)$' \
                         | grep -vE '(^|/)tests/' || true)

# One pass: the table, then every file of the tree (after a line "--"), then
# the quoted includes of the sources (grep's "file:line:text").
status=0
{
  printf '%s\n' "$LAYERS" "--"
  printf '%s\n' "${files[@]}" "--"
  if [ ${#sources[@]} -gt 0 ]; then
    printf '%s\n' "${sources[@]}" | sed 's/^/source /'
    grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${sources[@]}" /dev/null || true
  fi
} | awk '
  function floor_of(path,   dir, best, f) {
    dir = path; sub(/\/[^\/]*$/, "", dir); if (dir == path) dir = "."
    best = ""
    for (f in below)
      if ((dir == f || index(dir, f "/") == 1) && length(f) > length(best)) best = f
    return best
  }
  function normal(path,   n, parts, out, i, k) {
    n = split(path, parts, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "." || parts[i] == "") continue
      if (parts[i] == ".." && k > 0) { k--; continue }
      out[++k] = parts[i]
    }
    path = ""
    for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
    return path
  }
  function reach(f,   n, names, i, todo, head, tail, next_) {
    allowed[f, f] = 1; head = 1; tail = 0
    n = split(below[f], names, " ")
    for (i = 1; i <= n; i++) todo[++tail] = names[i]
    while (head <= tail) {
      next_ = todo[head++]
      if ((f, next_) in allowed) continue
      allowed[f, next_] = 1
      n = split(below[next_], names, " ")
      for (i = 1; i <= n; i++) todo[++tail] = names[i]
    }
  }
  BEGIN { part = 0; faults = 0; checked = 0 }
  $0 == "--" { part++; if (part == 1) for (f in below) reach(f); next }
  part == 0 { if (NF > 0) { below[$1] = ""; for (i = 2; i <= NF; i++) below[$1] = below[$1] " " $i } next }
  part == 1 { tree[$0] = 1; next }
  $1 == "source" && NF == 2 && !(index($0, ":")) {
    if (floor_of($2) == "") {
      print $2 ": its folder has no row in the layer table (ARCHITECTURE.md)"; faults++
    } else checked++
    next
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    include = rest; sub(/^[^"]*"/, "", include); sub(/".*/, "", include)
    from = floor_of(file)
    if (from == "") next
    if (include in tree) target = include
    else {
      dir = file; sub(/\/[^\/]*$/, "", dir); if (dir == file) dir = "."
      target = normal(dir "/" include)
      if (!(target in tree)) next  # a system or third-party header
    }
    if (("/" target) ~ /\/tests\//) {
      print file ":" line ": includes test code \"" include "\""; faults++; next
    }
    to = floor_of(target)
    if (!((from, to) in allowed)) {
      print file ":" line ": " from " may not include \"" include "\" (floor " (to == "" ? "none" : to) ")"
      faults++
    }
  }
  END {
    if (faults > 0) {
      print "layers: " faults " includes or files break the layer table (ARCHITECTURE.md)" > "/dev/stderr"
      exit 1
    }
    print "layers: the project includes of " checked " files follow the layer table"
  }' || status=1
exit $status
