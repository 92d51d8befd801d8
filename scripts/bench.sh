#!/usr/bin/env bash
# Builds the engine benchmark in the shipped build type (Release, the one
# scripts/install.sh and so scripts/run.sh install: scripts/lib/shipped-build.sh)
# and runs it:
#   scripts/bench.sh [benchmark options...]   e.g. --seconds 5 --repeats 7
# It renders the reference patches of bench/patches/ offline and prints, per
# patch, CPU nanoseconds per output frame, the real-time factor on one core
# and the peak memory. QUORVANE_BENCH_BUILD_DIR picks the build directory.
#
#   scripts/bench.sh --controller [options...]   e.g. --slices "512 64 1"
# builds and runs the plug-in controller's benchmark instead: the one-voice
# patch through the synth controller's Process, per slice size, next to the
# engine alone (bench/controller_bench.cpp). Pin it: taskset -c 7 scripts/bench.sh ...
#
#   scripts/bench.sh --plugin [options...]   e.g. --pairs 5 --seconds 2 --instances 4 --played 3
# builds our VST2 plug-in and bench/plugin_bench.cpp and compares the plug-in,
# through its binary entry, with another VST2 instrument: amsynth's
# (/usr/lib/vst/amsynth_vst.so, the Debian package amsynth is installed when
# it is missing) or the one named by QUORVANE_BENCH_PEER. Our plug-in plays the
# one-voice reference patch. The pairs run on CPU QUORVANE_BENCH_CPU (default
# the last one); without a display the run gets a headless X server, as a
# desktop host has a display. With the display come the editor figures (idle
# editor over none at 100 % and 200 % zoom, the plug-in's own threads with no
# editor, a knob drag, opening the editor) and the standalone program idling
# with a small patch; --ours-knob X,Y and --peer-knob X,Y (editor pixels at
# 100 %) choose the knobs dragged. It first says which build type it measures.
#
#   scripts/bench.sh --editor-calls [options...]   e.g. --processes 3 --rounds 12
# builds our VST2 plug-in and bench/editor_calls_bench.cpp and times the host
# UI thread's editor calls (another instance's editor open and close, its
# close, the keeper's idle) while a keeper instance with its editor open gets
# a state every 10 ms; without a display it gets a headless X server.
# QUORVANE_BENCH_PLUGIN names another build of the plug-in to measure (with
# PROGRAMFILES set to its product folder's root).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUORVANE_BENCH_BUILD_DIR:-build-bench}
target=quorvane_bench
plugin=0
if [[ ${1:-} == --controller ]]; then
  target=quorvane_controller_bench
  shift
elif [[ ${1:-} == --editor-calls ]]; then
  target=quorvane_editor_calls_bench
  plugin=2
  shift
elif [[ ${1:-} == --plugin ]]; then
  target=quorvane_plugin_bench
  plugin=1
  shift
fi
. scripts/lib/shipped-build.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$QUORVANE_SHIPPED_BUILD_TYPE" \
  -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
if [[ $plugin == 0 ]]; then
  cmake --build "$dir" -j "$(nproc)" --target "$target"
  exec "$dir/bench/$target" "$@"
fi

if [[ $plugin == 2 ]]; then
  cmake --build "$dir" -j "$(nproc)" --target "$target" quorvane_rk3_vst
  echo "bench.sh: measuring the $QUORVANE_SHIPPED_BUILD_TYPE build, the build type scripts/install.sh (scripts/run.sh) installs"
  export PROGRAMFILES=${PROGRAMFILES:-"$(cd "$dir" && pwd)/stage"}
  run=("$dir/bench/$target" --plugin "${QUORVANE_BENCH_PLUGIN:-$dir/vst2/Quorvane RK-3.so}"
    --patch bench/patches/b_one_voice.llon "$@")
  if [[ -z ${DISPLAY:-} ]]; then
    exec scripts/with-xvfb.sh "${run[@]}"
  fi
  exec "${run[@]}"
fi
cmake --build "$dir" -j "$(nproc)" --target "$target" quorvane_rk3_vst quorvane_rk3_standalone
echo "bench.sh: measuring the $QUORVANE_SHIPPED_BUILD_TYPE build, the build type scripts/install.sh (scripts/run.sh) installs"
peer=${QUORVANE_BENCH_PEER:-/usr/lib/vst/amsynth_vst.so}
if [[ ! -f $peer && -z ${QUORVANE_BENCH_PEER:-} ]]; then
  echo "bench.sh: installing the peer instrument (Debian package amsynth)" >&2
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends amsynth >&2 ||
    { $sudo apt-get update >&2 && $sudo apt-get install -y --no-install-recommends amsynth >&2; }
fi
if [[ ! -f $peer ]]; then
  echo "bench.sh: no peer VST2 instrument at $peer" >&2
  exit 1
fi
# Our state chunk of the one-voice patch: the product's header, then the text
# after a blank (the plug-in's own text never starts with one, so the
# benchmark sees when the patch has been loaded).
state=$(mktemp "${TMPDIR:-/tmp}/quorvane-bench-state.XXXXXX")
trap 'rm -f "$state"' EXIT
patch=bench/patches/b_one_voice.llon
{ printf 'QRK3STATE 1 %d\n ' "$(($(stat -c %s "$patch") + 1))"; cat "$patch"; } >"$state"
# The knobs dragged: the filter cutoff of our SV Filter panel and of amsynth.
run=("$dir/bench/$target" --ours "$dir/vst2/Quorvane RK-3.so" --peer "$peer"
  --ours-state "$state" --cpu "${QUORVANE_BENCH_CPU:-$(($(nproc) - 1))}"
  --ours-knob 448,268 --peer-knob 346,133 --standalone "$dir/standalone/quorvane_rk3_standalone" "$@")
# The plug-in finds its product folder (scripts, data) in the build's stage.
export PROGRAMFILES="$(cd "$dir" && pwd)/stage"
if [[ -z ${DISPLAY:-} ]]; then
  # Room for the editor at 200 % zoom (2400 x 1520): on a smaller screen it
  # fits itself to the screen at a lower zoom.
  scripts/with-xvfb.sh --screen 2560x1600x24 "${run[@]}"
else
  "${run[@]}"
fi
