#!/usr/bin/env bash
# Removes what scripts/install.sh installed, from the same places (run it as
# the same user, with the same QUORVANE_*_INSTALL_DIR and QUORVANE_INSTALL_ROOT
# variables if they were set): the VST2 plug-in, the VST3 bundle, the product
# folder with the standalone program, and its desktop entry. The standalone
# program's settings (~/.config/Kestrune Audio) are the user's and stay.
#   scripts/uninstall.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/install-places.sh
removed=0
remove() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    rm -rf -- "$1"
    echo "Removed $1"
    removed=$((removed + 1))
  fi
}
remove "$QUORVANE_VST2_FILE"
remove "$QUORVANE_VST3_BUNDLE"
remove "$QUORVANE_PRODUCT_DIR"
remove "$QUORVANE_DESKTOP_FILE"
# The vendor folder goes when nothing else of ours is left in it.
rmdir "$QUORVANE_ROOT/Kestrune Audio" 2>/dev/null || true
if [ "$removed" = 0 ]; then
  echo "Nothing of Quorvane RK-3 is installed in the places of this user" \
    "($QUORVANE_VST2_DIR, $QUORVANE_VST3_DIR, $QUORVANE_ROOT, $QUORVANE_APPLICATIONS_DIR)"
fi
