// The plugin's hold on one encoder of the library's C API: it takes sample frames in slot
// order, any count at a time, and yields one 2048-byte burst per 512 of them; at the end of
// a stream it drains the codec delay, so that every frame it was given is decodable. Each
// encoder has its own generator, so its bursts do not depend on the calling thread.
#pragma once
#include <cstdint>

#include "zrdtsenc.h"

namespace zralsa {

class BurstEncoder {
 public:
  BurstEncoder() = default;
  ~BurstEncoder();
  BurstEncoder(const BurstEncoder&) = delete;
  BurstEncoder& operator=(const BurstEncoder&) = delete;

  // Creates the encoder, or starts it over with a fresh stream and nothing gathered.
  // `format` is the encoder's format code (0 int16, 1 float32, 2 float64). Returns 0,
  // -ENOMEM, -ENOTSUP (a processor without SSE2) or -EIO.
  int Start(uint32_t format);

  // Gathers `frames` sample frames (kChannels samples each, slot order, the started
  // format) from `input`. Precondition: Started(), frames <= FramesToBurst(). When they
  // complete a frame, the burst is written to `burst` (2048 bytes) and *burstReady set.
  // Returns 0 or -EIO.
  int Add(const uint8_t* input, uint32_t frames, uint8_t* burst, bool* burstReady);

  // Ends the stream: the gathered frames padded with silence, and as much silence after
  // them as the codec delay needs, so that a stream of N frames gives ceil((N + 480) / 512)
  // bursts in all. Writes 1 or 2 bursts to `bursts` (room for 2 * 2048 bytes) and their
  // count to *count. The next Add starts a new stream. Precondition: Started(). Returns 0
  // or -EIO.
  int Drain(uint8_t* bursts, unsigned* count);

  bool Started() const { return encoder_ != nullptr; }
  uint32_t Gathered() const { return static_cast<uint32_t>(zrdtsenc_pending_samples(encoder_)); }
  uint32_t FramesToBurst() const { return kFrameSamples - Gathered(); }

  // The burst of a frame of silence, as a fresh encoder makes it. Returns 0 or -EIO.
  static int SilenceBurst(uint8_t* burst);

 private:
  static constexpr uint32_t kFrameSamples = ZRDTSENC_FRAME_SAMPLES;

  zrdtsenc* encoder_ = nullptr;
  uint32_t format_ = 0;
};

}  // namespace zralsa
