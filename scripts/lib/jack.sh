# A JACK server of a script's own, started with a bounded wait. Sourced by
# the scripts that play through JACK (scripts/ardour-held-key.sh).

# How long the server gets to answer once jackd starts, in seconds. On the
# dummy driver it answers within a second; a jackd that has not answered in
# 10 s hangs (as each one does once a jackd killed while it started has left
# the machine's JACK metadata database broken).
jack_patience=${jack_patience:-10}
# The longest one jack_lsp may take meanwhile: a client asked while its
# server still starts can hang for good.
jack_list_patience=3

# jack_start <log> <jackd arguments...>: starts jackd in the background (the
# server JACK_DEFAULT_SERVER names; its output in log) and waits until
# jack_lsp lists the server's ports, for at most jack_patience seconds. Sets
# jack_pid. When jackd ends first or no server answers in time, it ends
# jackd, says so on stderr with jackd's log and returns 1.
jack_start() {
  local log=$1 deadline left out status why
  shift
  jackd "$@" >"$log" 2>&1 &
  jack_pid=$!
  deadline=$((SECONDS + jack_patience))
  while true; do
    if ! kill -0 "$jack_pid" 2>/dev/null; then
      status=0
      wait "$jack_pid" || status=$?
      jack_pid=""
      why="jackd ended (exit status $status) before its server answered"
      break
    fi
    left=$((deadline - SECONDS))
    if [ "$left" -le 0 ]; then
      why="no JACK server answered within $jack_patience s of starting jackd"
      break
    fi
    [ "$left" -le "$jack_list_patience" ] || left=$jack_list_patience
    out=$(timeout -k 1 "$left" jack_lsp 2>/dev/null) || true
    case "$out" in *system:*) return 0 ;; esac
    sleep 0.05
  done
  jack_stop # first: jackd writes what it holds back as it ends
  {
    echo "$why; this cannot run without a JACK server. jackd's log ($log):"
    cat "$log"
  } >&2
  return 1
}

# jack_stop: ends the jackd of jack_start, if it still runs: SIGTERM (after
# SIGCONT), SIGKILL when it is still there 5 s later.
jack_stop() {
  [ -n "${jack_pid:-}" ] || return 0
  kill -CONT "$jack_pid" 2>/dev/null || true
  kill -TERM "$jack_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$jack_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  jack_pid=""
}
