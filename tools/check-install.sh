#!/usr/bin/env bash
# Installs a build folder under another prefix and with DESTDIR and checks that everything
# lands below it. Then builds the Debian packages (cpack -G DEB), installs them on this machine
# with apt-get, checks that the installed tool encodes, that the library's example builds
# from the installed header with pkg-config (and with find_package) and decodes as 5.1 with
# every sample, that aplay -L lists dca and that GStreamer finds the element zrdtsenc and
# encodes with it; then removes the packages and checks that
# nothing of them is left. Packages left installed by an earlier run are removed first.
# Run as root (or with sudo available). usage: tools/check-install.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
packages=(zrdtsienc libzrdtsenc0 libzrdtsenc-dev libasound2-plugin-zrdtsien-dca gstreamer1.0-zrdtsenc)
# What the packages install; none of it may be there once they are removed.
paths=(/usr/bin/zrdtsienc /usr/share/man/man1/zrdtsienc.1 /usr/include/zrdtsenc.h
  '/usr/lib/*/libzrdtsenc.so*' '/usr/lib/*/libzrdtsenc.a' '/usr/lib/*/pkgconfig/zrdtsenc.pc'
  '/usr/lib/*/cmake/zrdtsenc' '/usr/lib/libzrdtsenc.so*' /usr/lib/libzrdtsenc.a
  /usr/lib/pkgconfig/zrdtsenc.pc /usr/lib/cmake/zrdtsenc
  '/usr/lib/*/alsa-lib/libasound_module_pcm_dca.so'
  /usr/share/alsa/alsa.conf.d/50-zrdtsien-dca.conf /etc/alsa/conf.d/50-zrdtsien-dca.conf
  '/usr/lib/*/gstreamer-1.0/libgstzrdtsenc.so')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
installed() { { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true; } | awk '$1 ~ /^.i/ { print $2 }'; }
remove_packages() {
  local present
  present=$(installed)
  [ -z "$present" ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq $present >/dev/null 2>&1
}
apt_install() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install failed"; }
}
# decoded_check FILE MIN_FRAMES: ffmpeg decodes FILE as six channels in 5.1 with at least
# MIN_FRAMES sample frames, with sound in every channel.
decoded_check() {
  local layout
  layout=$(ffprobe -v error -f spdif -i "$1" -show_entries stream=codec_name,channels,channel_layout -of csv=p=0)
  [ "$layout" = "dts,6,5.1(side)" ] || fail "$1 probes as '$layout'"
  ffmpeg -v error -nostdin -f spdif -i "$1" -f f32le - >"$1.pcm" 2>/dev/null || fail "ffmpeg cannot decode $1"
  python3 - "$1.pcm" "$2" <<'PY' || fail "$1 does not decode to every sample in six channels"
import array, math, sys
pcm = array.array("f", open(sys.argv[1], "rb").read())
frames = len(pcm) // 6
rms = [math.sqrt(sum(x * x for x in pcm[c::6]) / max(frames, 1)) for c in range(6)]
print(f"  {frames} sample frames decoded, rms per channel " + " ".join(f"{r:.3f}" for r in rms))
sys.exit(0 if frames >= int(sys.argv[2]) and min(rms) > 0.01 else 1)
PY
}

