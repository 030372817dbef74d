#!/usr/bin/env bash
# Times the command-line encoder against ffmpeg's AC-3 encoder at 640 kb/s on the same 60 s
# of 48 kHz 16-bit 5.1 in one run, each process on one thread, best of a few runs each.
# A measurement for people, not a test. Usage:
#   tools/cli-speed-vs-ac3.sh [CLI] [RUNS]     (defaults: build/src/adapters/cli/zrdtsienc, 3)
# Prints both times and the ratio (how many times faster the CLI is).
set -euo pipefail
cli=${1:-build/src/adapters/cli/zrdtsienc}
runs=${2:-3}
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like 5.1: tones with vibrato per channel, a little noise, a bass tone on the LFE.
ffmpeg -v error -f lavfi -i "aevalsrc=\
0.2*sin(2*PI*220*t+0.3*sin(2*PI*5*t))+0.02*(random(0)-0.5)|\
0.2*sin(2*PI*277*t+0.3*sin(2*PI*4*t))+0.02*(random(1)-0.5)|\
0.2*sin(2*PI*165*t)+0.1*sin(2*PI*1650*t)*lt(mod(t\,2)\,0.2)+0.02*(random(2)-0.5)|\
0.3*sin(2*PI*45*t)|\
0.15*sin(2*PI*330*t)+0.05*(random(3)-0.5)|\
0.15*sin(2*PI*392*t)+0.05*(random(4)-0.5):s=48000:d=60:c=5.1" \
  -c:a pcm_s16le "$work/in.wav"

best() {  # best wall time in seconds of RUNS runs of the command
  local bestTime=""
  for _ in $(seq "$runs"); do
    local start end t
    rm -f "$work/out.spdif"  # the tool keeps an existing output
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/err" || { echo "failed: $* ($(cat "$work/err"))" >&2; exit 1; }
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$bestTime" ] || [ "$(echo "$t < $bestTime" | bc -l)" = 1 ]; then bestTime=$t; fi
  done
  echo "$bestTime"
}

cliTime=$(best "$cli" "$work/in.wav" "$work/out.spdif")
ac3Time=$(best ffmpeg -v error -threads 1 -i "$work/in.wav" -c:a ac3 -b:a 640k -f null -)
printf 'zrdtsienc      %.3f s\n' "$cliTime"
printf 'ffmpeg AC-3    %.3f s\n' "$ac3Time"
printf 'ratio          %.2fx (AC-3 time / zrdtsienc time)\n' "$(echo "$ac3Time / $cliTime" | bc -l)"
