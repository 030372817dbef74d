#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the native build, its install
# and Debian packages (installed on this machine and removed again), the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a scalar-only build (-DZR_SIMD=OFF), the
# fuzz targets for about a minute (ZR_SKIP_FUZZ=1 skips them), and the 32-bit and 64-bit
# Windows DLLs under wine. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
step() { printf '\n== %s\n' "$*"; }

step "native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

step "install and Debian packages"
tools/check-install.sh build

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# Tests that load our code into programs built without the sanitizers (aplay, speaker-test)
# carry the label no-sanitizer.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE no-sanitizer

step "scalar-only build (no vector kernels) and tests"
cmake -S . -B build-scalar -DZR_SIMD=OFF -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build build-scalar -j"$jobs"
ctest --test-dir build-scalar --output-on-failure -j"$jobs"

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
  # About a minute in all: each target for a fixed time, one after the other.
  step "fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
  targets=$(ls fuzz/*_fuzz.cpp | wc -l)
  fuzz/run.sh $(( 60 / (targets > 0 ? targets : 1) ))
fi

if [ "${ZR_SKIP_WINDOWS:-0}" != 1 ]; then
  step "32-bit and 64-bit Windows DLLs under wine"
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake >/dev/null
  cmake --build build-win -j"$jobs"
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake >/dev/null
  cmake --build build-win64 -j"$jobs"
  # ZR_WINE_SIMD (vector-path settings for the DLLs under wine) passes through.
  bash tests/adapters/wine/run_wine_tests.sh --win-build build-win --win64-build build-win64 \
    --linux-build build
fi
