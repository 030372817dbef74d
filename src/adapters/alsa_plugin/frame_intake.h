// Bringing the application's six-channel samples into the plugin's ring: ALSA's 5.1 order
// (front left, front right, rear left, rear right, front centre, LFE) is moved into the
// encoder's slot order (L, R, C, LFE, Ls, Rs), and formats the encoder does not take
// directly are widened to 32-bit floats.
#pragma once
#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>

namespace zralsa {

constexpr unsigned kChannels = 6;
constexpr unsigned kFrameSamples = 512;  // sample frames per encoder frame and per burst
constexpr unsigned kBurstBytes = 2048;   // 512 stereo 16-bit frames on the wire
constexpr unsigned kRate = 48000;

// Encoder slot of each ALSA channel: kSlotOfChannel[alsaChannel] = slot.
constexpr unsigned kSlotOfChannel[kChannels] = {0, 1, 4, 5, 2, 3};

// How one application format is stored: the encoder's format code (0 int16, 1 float32,
// 2 float64) and the bytes one stored sample takes.
struct IntakeFormat {
  bool supported = false;
  uint32_t encoderFormat = 0;
  unsigned sampleBytes = 0;
};

// S16_LE, FLOAT_LE and FLOAT64_LE are stored as they are; S32_LE and S24_LE (24 bits in
// the low part of 32) become float32 with full scale at +-1.0. Anything else: unsupported.
IntakeFormat IntakeFormatOf(snd_pcm_format_t format);

// Copies `frames` frames starting at frame `offset` of the application's `areas` (one per
// ALSA channel, any access layout) into `ring` at frame `ringPos`, in slot order and stored
// format. `ring` holds `ringFrames` frames of kChannels samples of format.sampleBytes each;
// the copy wraps at its end. Preconditions: format supported, frames <= ringFrames,
// ringPos < ringFrames, `areas` has kChannels entries.
void CopyIntoRing(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                  snd_pcm_uframes_t frames, snd_pcm_format_t format, uint8_t* ring,
                  snd_pcm_uframes_t ringFrames, snd_pcm_uframes_t ringPos);

}  // namespace zralsa
