# Shared by the scripts that check a plug-in in Ardour 7 run headless
# (Debian 12 package "ardour", not installed by install-deps.sh). Source it.
ardour_lib=/usr/lib/ardour7
ardour_lua="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ardour-play-note.lua"

# Exits with 2 and a hint when one of the named Ardour tools is missing.
ardour_require() {
  local tool
  for tool in "$@" luasession; do
    if [ ! -x "$ardour_lib/$tool" ]; then
      echo "Ardour 7 is missing: apt-get install --no-install-recommends ardour" >&2
      exit 2
    fi
  done
}

# Ardour's search paths; HOME must already point at the check's own folder.
ardour_environment() {
  export LD_LIBRARY_PATH="$ardour_lib"
  export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
  export ARDOUR_DLL_PATH="$ardour_lib"
  # Where the session scripts find the pieces they share.
  export ARDOUR_CHECK_LUA
  ARDOUR_CHECK_LUA="$(dirname "$ardour_lua")"
}

# ardour_play_note <work folder> <plugin name> <LXVST|VST3>: prints what the
# session printed ("NOTE PLAYED" or "SILENT", then "SESSION RAN").
ardour_play_note() {
  # The first start in a new home only sets up Ardour's configuration; the
  # plug-in list is read from the second start on.
  echo 'print("configured")' >"$1/first.lua"
  timeout 120 "$ardour_lib/luasession" "$1/first.lua" >/dev/null 2>&1 || true
  SESSION_DIR="$1/session" PLUGIN_NAME="$2" PLUGIN_TYPE="$3" \
    timeout 120 "$ardour_lib/luasession" "$ardour_lua" 2>&1 || true
}
