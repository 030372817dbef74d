#!/usr/bin/env bash
# Encodes the same inputs with two builds of the command-line tool and requires identical
# bursts (the older tool's bursts, which the newer may follow with a drained tail): the three test signals and random raw s16/f32/f64 inputs of odd lengths, once per
# vector path the processor offers (ZRDTSENC_SIMD). Usage:
#   tools/compare-bursts.sh NEW_CLI OLD_CLI
# Exit status 0 when every output matches.
set -euo pipefail
new=$1
old=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
paths="${ZR_COMPARE_PATHS:-scalar sse2 avx2}"

python3 - "$work" <<'PY'
import random, struct, sys, math
work = sys.argv[1]
rng = random.Random(13)
for name, fmt, size, frames in (("s16", "<h", 2, 48000 * 2 + 333), ("f32", "<f", 4, 48000 + 517),
                                 ("f64", "<d", 8, 48000 + 1001)):
    out = bytearray()
    for n in range(frames):
        for c in range(6):
            # a tone, noise, and now and then a full-scale click or silence
            x = 0.3 * math.sin(2 * math.pi * (200 + 150 * c) * n / 48000.0) + rng.uniform(-0.2, 0.2)
            if (n // 4000) % 7 == 3: x = 0.0
            if rng.random() < 0.0005: x = rng.choice((-1.0, 1.0))
            if fmt == "<h":
                out += struct.pack(fmt, max(-32768, min(32767, int(x * 32767))))
            else:
                out += struct.pack(fmt, x)
    open(f"{work}/in.{name}", "wb").write(out)
    if name == "s16":
        import wave
        with wave.open(f"{work}/in.wav", "wb") as w:
            w.setnchannels(6)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(bytes(out))
PY

run_pair() {  # label, then the arguments after the binary, the output last
  local label=$1
  shift
  rm -f "$work/old.spdif" "$work/first.spdif"
  if ! "$old" "$@" "$work/old.spdif" >/dev/null 2>"$work/err"; then
    echo "FAIL $label (older tool): $(cat "$work/err")"
    fail=1
    return
  fi
  for p in $paths; do
    rm -f "$work/new.spdif"
    if ! ZRDTSENC_SIMD=$p "$new" "$@" "$work/new.spdif" >/dev/null 2>"$work/err"; then
      echo "FAIL $label ($p): $(cat "$work/err")"
      fail=1
      continue
    fi
    # Every path gives the same stream, tail included.
    if [ -f "$work/first.spdif" ] && ! cmp -s "$work/first.spdif" "$work/new.spdif"; then
      echo "DIFF $label ($p differs from the first path)"
      fail=1
      continue
    fi
    [ -f "$work/first.spdif" ] || cp "$work/new.spdif" "$work/first.spdif"
    # A newer tool may close the stream with more bursts (a drained tail); every burst the
    # older one wrote must be there unchanged.
    local oldBytes newBytes
    oldBytes=$(stat -c %s "$work/old.spdif")
    newBytes=$(stat -c %s "$work/new.spdif")
    if [ "$newBytes" -ge "$oldBytes" ] && cmp -s -n "$oldBytes" "$work/old.spdif" "$work/new.spdif"; then
      if [ "$newBytes" -gt "$oldBytes" ]; then
        echo "same $label ($p; $(((newBytes - oldBytes) / 2048)) more bursts at the end)"
      else
        echo "same $label ($p)"
      fi
    else
      echo "DIFF $label ($p)"
      fail=1
    fi
  done
}

for s in ident sweep pink; do run_pair "test-signal $s" --test-signal "$s" --duration 6; done
run_pair "raw s16" --raw s16le "$work/in.s16"
run_pair "raw f32" --raw f32le "$work/in.f32"
run_pair "raw f64" --raw f64le "$work/in.f64"
run_pair "wav s16 remapped" --channel-map FR,FL,FC,LFE,SR,SL "$work/in.wav"
exit $fail
