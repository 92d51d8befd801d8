# Where scripts/install.sh installs and scripts/uninstall.sh removes, for the
# scripts that source this. As root, the places every Linux host and desktop
# searches by default; as another user, that user's own places:
#   QUORVANE_ROOT          install root of the product folder: /opt (as root or
#                          when /opt can be written), else ${XDG_DATA_HOME:-~/.local/share}
#   QUORVANE_PRODUCT_DIR   the product folder under it (scripts, data, bin64,
#                          the standalone program)
#   QUORVANE_VST2_DIR      the VST2 plug-in: /usr/local/lib/vst, else ~/.vst
#   QUORVANE_VST3_DIR      the VST3 bundle: /usr/local/lib/vst3, else ~/.vst3
#   QUORVANE_APPLICATIONS_DIR  the standalone program's desktop entry:
#                          /usr/local/share/applications, else
#                          ${XDG_DATA_HOME:-~/.local/share}/applications
# QUORVANE_INSTALL_ROOT, QUORVANE_VST2_INSTALL_DIR, QUORVANE_VST3_INSTALL_DIR
# and QUORVANE_APPLICATIONS_INSTALL_DIR choose other places.
quorvane_user_data="${XDG_DATA_HOME:-$HOME/.local/share}"
if [ "$(id -u)" = 0 ]; then
  QUORVANE_ROOT=${QUORVANE_INSTALL_ROOT:-/opt}
  QUORVANE_VST2_DIR=${QUORVANE_VST2_INSTALL_DIR:-/usr/local/lib/vst}
  QUORVANE_VST3_DIR=${QUORVANE_VST3_INSTALL_DIR:-/usr/local/lib/vst3}
  QUORVANE_APPLICATIONS_DIR=${QUORVANE_APPLICATIONS_INSTALL_DIR:-/usr/local/share/applications}
else
  QUORVANE_ROOT=${QUORVANE_INSTALL_ROOT:-}
  if [ -z "$QUORVANE_ROOT" ]; then
    if [ -w /opt ]; then QUORVANE_ROOT=/opt; else QUORVANE_ROOT=$quorvane_user_data; fi
  fi
  QUORVANE_VST2_DIR=${QUORVANE_VST2_INSTALL_DIR:-$HOME/.vst}
  QUORVANE_VST3_DIR=${QUORVANE_VST3_INSTALL_DIR:-$HOME/.vst3}
  QUORVANE_APPLICATIONS_DIR=${QUORVANE_APPLICATIONS_INSTALL_DIR:-$quorvane_user_data/applications}
fi
unset quorvane_user_data
QUORVANE_PRODUCT_DIR="$QUORVANE_ROOT/Kestrune Audio/Quorvane RK-3"
# What the install leaves, by name.
QUORVANE_VST2_FILE="$QUORVANE_VST2_DIR/Quorvane RK-3.so"
QUORVANE_VST3_BUNDLE="$QUORVANE_VST3_DIR/Quorvane RK-3.vst3"
QUORVANE_DESKTOP_FILE="$QUORVANE_APPLICATIONS_DIR/quorvane-rk3.desktop"
