#!/usr/bin/env bash
# Installs dependencies, builds and installs the VST2 and VST3 plug-ins, the
# standalone program with its desktop entry and the product folder where
# hosts and desktops look for them (scripts/install.sh), then starts what a
# musician runs (scripts/lib/start.sh): the standalone program on the default
# audio device when a display is present, else the demo melody played through
# the installed plug-in's VST2 entry. Arguments go to the demo (a WAV file
# name).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install.sh build
cmake --build build -j "$(nproc)" --target quorvane_demo
. scripts/lib/install-places.sh
exec ./scripts/lib/start.sh "$QUORVANE_PRODUCT_DIR/quorvane_rk3_standalone" \
  ./build/demo/quorvane_demo "$QUORVANE_VST2_FILE" "$@"
