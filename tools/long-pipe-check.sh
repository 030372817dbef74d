#!/bin/bash
# A long film-length stream through a pipe: ffmpeg writes a WAV of 5.1 silence to stdout
# with placeholder sizes (the data passes 4 GiB), zrdtsienc encodes it from stdin, and the
# burst count must give the whole length back. Not part of the test suite: it takes a few
# minutes.
#   tools/long-pipe-check.sh [TOOL] [SECONDS] [CODEC]
# TOOL defaults to build/src/adapters/cli/zrdtsienc, SECONDS to 7200, CODEC (ffmpeg's PCM
# codec name) to pcm_s16le; pcm_s24le passes 4 GiB sooner.
set -euo pipefail
tool=${1:-build/src/adapters/cli/zrdtsienc}
seconds=${2:-7200}
codec=${3:-pcm_s16le}
command -v ffmpeg >/dev/null || { echo "long-pipe-check: needs ffmpeg" >&2; exit 2; }

samples=$((seconds * 48000))
expected=$(( (samples + 480 + 511) / 512 ))   # every sample decodable: the codec delay drained
start=$(date +%s)
# ffmpeg's own complaint about a reader that stopped early is not the result: the count is.
bytes=$(set +o pipefail; ffmpeg -v quiet -f lavfi -i anullsrc=r=48000:cl=5.1 -t "$seconds" -c:a "$codec" -f wav - |
        "$tool" -q - - | wc -c)
elapsed=$(( $(date +%s) - start ))
bursts=$((bytes / 2048))
audio=$(awk -v b="$bursts" 'BEGIN { printf "%.2f", b * 512 / 48000 }')
echo "input ${seconds} s of 5.1 ${codec} ($((samples * 6 * ${codec//[!0-9]/} / 8)) bytes of samples) through a pipe"
echo "output ${bytes} bytes = ${bursts} bursts = ${audio} s; expected ${expected} bursts; ${elapsed} s wall clock"
if [ "$bursts" -ne "$expected" ] || [ $((bytes % 2048)) -ne 0 ]; then
  echo "long-pipe-check: FAILED" >&2
  exit 1
fi
echo "long-pipe-check: passed"
