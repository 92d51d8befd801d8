#!/usr/bin/env bash
# Installs dependencies, builds and installs the VST2 plug-in and its product
# folder (scripts/install-vst2.sh), then plays the demo melody through the
# installed plug-in's VST2 entry. Arguments go to the demo (a WAV file name).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-vst2.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvane_demo
exec ./build/demo/quorvane_demo "${QUORVANE_VST2_INSTALL_DIR:-$HOME/.vst}/Quorvane RK-3.so" "$@"
