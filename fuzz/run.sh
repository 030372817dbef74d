#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one for SECONDS seconds (default
# 20), one after the other, starting from its seed corpus fuzz/corpus/<name>/ (the target's
# file name without _fuzz). Exits non-zero when a target finds a fault; the input that shows
# it is kept in build-fuzz/findings/. Inputs a run discovers go to build-fuzz/corpus/<name>/,
# never into the committed seeds. See fuzz/README.md for long runs.
#   fuzz/run.sh [SECONDS]        environment: CC, CXX (default clang-14), ZR_FUZZ_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${ZR_FUZZ_BUILD:-build-fuzz}
default_cc=clang-14
command -v "$default_cc" >/dev/null || default_cc=clang
cc=${CC:-$default_cc}
cxx=${CXX:-${cc/clang/clang++}}

CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_FUZZ=ON -DBUILD_TESTING=OFF \
  -DZR_BUILD_BENCH=OFF -DZR_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets >"$build/fuzz-build.log" 2>&1 ||
  { tail -40 "$build/fuzz-build.log"; exit 1; }

mkdir -p "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  name=${target%_fuzz}
  work="$build/corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "fuzz/corpus/$name" ] && dirs+=("fuzz/corpus/$name")
  log="$build/$target.log"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "${dirs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, no finding"
  else
    echo "fuzz: $target FOUND A FAULT (input kept in $build/findings/):"
    tail -60 "$log"
    failed=1
  fi
done
exit $failed
