/*
 * Reorders and converts application samples frame by frame as they enter the ring. IntakeFormatOf
 * sets the stored sample width, CopyIntoRing derives slot and frame offsets from it, and
 * StoreSample must write exactly that many bytes, so both switches have to change together.
 */
#include "alsa_plugin/frame_intake.h"

#include <cstring>

namespace zralsa {

IntakeFormat IntakeFormatOf(snd_pcm_format_t format) {
  IntakeFormat f;
  switch (format) {
    case SND_PCM_FORMAT_S16_LE:
      f = {true, 0, 2};
      break;
    case SND_PCM_FORMAT_FLOAT_LE:
    case SND_PCM_FORMAT_S32_LE:
    case SND_PCM_FORMAT_S24_LE:
      f = {true, 1, 4};
      break;
    case SND_PCM_FORMAT_FLOAT64_LE:
      f = {true, 2, 8};
      break;
    default:
      break;
  }
  return f;
}

namespace {

// ALSA gives first and step in bits. In interleaved six-channel S16, step is 96 and channel 2 has
// first 32, so frame 10 lies at byte (32 + 960) / 8 = 124.
inline const uint8_t* SampleAt(const snd_pcm_channel_area_t& area, snd_pcm_uframes_t frame) {
  return static_cast<const uint8_t*>(area.addr) + (area.first + frame * area.step) / 8;
}

// The sample's bytes as stored: S32 and S24 scaled to float (S24 sign-extended from bit 23
// first); the exact power-of-two scale keeps every 24-bit value exact.
inline void StoreSample(const uint8_t* src, snd_pcm_format_t format, uint8_t* dst) {
  switch (format) {
    case SND_PCM_FORMAT_S16_LE:
      std::memcpy(dst, src, 2);
      break;
    case SND_PCM_FORMAT_FLOAT_LE:
      std::memcpy(dst, src, 4);
      break;
    case SND_PCM_FORMAT_FLOAT64_LE:
      std::memcpy(dst, src, 8);
      break;
    case SND_PCM_FORMAT_S32_LE: {
      int32_t v;
      std::memcpy(&v, src, 4);
      float f = static_cast<float>(v) * (1.0f / 2147483648.0f);
      std::memcpy(dst, &f, 4);
      break;
    }
    case SND_PCM_FORMAT_S24_LE: {
      uint32_t u;
      std::memcpy(&u, src, 4);
      // The left shift discards the unused top byte and the right shift copies the sign down:
      // 0x00800000 becomes -8388608, which scales to -1.0.
      int32_t v = static_cast<int32_t>(u << 8) >> 8;
      float f = static_cast<float>(v) * (1.0f / 8388608.0f);
      std::memcpy(dst, &f, 4);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void CopyIntoRing(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                  snd_pcm_uframes_t frames, snd_pcm_format_t format, uint8_t* ring,
                  snd_pcm_uframes_t ringFrames, snd_pcm_uframes_t ringPos) {
  const unsigned sampleBytes = IntakeFormatOf(format).sampleBytes;
  const size_t frameBytes = static_cast<size_t>(sampleBytes) * kChannels;
  for (snd_pcm_uframes_t i = 0; i < frames; ++i) {
    uint8_t* dst = ring + static_cast<size_t>(ringPos) * frameBytes;
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      // Channel 2, rear left, goes to slot 4, which is byte 8 of an S16 frame.
      StoreSample(SampleAt(areas[ch], offset + i), format, dst + kSlotOfChannel[ch] * sampleBytes);
    }
    // Only the ring position wraps: from 998 in a ring of 1000, four frames land at 998, 999, 0
    // and 1.
    if (++ringPos == ringFrames) ringPos = 0;
  }
}

}  // namespace zralsa
