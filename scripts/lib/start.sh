#!/usr/bin/env bash
# What scripts/run.sh starts once everything is built and installed:
# - with a display (DISPLAY set and its X server answering): the standalone
#   program, which plays on the default audio device (its Setup dialog opens
#   at the first start, when it has no settings file yet);
# - without one: the headless demo, which plays a melody through the
#   installed VST2 plug-in, prints the pitch and level of each note and fails
#   when one is not heard at its pitch.
#   scripts/lib/start.sh <standalone program> <demo program> <plug-in .so> [demo args...]
# The demo's arguments (an output WAV file name) are used on the demo path only.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 <standalone program> <demo program> <plug-in .so> [demo args...]" >&2
  exit 2
fi
standalone=$1
demo=$2
plugin=$3
shift 3

# A DISPLAY that names a server which does not answer (an ssh session without
# forwarding, a stale variable) counts as no display.
display_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  if ! command -v xdpyinfo >/dev/null 2>&1; then
    echo "start: xdpyinfo is missing (scripts/install-deps.sh installs x11-utils);" \
      "cannot tell whether DISPLAY=$DISPLAY answers" >&2
    return 1
  fi
  timeout 10 xdpyinfo >/dev/null 2>&1
}

if display_answers; then
  echo "start: display $DISPLAY present: starting the standalone program $standalone"
  exec "$standalone"
fi
if [ -n "${DISPLAY:-}" ]; then
  echo "start: the X server of DISPLAY=$DISPLAY does not answer: playing the demo instead"
else
  echo "start: no display: playing the demo through $plugin"
fi
exec "$demo" "$plugin" "$@"
