#!/usr/bin/env bash
# Soak run (not part of the test suite): 15 encoder objects on 15 threads for a set number of
# frames each, every stream then compared with its encoding alone on a fresh thread; reports
# the bursts that differ, the allocations per frame after each stream's first, and the
# resident memory at start and end. Exits non-zero when a burst differs or encoding allocated.
#   tools/soak.sh [FRAMES per stream, default 20000 (about 3.5 minutes of audio)] [STREAMS, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-20000}
streams=${2:-15}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zrdts_soak >/dev/null
build/tools/soak/zrdts_soak --streams "$streams" --frames "$frames"
