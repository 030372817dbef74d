// burst_writer <module> <output file>: loads the encoder module by path, encodes a fixed
// synthetic 5.1 signal in each of the three sample formats and writes every burst to the
// output file. The Windows build (ZRDTSIEn.dll under wine) and the Linux build
// (libZRDTSIEn.so) must write identical files. The signal is made from integers only, so it
// is the same on every platform whatever its maths library; the caller's buffers come in
// sizes that do not line up with frames, so the object's framing is part of what is
// compared. Exit status 0 when every call succeeded.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/module_encoder.h"

namespace {

constexpr int kChannels = 6;
constexpr uint32_t kFrameSamples = 512;

uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

// Sample n of channel c as a 24-bit integer: triangles of different periods and levels,
// noise, a silent stretch, a click and a passage at full scale.
int32_t SignalSample(uint32_t n, int c, uint32_t* noise) {
  const uint32_t period = 40 + 37 * static_cast<uint32_t>(c);
  const uint32_t phase = (n * (c == 3 ? 1 : 3)) % period;
  const int32_t amplitude = 1 << (20 + (c % 3));  // 2^20 .. 2^22
  int32_t triangle = static_cast<int32_t>(
      (phase < period / 2 ? phase : period - phase) * 4 * static_cast<int64_t>(amplitude) / period) - amplitude;
  int32_t random = static_cast<int32_t>(NextRandom(noise) >> 12) - (1 << 19);  // about +-2^19
  int64_t value = triangle + (c == 5 ? random : random / 4);
  if (n >= 4000 && n < 5200) value = 0;                                  // silence
  if (n >= 6000 && n < 6004) value = (n & 1) ? 8388607 : -8388608;       // click
  if (n >= 9000 && n < 9600) value = (phase < period / 2) ? 8388607 : -8388608;  // full scale
  if (value > 8388607) value = 8388607;
  if (value < -8388608) value = -8388608;
  return static_cast<int32_t>(value);
}

std::vector<uint8_t> MakeInput(uint32_t format, uint32_t sampleFrames) {
  const size_t width = format == 0 ? 2 : format == 1 ? 4 : 8;
  std::vector<uint8_t> bytes(static_cast<size_t>(sampleFrames) * kChannels * width);
  uint32_t noise = 12345u + format;
  for (uint32_t n = 0; n < sampleFrames; ++n) {
    for (int c = 0; c < kChannels; ++c) {
      const int32_t s = SignalSample(n, c, &noise);
      uint8_t* out = bytes.data() + (static_cast<size_t>(n) * kChannels + c) * width;
      if (format == 0) {
        const int16_t v = static_cast<int16_t>(s >> 8);
        std::memcpy(out, &v, 2);
      } else if (format == 1) {
        const float v = static_cast<float>(s) / 8388608.0f;  // exact: 24 bits fit a float
        std::memcpy(out, &v, 4);
      } else {
        const double v = static_cast<double>(s) / 8388608.0;
        std::memcpy(out, &v, 8);
      }
    }
  }
  return bytes;
}

bool EncodeSession(IZRDTSIEnc* encoder, uint32_t format, uint32_t sampleFrames, FILE* output,
                   int* bursts) {
  uint32_t burstBytes = 0;
  if (encoder->Initialize(nullptr, &burstBytes) != S_OK || burstBytes != 2048) {
    std::fprintf(stderr, "Initialize failed for format %u\n", format);
    return false;
  }
  const std::vector<uint8_t> input = MakeInput(format, sampleFrames);
  const uint32_t chunks[] = {1000, 6144, 12345, 7, 24576, 3, 50000, 2047};
  std::vector<uint8_t> burst(2048);
  size_t offset = 0;
  int chunk = 0;
  // One call; false on a failure. *left becomes the count of bytes not consumed.
  auto encode = [&](const uint8_t* data, uint32_t* left, int32_t endOfStream) {
    uint32_t produced = 0;
    uint32_t remaining = 0;
    const HRESULT hr = encoder->Encode(data, *left, endOfStream, format, burst.data(), &produced, &remaining);
    if (hr != S_OK || remaining > *left || (produced != 0 && produced != 2048) ||
        (remaining == *left && produced == 0 && *left > 0)) {
      std::fprintf(stderr, "Encode failed: hr %08X, format %u, offset %zu\n", static_cast<unsigned>(hr),
                   format, offset);
      return false;
    }
    if (produced == 2048) {
      if (std::fwrite(burst.data(), 1, 2048, output) != 2048) return false;
      ++*bursts;
    }
    *left = remaining;
    return true;
  };
  bool ok = true;
  while (ok && offset < input.size()) {
    uint32_t size = chunks[chunk++ % 8];
    if (size > input.size() - offset) size = static_cast<uint32_t>(input.size() - offset);
    uint32_t left = size;
    // The caller continues with the bytes a call did not consume, one burst per call.
    while (ok && left > 0) ok = encode(input.data() + offset + (size - left), &left, 0);
    offset += size;
  }
  uint32_t none = 0;
  if (ok) ok = encode(input.data(), &none, 1);  // flushes the partly gathered last frame
  return encoder->Uninitialize() == S_OK && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: burst_writer <module> <output file>\n");
    return 2;
  }
  LoadedModule module(argv[1]);
  IZRDTSIEnc* encoder = CreateModuleEncoder(module, argv[1]);
  if (!encoder) return 1;
  FILE* output = std::fopen(argv[2], "wb");
  if (!output) {
    encoder->Release();
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  int bursts = 0;
  bool ok = true;
  // 12000 sample frames: 23 whole frames and a partial one flushed at the end of stream.
  for (uint32_t format = 0; format < 3 && ok; ++format) ok = EncodeSession(encoder, format, 12000, output, &bursts);
  ok = std::fclose(output) == 0 && ok;
  encoder->Release();
  std::printf("%d bursts written to %s\n", bursts, argv[2]);
  return ok && bursts == 3 * 24 ? 0 : 1;
}
