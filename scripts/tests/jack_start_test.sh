#!/usr/bin/env bash
# The bounded start of a JACK server (scripts/lib/jack.sh), with stand-ins
# for jackd and jack_lsp on PATH: a jackd that hangs while it starts (its
# clients hang too) and one that ends at once fail within the patience, with
# jackd's own words; a server that answers is taken. jackd is gone at the end
# in every case.
#   jack_start_test.sh <scripts/lib/jack.sh>
set -uo pipefail
jack_patience=2
source "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-jack-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $case: $*"
  failures=$((failures + 1))
}

# check <case> <jackd script> <jack_lsp script> <status> <text the output must hold...>
check() {
  case=$1
  local jackd=$2 lsp=$3 expected=$4 status=0 started elapsed text
  shift 4
  rm -rf "${work:?}/bin" "${work:?}/out"
  mkdir -p "$work/bin"
  printf '#!/bin/sh\necho $$ >"%s/jackd.pid"\n%s\n' "$work" "$jackd" >"$work/bin/jackd"
  printf '#!/bin/sh\n%s\n' "$lsp" >"$work/bin/jack_lsp"
  chmod +x "$work/bin/jackd" "$work/bin/jack_lsp"
  rm -f "$work/jackd.pid"
  started=$SECONDS
  PATH="$work/bin:$PATH" jack_start "$work/jackd.log" -d dummy 2>"$work/out" || status=$?
  [ "$status" = 0 ] && jack_stop
  elapsed=$((SECONDS - started))
  [ "$status" = "$expected" ] || fail "jack_start returned $status, not $expected: $(head -n 5 "$work/out")"
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" || fail "the output lacks \"$text\": $(head -n 5 "$work/out")"
  done
  # The patience, a jack_lsp's second of grace and jackd's end: far below the
  # time-outs of what runs it.
  [ "$elapsed" -le $((jack_patience + 8)) ] || fail "it took $elapsed s"
  [ -z "${jack_pid:-}" ] || fail "jack_pid is still set"
  local pid
  pid=$(cat "$work/jackd.pid" 2>/dev/null)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    fail "jackd still runs"
    kill -KILL "$pid"
  fi
}

check hangs \
  $'echo "jackdmp 1.9.21"\necho "BDB0002 __fop_file_setup: Retry limit (100) exceeded" >&2\nexec sleep 600' \
  'exec sleep 600' 1 \
  "no JACK server answered within 2 s of starting jackd; this cannot run without a JACK server" \
  "BDB0002 __fop_file_setup: Retry limit (100) exceeded"
check ends $'echo "cannot create the server socket" >&2\nexit 3' 'exit 1' 1 \
  "jackd ended (exit status 3) before its server answered; this cannot run without a JACK server" \
  "cannot create the server socket"
check answers 'exec sleep 600' 'test -s "'"$work"'/jackd.pid" && echo system:playback_1' 0

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "jack_start: every case passed"
