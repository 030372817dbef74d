#!/usr/bin/env bash
# Sets up the machine, builds the encoder and encodes the built-in channel-identification
# signal: out/channel-ident.spdif (raw bursts) and out/channel-ident.wav (the same bursts as
# a 16-bit stereo WAV that plays bit-perfect through an S/PDIF output).
set -euo pipefail
cd "$(dirname "$0")/.."
ZR_SKIP_WINDOWS=1 tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zrdtsienc
mkdir -p out
build/src/adapters/cli/zrdtsienc -f --test-signal ident out/channel-ident.spdif
build/src/adapters/cli/zrdtsienc -f --test-signal ident out/channel-ident.wav
echo "wrote out/channel-ident.spdif and out/channel-ident.wav"
