/*
 * Turns the C encoder's callback interface into calls that fill a caller's buffer and return 0 or
 * a negative errno. Add and Drain hand Collect to the library with a Collected on their own stack,
 * and it copies each burst out at once because the library's pointer dies with the callback. Until
 * Start succeeds, both return -EIO.
 */
#include "alsa_plugin/burst_encoder.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace zralsa {

namespace {

int ErrnoOf(int result) {
  switch (result) {
    case ZRDTSENC_OK:
      return 0;
    case ZRDTSENC_ERROR_OUT_OF_MEMORY:
      return -ENOMEM;
    case ZRDTSENC_ERROR_UNSUPPORTED_CPU:
      return -ENOTSUP;
    case ZRDTSENC_ERROR_INVALID_ARGUMENT:
      return -EINVAL;
    default:
      return -EIO;
  }
}

// Collects the bursts of one call: at most `room` of them, 2048 bytes each.
struct Collected {
  uint8_t* to;
  unsigned room;
  unsigned count;
};

int Collect(void* user, const uint8_t* burst) {
  auto* c = static_cast<Collected*>(user);
  // Tested before the copy, so a surplus burst never overruns the buffer; the library then reports
  // a stop, which Add and Drain return as -EIO.
  if (c->count == c->room) return 1;  // more than the caller has room for: stop
  std::memcpy(c->to + static_cast<size_t>(c->count) * ZRDTSENC_BURST_BYTES, burst, ZRDTSENC_BURST_BYTES);
  ++c->count;
  return 0;
}

}  // namespace

BurstEncoder::~BurstEncoder() { zrdtsenc_destroy(encoder_); }

int BurstEncoder::Start(uint32_t format) {
  if (format > 2) return -EINVAL;
  // An encoder's format is fixed at creation, so only an unchanged format can reuse it by a reset.
  if (encoder_ != nullptr && format == format_) return ErrnoOf(zrdtsenc_reset(encoder_));
  zrdtsenc_destroy(encoder_);
  encoder_ = nullptr;
  int result = zrdtsenc_create(static_cast<int>(format), &encoder_);
  if (result != ZRDTSENC_OK) return ErrnoOf(result);
  format_ = format;
  return 0;
}

int BurstEncoder::Add(const uint8_t* input, uint32_t frames, uint8_t* burst, bool* burstReady) {
  *burstReady = false;
  // This bound allows at most one burst per call: with 500 frames gathered, no more than 12 are
  // accepted.
  if (!Started() || frames > FramesToBurst()) return -EIO;
  if (frames == 0) return 0;
  Collected c{burst, 1, 0};
  int result = zrdtsenc_encode(encoder_, input, frames * zrdtsenc_sample_frame_bytes(static_cast<int>(format_)),
                               Collect, &c, nullptr);
  if (result != ZRDTSENC_OK) return -EIO;
  *burstReady = c.count == 1;
  return 0;
}

int BurstEncoder::Drain(uint8_t* bursts, unsigned* count) {
  *count = 0;
  if (!Started()) return -EIO;
  Collected c{bursts, 2, 0};
  int result = zrdtsenc_drain(encoder_, Collect, &c);
  *count = c.count;
  // A stream without frames yields no burst, so draining it returns -EIO with a count of 0.
  return result == ZRDTSENC_OK && c.count > 0 ? 0 : -EIO;
}

int BurstEncoder::SilenceBurst(uint8_t* burst) {
  BurstEncoder e;
  std::vector<uint8_t> silence(static_cast<size_t>(kFrameSamples) * ZRDTSENC_CHANNELS * 2, 0);
  bool ready = false;
  if (e.Start(ZRDTSENC_FORMAT_S16) < 0 || e.Add(silence.data(), kFrameSamples, burst, &ready) < 0) return -EIO;
  return ready ? 0 : -EIO;
}

}  // namespace zralsa
