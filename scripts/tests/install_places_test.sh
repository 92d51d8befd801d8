#!/usr/bin/env bash
# The install as root, as scripts/run.sh and scripts/install.sh do it once the
# build is made (scripts/lib/install-build.sh): the VST2 plug-in, the VST3
# bundle, the product folder with the standalone program and its desktop
# entry land in the system-wide places; the installed plug-in plays the
# demo's melody at its pitches; Ardour 7, with its default plug-in
# search paths, lists both plug-ins once its scanners have read them;
# scripts/uninstall.sh then leaves nothing behind.
# /usr/local and /opt are empty folders of a private mount namespace
# (unshare), so the test leaves nothing on the machine and never touches an
# install there. Exit status 77 (skipped): not root, no mount namespace
# allowed, or a build configured for other install places.
#   install_places_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)

if [ "${QUORVANE_INSTALL_TEST_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install_places_test: skipped: the system-wide install needs root" >&2
    exit 77
  fi
  case "$build/" in
    /usr/local/* | /opt/*)
      echo "install_places_test: skipped: the build lies under /usr/local or /opt" >&2
      exit 77
      ;;
  esac
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "install_places_test: skipped: no private mount namespace allowed here" >&2
    exit 77
  fi
  QUORVANE_INSTALL_TEST_INSIDE=1 exec unshare --mount --propagation private -- "$0" "$build"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/usr-local" "$work/opt" "$work/home"
mount --bind "$work/usr-local" /usr/local && mount --bind "$work/opt" /opt || exit 1
# A fresh user home and none of the variables that choose other places.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME PROGRAMFILES LXVST_PATH VST3_PATH
unset QUORVANE_INSTALL_ROOT QUORVANE_VST2_INSTALL_DIR QUORVANE_VST3_INSTALL_DIR
unset QUORVANE_APPLICATIONS_INSTALL_DIR

passed=0
failed=0
check() { # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "PASS: $what"
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

. "$source/scripts/lib/install-places.sh"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
for pair in "QUORVANE_INSTALL_ROOT $QUORVANE_ROOT" "QUORVANE_VST2_INSTALL_DIR $QUORVANE_VST2_DIR" \
  "QUORVANE_VST3_INSTALL_DIR $QUORVANE_VST3_DIR" \
  "QUORVANE_APPLICATIONS_INSTALL_DIR $QUORVANE_APPLICATIONS_DIR"; do
  if [ "$(cache_value "${pair%% *}")" != "${pair#* }" ]; then
    echo "install_places_test: skipped: the build is configured with ${pair%% *}=$(cache_value "${pair%% *}")," \
      "not root's default ${pair#* }" >&2
    exit 77
  fi
done
check "root's places: VST2 /usr/local/lib/vst, VST3 /usr/local/lib/vst3, product under /opt" \
  test "$QUORVANE_VST2_DIR $QUORVANE_VST3_DIR $QUORVANE_ROOT" = "/usr/local/lib/vst /usr/local/lib/vst3 /opt"

if "$source/scripts/lib/install-build.sh" "$build" >"$work/install.log" 2>&1; then
  grep -v '^-- Install' "$work/install.log"
  check "the install runs" true
else
  cat "$work/install.log"
  check "the install runs" false
fi
check "the VST2 plug-in is in /usr/local/lib/vst" test -f "/usr/local/lib/vst/Quorvane RK-3.so"
check "the VST3 bundle is in /usr/local/lib/vst3" \
  test -f "/usr/local/lib/vst3/Quorvane RK-3.vst3/Contents/x86_64-linux/Quorvane RK-3.so"
product="/opt/Kestrune Audio/Quorvane RK-3"
check "the product folder is under /opt" \
  test -f "$product/support.lua" -a -f "$product/bin64/Quorvane RK-3 Shared.bin"
check "the standalone program is in the product folder" test -x "$product/quorvane_rk3_standalone"

# What scripts/run.sh then plays without a display: the installed plug-in,
# finding its product folder under /opt, sounds the demo's four notes at
# their pitches (the demo checks them and fails otherwise).
"$build/demo/quorvane_demo" "$QUORVANE_VST2_FILE" >"$work/demo.log" 2>&1
status=$?
cat "$work/demo.log"
check "the installed plug-in plays the demo's four notes at their pitches (status $status)" \
  grep -q "all 4 notes sounded at their pitches" "$work/demo.log"

desktop=/usr/local/share/applications/quorvane-rk3.desktop
check "the desktop entry is valid" desktop-file-validate "$desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "the desktop entry names the product" test "$(entry Name)" = "Quorvane RK-3"
check "the desktop entry is in the audio menus" test "$(entry Categories)" = "AudioVideo;Audio;Music;"
check "the desktop entry starts the installed program" \
  test "$(entry Exec)" = "\"$product/quorvane_rk3_standalone\""

# Ardour with its defaults: no LXVST_PATH or VST3_PATH. Its scanners read
# the installed plug-ins into its cache, as its "Scan for Plugins" does; a
# session then lists what its default search paths hold.
ardour_lib=/usr/lib/ardour7
export LD_LIBRARY_PATH="$ardour_lib" ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH="$ardour_lib"
timeout 120 "$ardour_lib/ardour-vst-scanner" -f "$QUORVANE_VST2_FILE" 2>&1
timeout 120 "$ardour_lib/ardour-vst3-scanner" -f "$QUORVANE_VST3_BUNDLE" 2>&1
cat >"$work/list.lua" <<'EOF'
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(os.getenv("LIST_SESSION"), "list", 48000), "no session")
for _, type in ipairs({"LXVST", "VST3"}) do
  local info = ARDOUR.LuaAPI.new_plugin_info("Quorvane RK-3", ARDOUR.PluginType[type])
  if not info:isnil() then print("FOUND " .. type .. " " .. info.path) end
end
EOF
listed=$(LIST_SESSION="$work/session" timeout 300 "$ardour_lib/luasession" "$work/list.lua" 2>&1)
grep -a "^FOUND" <<<"$listed"
check "Ardour's default VST2 paths hold the installed plug-in" \
  grep -aqx "FOUND LXVST /usr/local/lib/vst/Quorvane RK-3.so" <<<"$listed"
check "Ardour's default VST3 paths hold the installed bundle" \
  grep -aqx "FOUND VST3 /usr/local/lib/vst3/Quorvane RK-3.vst3/Contents/x86_64-linux/Quorvane RK-3.so" \
  <<<"$listed"

"$source/scripts/uninstall.sh"
check "the uninstall runs" test $? = 0
left=$(find /usr/local /opt -mindepth 1 \( -iname '*quorvane*' -o -name 'Kestrune Audio' \) -print)
check "nothing of the install is left${left:+ (left: $left)}" test -z "$left"

echo "install_places_test: $passed passed, $failed failed"
[ "$failed" = 0 ]
