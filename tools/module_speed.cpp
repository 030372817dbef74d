// module_speed <module> [passes]: the speed of the encoder module as a host uses it. Loads
// the module by path (ZRDTSIEn.dll under wine, or the Linux build's libZRDTSIEn.so), creates
// the encoder through DllGetClassObject and encodes 64 distinct frames of music-like float
// input one frame per call, `passes` times (default 40). Prints the best and the median pass
// as ns per frame and times real time. The host's calls, the framing and the copy into the
// caller's burst are part of what is timed. Exit status 0 when every call succeeded.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music_like_input.h"
#include "support/module_encoder.h"

namespace {

constexpr int kFrames = 64;
constexpr uint32_t kFrameBytes = 512 * 6 * sizeof(float);
constexpr uint32_t kFormatFloat32 = 1;
constexpr double kFrameSeconds = 512.0 / 48000.0;

// One pass over the input; the number of bursts it produced, or -1 on a failed call.
int EncodePass(IZRDTSIEnc* encoder, const std::vector<float>& input, uint8_t* burst) {
  int bursts = 0;
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(input.data()) + static_cast<size_t>(f) * kFrameBytes;
    uint32_t left = kFrameBytes;
    while (left > 0) {
      uint32_t produced = 0;
      uint32_t remaining = 0;
      if (encoder->Encode(frame + (kFrameBytes - left), left, 0, kFormatFloat32, burst, &produced,
                          &remaining) != S_OK ||
          remaining > left) {
        return -1;
      }
      if (produced == 2048) ++bursts;
      if (remaining == left && produced == 0) return -1;  // no progress
      left = remaining;
    }
  }
  return bursts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: module_speed <module> [passes]\n");
    return 2;
  }
  const int passes = argc == 3 ? std::atoi(argv[2]) : 40;
  if (passes < 1) {
    std::fprintf(stderr, "passes must be at least 1\n");
    return 2;
  }
  LoadedModule module(argv[1]);
  IZRDTSIEnc* encoder = CreateModuleEncoder(module, argv[1]);
  if (!encoder) return 1;
  uint32_t burstBytes = 0;
  if (encoder->Initialize(nullptr, &burstBytes) != S_OK || burstBytes != 2048) {
    std::fprintf(stderr, "Initialize failed\n");
    encoder->Release();
    return 1;
  }
  const std::vector<float> input = zrdts::MakeMusicLikeInput(kFrames);
  std::vector<uint8_t> burst(2048);
  std::vector<double> perFrame;
  bool ok = EncodePass(encoder, input, burst.data()) >= 0;  // warms caches and the framer
  for (int p = 0; ok && p < passes; ++p) {
    const auto start = std::chrono::steady_clock::now();
    const int bursts = EncodePass(encoder, input, burst.data());
    const auto end = std::chrono::steady_clock::now();
    ok = bursts == kFrames;
    perFrame.push_back(std::chrono::duration<double, std::nano>(end - start).count() / kFrames);
  }
  ok = encoder->Uninitialize() == S_OK && ok;
  encoder->Release();
  if (!ok) {
    std::fprintf(stderr, "an Encode call failed\n");
    return 1;
  }
  std::sort(perFrame.begin(), perFrame.end());
  const double best = perFrame.front();
  const double median = perFrame[perFrame.size() / 2];
  std::printf("best %.0f ns/frame (%.0fx real time), median %.0f ns/frame over %d passes of %d frames\n",
              best, kFrameSeconds * 1e9 / best, median, passes, kFrames);
  return 0;
}
