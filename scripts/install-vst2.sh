#!/usr/bin/env bash
# Builds the VST2 plug-in and installs it for the current user:
# "Quorvane RK-3.so" into ~/.vst (or $QUORVANE_VST2_INSTALL_DIR), and the
# product folder "Kestrune Audio/Quorvane RK-3" (support script, Lua modules,
# data folders, bin64/"Quorvane RK-3 Shared.bin", the standalone program
# quorvane_rk3_standalone) under the install root,
# where the plug-in looks for it: /opt when it can be written, else
# ${XDG_DATA_HOME:-~/.local/share} (or $QUORVANE_INSTALL_ROOT). No root needed
# for the per-user places.
#   scripts/install-vst2.sh [build dir] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
. scripts/lib/install-places.sh
cmake -S . -B "$dir" -G Ninja -DQUORVANE_INSTALL_ROOT="$QUORVANE_ROOT" \
  -DQUORVANE_VST2_INSTALL_DIR="$QUORVANE_VST2_DIR" "$@"
cmake --build "$dir" -j "$(nproc)" --target quorvane_rk3_vst quorvane_rk3_standalone quorvane_product_stage
cmake --install "$dir" --component product
cmake --install "$dir" --component vst2
echo "Installed $QUORVANE_VST2_DIR/Quorvane RK-3.so"
echo "Installed $QUORVANE_PRODUCT_DIR (with the standalone program quorvane_rk3_standalone)"
