#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format-14
  # The linker of every build (several times faster than the default one).
  lld
  # GUI toolkit: JUCE's module sources (they pull in the X11, freetype, png and
  # jpeg development packages), stb, a headless X server for the GUI tests, XTest
  # (a test moves and presses the pointer), a window manager for the tests that
  # need one (openbox; xprop sees it start) and the fonts that make text measure
  # the same on every machine (the tests see these fonts and no others: the
  # test-fonts folder made by CMakeLists.txt).
  juce-modules-source libstb-dev libx11-dev libxtst-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  xvfb xauth openbox x11-utils fonts-dejavu-core fonts-roboto-unhinted
  # Script runtime: Lua 5.1 (its C++ build is linked), LuaSocket, Crypto++.
  liblua5.1-0-dev lua-socket-dev libcrypto++-dev
  # VST2 ABI headers of the plug-in base.
  fst-dev
  # Standalone program: JUCE's ALSA and JACK audio devices, the settings file,
  # and the JACK server whose dummy driver stands in for a sound card in its
  # end-to-end test (jack_lsp and jack_rec come with it).
  libasound2-dev libjack-jackd2-dev nlohmann-json3-dev jackd2
  # scripts/run.sh asks the X server whether a display is present (xdpyinfo).
  x11-utils
  # Locale data: the value formatter tests print under a German locale.
  locales
  # A real Linux host for the plug-in checks: Ardour 7, run headless (its
  # scanners and its Lua session tool on the dummy audio backend).
  ardour
  # The desktop entry of the standalone program is checked with desktop-file-validate.
  desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
if [ ${#missing[@]} -ne 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The value formatter tests print numbers under a German locale (decimal
# comma) to show that the process locale never changes them.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen
fi
