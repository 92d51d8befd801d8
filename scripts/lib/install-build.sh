#!/usr/bin/env bash
# Installs what a build folder holds into the places it was configured with
# (scripts/install.sh configures them from scripts/lib/install-places.sh):
# the product folder with the standalone program and its desktop entry, the
# VST2 plug-in and the VST3 bundle. An older VST3 bundle there is replaced
# whole, so that no file of it outlives the new one.
#   scripts/lib/install-build.sh <build dir>
set -euo pipefail
build=${1:?usage: $0 <build dir>}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
vst3_bundle="$(cache_value QUORVANE_VST3_INSTALL_DIR)/Quorvane RK-3.vst3"
if [ -d "$vst3_bundle" ]; then rm -rf "$vst3_bundle"; fi
for component in product vst2 vst3; do
  cmake --install "$build" --component "$component"
done
echo "Installed the VST2 plug-in:   $(cache_value QUORVANE_VST2_INSTALL_DIR)/Quorvane RK-3.so"
echo "Installed the VST3 plug-in:   $vst3_bundle"
echo "Installed the product folder: $(cache_value QUORVANE_INSTALL_ROOT)/Kestrune Audio/Quorvane RK-3" \
  "(with the standalone program quorvane_rk3_standalone)"
echo "Installed the desktop entry:  $(cache_value QUORVANE_APPLICATIONS_INSTALL_DIR)/quorvane-rk3.desktop"
