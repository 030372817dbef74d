#!/usr/bin/env bash
# Counts the instructions of each frame that BM_FrameSpreadSample encodes (the first frames
# of BM_FrameTimeSpread's signal) under callgrind, one dump per EncodeBurst call, and prints
# how even they are and which functions make the costly frames costly. Wall time on a shared
# machine cannot separate a slow frame from a busy neighbour; instruction counts can.
# A measurement for people, not a test. Usage:
#   tools/frame-spread-profile.sh [BENCH] [ROWS]   (default build/bench/zrdts_bench, 15 rows)
# ZRDTSENC_SIMD picks the path as usual; ZR_BRANCH_SIM=1 also counts the branches callgrind's
# simulated predictor misses. Needs valgrind; a -g build names lines too.
set -euo pipefail
bench=${1:-build/bench/zrdts_bench}
rows=${2:-15}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry='zrdts::EncoderHandle::EncodeBurst(void const*, unsigned int, unsigned char*)'
sim=()
[ "${ZR_BRANCH_SIM:-0}" = 1 ] && sim=(--branch-sim=yes)
valgrind --tool=callgrind "${sim[@]}" --callgrind-out-file="$work/frame" \
  "--toggle-collect=$entry" "--dump-after=$entry" \
  "$bench" --benchmark_filter='^BM_FrameSpreadSample' >/dev/null 2>"$work/log" ||
  { cat "$work/log" >&2; exit 1; }
# The final dump holds what followed the last frame: nothing collected.
python3 "$(dirname "$0")/frame_spread_profile.py" "$work/frame" "$rows"
