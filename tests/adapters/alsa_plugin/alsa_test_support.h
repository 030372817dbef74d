// Shared pieces of the ALSA plugin tests and benchmark: the test configuration, known
// six-channel tones in ALSA's channel order, reference bursts from the encoder object
// called directly, and the check that each decoded channel carries its own tone.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/ffmpeg_decode.h"

namespace zralsatest {

// ALSA's 5.1 order: FL FR RL RR FC LFE. One tone per channel (the LFE one low enough for
// the LFE channel's band).
constexpr int kChannels = 6;
constexpr double kToneHz[kChannels] = {500.0, 700.0, 900.0, 1100.0, 1300.0, 70.0};
constexpr double kAmplitude = 0.4;
// Where ffmpeg (FL FR FC LFE SL SR) puts each ALSA channel.
constexpr int kDecodedIndexOfAlsa[kChannels] = {0, 1, 4, 5, 2, 3};
// The encoder's slot (L R C LFE Ls Rs) of each ALSA channel.
constexpr int kSlotOfAlsa[kChannels] = {0, 1, 4, 5, 2, 3};

// Points alsa-lib at the generated test configuration (before its first use).
void UseTestConfig();

// "dca:SLAVE='zrcap:<path>'": our PCM, writing what it sends into the file `path`.
std::string CapturePcm(const std::string& path);

enum class SampleFormat { kS16, kFloat };

// `frames` frames of the six tones, interleaved little-endian in `format`, channels in
// ALSA order or (slotOrder) in the encoder's slot order.
std::vector<uint8_t> ToneFrames(size_t frames, SampleFormat format, bool slotOrder, size_t start = 0);

// The encoder draws the random high-frequency indexes from a generator of the calling
// thread that is never reseeded, so two encodings of the same samples give the same bursts
// only when both start on fresh threads. Runs `f` on a new thread and waits for it.
template <class F>
void OnFreshThread(F f) {
  std::thread t(f);
  t.join();
}

// `slotBytes` (slot order, encoder format code 0 or 1) followed by the silence that drain
// adds for the codec delay: zeros up to ceil((N + 480) / 512) whole frames of 512.
std::vector<uint8_t> WithDrainTail(std::vector<uint8_t> slotBytes, uint32_t encoderFormat);
// Bursts a drained stream of `frames` frames takes: ceil((frames + 480) / 512).
inline size_t DrainedBursts(size_t frames) { return (frames + 480 + 511) / 512; }

// The bursts the encoder object produces for `slotBytes` (slot order, encoder format code
// 0 or 1), the last partial frame flushed, encoded on a fresh thread; empty on failure.
std::string ReferenceBursts(const std::vector<uint8_t>& slotBytes, uint32_t encoderFormat);
// The same for several streams one after the other, each as a fresh encoder makes it (as a
// PCM that is stopped and prepared again starts its encoder over).
std::string ReferenceBurstsInSequence(const std::vector<std::vector<uint8_t>>& streams, uint32_t encoderFormat);

// Empty when `decoded` is 5.1 DTS at 48 kHz and every decoded channel carries the tone of
// its ALSA channel clearly above the others; otherwise what is wrong.
std::string CheckTones(const zrtest::DecodedAudio& decoded);

}  // namespace zralsatest