# ---- cmake --install under a prefix and with DESTDIR -----------------------------------------
# install_check PREFIX [DESTDIR]: every installed file lies below DESTDIR (when given) and
# PREFIX (or, for the prefix /usr, /etc), and the tool, header, libraries, pkg-config and
# CMake files, ALSA module and configuration are there.
install_check() {
  local prefix=$1 destdir=${2:-} manifest=$build/install_manifest.txt f
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >/dev/null
  while read -r f; do
    case "$f" in "$prefix"/*) ;; /etc/*) [ "$prefix" = /usr ] || fail "installed outside $prefix: $f" ;;
      *) fail "installed outside $prefix: $f" ;; esac
    [ -e "$destdir$f" ] || [ -L "$destdir$f" ] || fail "not installed below DESTDIR: $f"
  done <"$manifest"
  # LIBDIR: lib/<multiarch triplet>, or lib where the build folder says so.
  local expected=(bin/zrdtsienc share/man/man1/zrdtsienc.1 include/zrdtsenc.h LIBDIR/libzrdtsenc.so.0 LIBDIR/libzrdtsenc.a
    LIBDIR/pkgconfig/zrdtsenc.pc LIBDIR/cmake/zrdtsenc/zrdtsencConfig.cmake
    'lib/*/alsa-lib/libasound_module_pcm_dca.so' share/alsa/alsa.conf.d/50-zrdtsien-dca.conf
    'lib/*/gstreamer-1.0/libgstzrdtsenc.so')
  for f in "${expected[@]}"; do
    compgen -G "$destdir$prefix/${f/LIBDIR/lib/*}" >/dev/null ||
      compgen -G "$destdir$prefix/${f/LIBDIR/lib}" >/dev/null || fail "missing under $destdir$prefix: $f"
  done
}
install_check "$work/prefix"
[ -L "$work/prefix/etc/alsa/conf.d/50-zrdtsien-dca.conf" ] || fail "no configuration link under the prefix"
pc=$(compgen -G "$work/prefix/lib/*/pkgconfig/zrdtsenc.pc" || compgen -G "$work/prefix/lib/pkgconfig/zrdtsenc.pc")
grep -qx "prefix=$work/prefix" "$pc" || fail "zrdtsenc.pc names another prefix"
install_check /usr "$work/dest"
[ -L "$work/dest/etc/alsa/conf.d/50-zrdtsien-dca.conf" ] || fail "no configuration link in DESTDIR/etc"
echo "  cmake --install honours --prefix and DESTDIR"

# ---- the Debian packages ---------------------------------------------------------------------
remove_packages
(cd "$build" && rm -f ./*.deb && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] || fail "expected ${#packages[@]} packages, got ${#debs[@]}"
apt_install "${debs[@]}"
echo "  installed: $(installed | tr '\n' ' ')"

zrdtsienc --test-signal ident --duration 1 "$work/ident.spdif" 2>/dev/null || fail "the installed zrdtsienc failed"
decoded_check "$work/ident.spdif" 48000

cc "$repo/examples/encode_second.c" $(pkg-config --cflags --libs zrdtsenc) -lm -o "$work/encode_second"
"$work/encode_second" "$work/example.spdif"
decoded_check "$work/example.spdif" 48000

mkdir -p "$work/find_package"
cat >"$work/find_package/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(example C)
find_package(zrdtsenc 0.1 REQUIRED)
add_executable(encode_second "$repo/examples/encode_second.c")
target_link_libraries(encode_second PRIVATE zrdtsenc::zrdtsenc m)
add_executable(encode_second_static "$repo/examples/encode_second.c")
target_link_libraries(encode_second_static PRIVATE zrdtsenc::zrdtsenc_static m)
CMAKE
cmake -S "$work/find_package" -B "$work/find_package/build" >/dev/null
cmake --build "$work/find_package/build" >/dev/null
for program in encode_second encode_second_static; do
  "$work/find_package/build/$program" "$work/$program.spdif"
  cmp -s "$work/example.spdif" "$work/$program.spdif" || fail "$program (find_package) encodes differently"
done
echo "  the example builds with pkg-config and with find_package (shared and static)"

aplay -L | grep -qx dca || fail "aplay -L does not list dca"
echo "  aplay -L lists dca"

# GStreamer finds the installed plugin by itself (a registry of this check's own, no
# GST_PLUGIN_PATH) and encodes a second of 5.1 into bursts (a tone low enough for the LFE).
gst() { env -u GST_PLUGIN_PATH GST_REGISTRY_1_0="$work/gst-registry.bin" "$@"; }
gst gst-inspect-1.0 zrdtsenc >/dev/null 2>&1 || fail "gst-inspect-1.0 does not find zrdtsenc"
gst gst-launch-1.0 -q audiotestsrc freq=60 num-buffers=50 samplesperbuffer=960 ! audio/x-raw,channels=6,rate=48000 \
  ! audioconvert ! zrdtsenc ! audio/x-raw ! filesink location="$work/gst.spdif" || fail "the zrdtsenc pipeline failed"
decoded_check "$work/gst.spdif" 48000
echo "  GStreamer encodes with the installed zrdtsenc"

remove_packages
[ -z "$(installed)" ] || fail "still installed: $(installed)"
shopt -s nullglob
left=()
for p in "${paths[@]}"; do
  for f in $p; do
    if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
  done
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
! aplay -L | grep -qx dca || fail "aplay -L still lists dca"
rm -f "$work/gst-registry.bin"
! gst gst-inspect-1.0 zrdtsenc >/dev/null 2>&1 || fail "gst-inspect-1.0 still finds zrdtsenc"
echo "  removed again; nothing left"
