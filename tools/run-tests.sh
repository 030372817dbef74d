#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the native build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for about a
# minute (ZR_SKIP_FUZZ=1 skips them), and the 32-bit Windows DLL under wine. Exits non-zero
# on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
step() { printf '\n== %s\n' "$*"; }

step "native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DZR_SANITIZE=ON -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# Tests that load our code into programs built without the sanitizers (aplay, speaker-test)
# carry the label no-sanitizer.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE no-sanitizer

if [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
  # About a minute in all: each target for a fixed time, one after the other.
  step "fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
  targets=$(ls fuzz/*_fuzz.cpp | wc -l)
  fuzz/run.sh $(( 60 / (targets > 0 ? targets : 1) ))
fi

if [ "${ZR_SKIP_WINDOWS:-0}" != 1 ]; then
  step "32-bit Windows DLL under wine"
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake >/dev/null
  cmake --build build-win -j"$jobs"
  bash tests/adapters/wine/run_wine_tests.sh --win-build build-win --linux-build build
fi
