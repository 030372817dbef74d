#!/usr/bin/env bash
# Per-step frame costs of one or more builds, side by side: the median of 5 repetitions of
# each step's benchmark, in ns per frame, for every vector path (ZRDTSENC_SIMD), with the
# builds run in turn step by step so that a change in the machine's load falls on all of
# them alike. A measurement for people, not a test. Usage:
#   tools/bench-steps.sh BUILD_DIR [BUILD_DIR ...]
# Environment: ZR_BENCH_PATHS (default "avx2 sse2"), ZR_BENCH_CPU (core to pin to, default 1).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR ...]" >&2; exit 2; }
paths=${ZR_BENCH_PATHS:-avx2 sse2}
cpu=${ZR_BENCH_CPU:-1}
steps="BM_EncodeBurst BM_CodeFrame BM_AnalyzeFrameFiveChannels BM_AnalyzeFrameWithLfe BM_DecimateLfe
BM_MeasureSubbands BM_MeasureAndSelectPrediction BM_MeasureAndQuantizeScaleFactors BM_AllocateBits
BM_AllocateBitsMusic BM_QuantizeSubbands BM_PackFrame BM_ConvertInput"

median() {  # median ns per frame of one benchmark in one build on one path ("-" if absent)
  local build=$1 path=$2 step=$3
  ZRDTSENC_SIMD=$path taskset -c "$cpu" "$build/bench/zrdts_bench" --benchmark_filter="^$step\$" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -v s="${step}_median" '$1 == s { print $2; found = 1 } END { if (!found) print "-" }'
}

for path in $paths; do
  printf '\n%s path (ns per frame, medians of 5)\n%-36s' "$path" step
  for build in "$@"; do printf ' %14s' "$(basename "$(dirname "$build/x")")"; done
  printf '\n'
  for step in $steps; do
    printf '%-36s' "$step"
    for build in "$@"; do printf ' %14s' "$(median "$build" "$path" "$step")"; done
    printf '\n'
  done
done
