#!/usr/bin/env bash
# The layer check on small trees of its own floors: a tree whose includes go
# down the table passes; each wrong include (upwards, into a floor the row
# does not reach, into test code, by a relative path) fails with the file,
# the line and the floors named; so does a source in a folder without a row.
#   check_layers_test.sh <scripts/check-layers.sh>
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree where every include is allowed: down one floor, down several
# (through the rows named), within a floor, and anything from tests.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cd "$work/tree"
  mkdir -p plugin/services engine/tests modules/dsp gui/rack/script gui/controls document script
  printf '#pragma once\n' >plugin/services/os_helpers.h
  printf '#pragma once\n#include "plugin/services/os_helpers.h"\n' >engine/module.h
  printf '#include "engine/module.h"\n#include <vector>\n#include "lua.h"\n' >engine/module.cpp
  printf '#pragma once\n#include "engine/module.h"\n' >modules/dsp/slew.h
  printf '#pragma once\n#include "modules/dsp/slew.h"\n' >document/document.h
  printf '#pragma once\n#include "document/document.h"\n' >gui/controls/knob.h
  printf '#pragma once\n#include "gui/controls/knob.h"\n#include "plugin/services/os_helpers.h"\n' \
    >gui/rack/rack.h
  printf '#include "gui/rack/rack.h"\n#include "rack.h"\n' >gui/rack/rack.cpp
  printf '#include "gui/rack/rack.h"\n' >gui/rack/script/quorvane_synth.cpp
  printf '#include "gui/rack/script/quorvane_synth.cpp"\n' >engine/tests/up_test.cpp
  printf 'not a source\n' >README.md
  cd - >/dev/null
}

# expect_pass <case>, expect_fail <case> <text the output must hold>
expect_pass() {
  local output
  if ! output=$("$check" "$work/tree" 2>&1); then
    echo "FAIL $1: the check failed:"; echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $1: $output"
  fi
}
expect_fail() {
  local output status
  output=$("$check" "$work/tree" 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    echo "FAIL $1: the check passed:"; echo "$output"
    failures=$((failures + 1))
  elif [[ $output != *"$2"* ]]; then
    echo "FAIL $1: the output does not hold '$2':"; echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $1: $(grep -F -- "$2" <<<"$output" | head -n 1)"
  fi
}

make_tree
expect_pass "includes down the floors"

make_tree
printf '#include "gui/rack/rack.h"\n' >>"$work/tree/engine/module.cpp"
expect_fail "the engine includes the rack" \
  'engine/module.cpp:4: engine may not include "gui/rack/rack.h" (floor gui/rack)'

make_tree
printf '#include "engine/module.h"\n' >>"$work/tree/plugin/services/os_helpers.h"
expect_fail "the ground floor includes the engine" \
  'plugin/services/os_helpers.h:2: plugin/services may not include "engine/module.h" (floor engine)'

make_tree
printf '#include "gui/rack/script/quorvane_synth.cpp"\n' >>"$work/tree/gui/rack/rack.cpp"
expect_fail "the rack includes its script floor" \
  'gui/rack/rack.cpp:3: gui/rack may not include "gui/rack/script/quorvane_synth.cpp" (floor gui/rack/script)'

make_tree
printf '#include "../rack/rack.h"\n' >>"$work/tree/gui/controls/knob.h"
expect_fail "a relative include upwards" \
  'gui/controls/knob.h:3: gui/controls may not include "../rack/rack.h" (floor gui/rack)'

make_tree
printf '#include "engine/tests/up_test.cpp"\n' >>"$work/tree/gui/rack/rack.cpp"
expect_fail "code includes test code" 'gui/rack/rack.cpp:3: includes test code'

make_tree
mkdir -p "$work/tree/attic"
printf 'int x;\n' >"$work/tree/attic/old.cpp"
expect_fail "a folder without a row" 'attic/old.cpp: its folder has no row in the layer table'

# The table comes from the ARCHITECTURE.md beside the script's folder: a copy
# of the check beside a page of its own follows that page's table, and fails
# clearly when the page or its table is missing.
page_check() {
  local check_copy=$work/repo/scripts/check-layers.sh
  rm -rf "$work/repo"
  mkdir -p "$work/repo/scripts"
  cp "$check" "$check_copy"
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >"$work/repo/ARCHITECTURE.md"; fi
  "$check_copy" "$work/tree" 2>&1
}
expect_page() {
  local name=$1 expected=$2 want_status=$3 output status
  shift 3
  output=$(page_check "$@")
  status=$?
  if [ "$want_status" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL $name: the check failed:"; echo "$output"
    failures=$((failures + 1))
  elif [ "$want_status" = fail ] && [ $status -eq 0 ]; then
    echo "FAIL $name: the check passed:"; echo "$output"
    failures=$((failures + 1))
  elif [[ $output != *"$expected"* ]]; then
    echo "FAIL $name: the output does not hold '$expected':"; echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(grep -F -- "$expected" <<<"$output" | head -n 1)"
  fi
}
fence='```'
page_rows=('plugin/services' 'engine plugin/services' 'modules engine' 'document engine modules'
           'script plugin/services' 'gui/controls document' 'gui/rack gui/controls')

make_tree
expect_page "the page's table" 'follow the layer table' pass \
  '# Architecture' '### The layer table' "$fence" '# floor may include' "${page_rows[@]}" "$fence"

make_tree
expect_page "a row taken from the page's table" \
  'gui/rack/rack.h:2: gui/rack may not include "gui/controls/knob.h" (floor gui/controls)' fail \
  '### The layer table' "$fence" "${page_rows[@]:0:6}" 'gui/rack script' "$fence"

make_tree
expect_page "a page without the table's heading" 'no layer table in' fail \
  '### Floors' "$fence" "${page_rows[@]}" "$fence"

make_tree
expect_page "a heading without a fenced block" 'no layer table in' fail \
  '### The layer table' "${page_rows[@]}" '### Next'

make_tree
expect_page "no page" 'ARCHITECTURE.md is missing' fail

if [ $failures -gt 0 ]; then
  echo "$failures cases failed"
  exit 1
fi
echo "every case behaved"
