#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private, headless X server (Xvfb):
#   scripts/with-xvfb.sh [--reset] [--wm] [--screen WxHxD] <command> [args...]
# The GUI test programs are started through it by ctest. Xvfb picks a free
# display number itself (-displayfd), so parallel test runs never race for one
# the way a guessed number would. The server ends with the command; the
# command's exit status is returned. The server keeps its state when its
# last client leaves (-noreset), unless --reset asks for a bare server as a
# user starts one, which forgets every atom then. --wm runs a window manager
# (openbox) on it first, as on a desktop: it takes the X input focus at
# clicks. --screen sets the screen (default 1280x1024x24).
set -uo pipefail

noreset=-noreset
wm=""
screen=1280x1024x24
while [ $# -gt 0 ]; do
  case "$1" in
    --reset) noreset="" ;;
    --wm) wm=openbox ;;
    --screen) screen=${2:?--screen needs WxHxD}; shift ;;
    *) break ;;
  esac
  shift
done
if [ -n "$wm" ] && ! command -v "$wm" >/dev/null 2>&1; then
  echo "with-xvfb.sh: $wm is not installed (scripts/install-deps.sh installs it)" >&2
  exit 127
fi

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb.sh: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
  exit 127
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-xvfb.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "${wm_pid:-}" ]; then
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp $noreset \
  3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!

# Xvfb writes the display number and a line end once it accepts clients.
for _ in $(seq 1 1200); do  # up to 60 s on a loaded machine
  if grep -q . "$tmp/display" 2>/dev/null && [ "$(tail -c 1 "$tmp/display" | od -An -c | tr -d ' ')" = '\n' ]; then
    break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display=$(head -n 1 "$tmp/display" | tr -d '[:space:]')
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb reported no display within 60 s" >&2
  exit 1
fi

if [ -n "$wm" ]; then
  DISPLAY=":$display" "$wm" >"$tmp/wm.log" 2>&1 &
  wm_pid=$!
  # The manager has taken the screen once it owns the WM_S0 selection
  # (within a second on an idle machine).
  for _ in $(seq 1 1200); do  # up to 60 s on a loaded machine
    if DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; then
      break
    fi
    sleep 0.05
  done
  # Owning the selection is not yet serving clients: openbox can lose the map
  # request of a window mapped in its first moments, and that window then
  # never shows. A probe window (xmessage) is mapped, anew if it was lost,
  # until the manager lists it; then it goes, and the command starts.
  managed=""
  for _ in $(seq 1 30); do  # up to 60 s on a loaded machine
    DISPLAY=":$display" xmessage -name quorvane-wm-probe "window manager probe" \
      >/dev/null 2>&1 &
    probe_pid=$!
    for _ in $(seq 1 40); do
      if DISPLAY=":$display" xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 0x; then
        managed=yes
        break
      fi
      sleep 0.05
    done
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
    [ -n "$managed" ] && break
  done
  if [ -z "$managed" ]; then
    echo "with-xvfb.sh: $wm did not manage a window within 60 s" >&2
    exit 1
  fi
  # The probe's window is gone once the manager has let it go.
  for _ in $(seq 1 1200); do
    DISPLAY=":$display" xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 0x || break
    sleep 0.05
  done
fi

DISPLAY=":$display" "$@"
status=$?
exit $status
