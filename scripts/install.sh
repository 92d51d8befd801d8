#!/usr/bin/env bash
# Builds Quorvane RK-3 and installs it where Linux hosts and desktops look for
# it (scripts/lib/install-places.sh):
#   as root:        VST2 "Quorvane RK-3.so" in /usr/local/lib/vst, the VST3
#                   bundle "Quorvane RK-3.vst3" in /usr/local/lib/vst3, the
#                   product folder "Kestrune Audio/Quorvane RK-3" (scripts,
#                   data, bin64/"Quorvane RK-3 Shared.bin", the standalone
#                   program quorvane_rk3_standalone) under /opt and the
#                   standalone's desktop entry in /usr/local/share/applications;
#   as another user: ~/.vst, ~/.vst3, the product folder under /opt when it can
#                   be written, else ${XDG_DATA_HOME:-~/.local/share}, and the
#                   desktop entry in ${XDG_DATA_HOME:-~/.local/share}/applications.
# QUORVANE_INSTALL_ROOT, QUORVANE_VST2_INSTALL_DIR, QUORVANE_VST3_INSTALL_DIR
# and QUORVANE_APPLICATIONS_INSTALL_DIR choose other places.
# It builds the shipped build type (scripts/lib/shipped-build.sh, the one
# scripts/bench.sh measures) unless the options name another.
# scripts/uninstall.sh removes it all again.
#   scripts/install.sh [build dir] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
. scripts/lib/install-places.sh
. scripts/lib/shipped-build.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$QUORVANE_SHIPPED_BUILD_TYPE" \
  -DQUORVANE_INSTALL_ROOT="$QUORVANE_ROOT" \
  -DQUORVANE_VST2_INSTALL_DIR="$QUORVANE_VST2_DIR" -DQUORVANE_VST3_INSTALL_DIR="$QUORVANE_VST3_DIR" \
  -DQUORVANE_APPLICATIONS_INSTALL_DIR="$QUORVANE_APPLICATIONS_DIR" "$@"
cmake --build "$dir" -j "$(nproc)" --target quorvane_rk3_vst quorvane_rk3_vst3_64 \
  quorvane_rk3_standalone quorvane_product_stage
./scripts/lib/install-build.sh "$dir"
