#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (run as root, or with sudo
# available). Packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsoxr-dev libasound2-dev alsa-utils
  ffmpeg sox
  pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber dbus libasound2-plugins
  dpkg-dev file
  # the GStreamer plugin and its tests: wavparse and audioconvert (base), dcaparse and
  # matroskamux (good), dtsdec (bad)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  clang-14 libclang-rt-14-dev
)
# Both Windows DLLs (32-bit and 64-bit) and wine for each: wine64 runs the 64-bit programs,
# wine32 the 32-bit ones inside the same 64-bit prefix.
windows_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
)

want=("${packages[@]}")
if [ "${ZR_SKIP_WINDOWS:-0}" != 1 ]; then
  want+=("${windows_packages[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "setup: installing ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
