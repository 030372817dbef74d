#!/bin/bash
# The speed of the 32-bit ZRDTSIEn.dll under wine, the way a host calls it, beside the Linux
# build's module: tools/module_speed.cpp built for both, run on each vector path. A
# measurement, not a test: run it on a quiet machine, pinned to one core.
#
# usage: tools/module-speed.sh [--win-build DIR] [--linux-build DIR] [--core N] [--passes N]
#   --win-build    the 32-bit cross build (default <repo>/build-win, configured on first use;
#                  its ZRDTSIEn.dll is brought up to date)
#   --linux-build  a Linux build with libZRDTSIEn.so (default <repo>/build); `none` skips it
#   --core         the core to pin to (default 2)
#   --passes       passes of 64 frames per run (default 40)
# Prints one line per module and path: the best and the median pass in ns per frame.
set -eu

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win_build=$repo/build-win
linux_build=$repo/build
core=2
passes=40
while [ $# -gt 0 ]; do
  case $1 in
    --win-build) win_build=$2; shift 2 ;;
    --linux-build) linux_build=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    *) echo "unknown argument $1 (see the usage at the top of $0)" >&2; exit 2 ;;
  esac
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 2; }

if [ ! -f "$win_build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-i686.cmake" >/dev/null
fi
cmake --build "$win_build" -j"$(nproc)" --target ZRDTSIEn >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
includes=(-I"$repo/src" -I"$repo/src/adapters" -I"$repo/tests" -I"$repo/bench")
# The same flags as the cross build's own programs: SSE2 arithmetic, the runtime linked in;
# uuid gives IID_IClassFactory.
i686-w64-mingw32-g++-posix -O2 -std=c++17 -msse2 -mfpmath=sse "${includes[@]}" \
  -static -static-libgcc -static-libstdc++ "$repo/tools/module_speed.cpp" -luuid -o "$work/module_speed.exe"

export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
wineboot -i >/dev/null 2>&1 || true
for path in sse2 avx2; do
  printf '32-bit ZRDTSIEn.dll under wine, %-5s ' "$path:"
  ZRDTSENC_SIMD=$path taskset -c "$core" wine "$work/module_speed.exe" \
    "$(winepath -w "$win_build/src/adapters/com/ZRDTSIEn.dll" 2>/dev/null)" "$passes" | tr -d '\r'
done
wineserver -k 2>/dev/null || true

if [ "$linux_build" != none ]; then
  cmake --build "$linux_build" -j"$(nproc)" --target ZRDTSIEn >/dev/null
  g++ -O2 -std=c++17 "${includes[@]}" "$repo/tools/module_speed.cpp" -ldl -o "$work/module_speed"
  for path in sse2 avx2; do
    printf '64-bit libZRDTSIEn.so on Linux,   %-5s ' "$path:"
    ZRDTSENC_SIMD=$path taskset -c "$core" "$work/module_speed" \
      "$linux_build/src/adapters/com/libZRDTSIEn.so" "$passes"
  done
fi
