# Where scripts/install-vst2.sh installs, for the scripts that source this:
# QUORVANE_ROOT, the install root of the product folder (/opt when it can be
# written, else ${XDG_DATA_HOME:-~/.local/share}; $QUORVANE_INSTALL_ROOT when
# set), QUORVANE_PRODUCT_DIR, the product folder under it, and
# QUORVANE_VST2_DIR, the plug-in folder (~/.vst or $QUORVANE_VST2_INSTALL_DIR).
QUORVANE_ROOT=${QUORVANE_INSTALL_ROOT:-}
if [ -z "$QUORVANE_ROOT" ]; then
  if [ "$(id -u)" = 0 ] || [ -w /opt ]; then
    QUORVANE_ROOT=/opt
  else
    QUORVANE_ROOT="${XDG_DATA_HOME:-$HOME/.local/share}"
  fi
fi
QUORVANE_PRODUCT_DIR="$QUORVANE_ROOT/Kestrune Audio/Quorvane RK-3"
QUORVANE_VST2_DIR=${QUORVANE_VST2_INSTALL_DIR:-$HOME/.vst}
