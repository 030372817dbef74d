// The tool's one way into the encoder: the library's C API (zrdtsenc.h), which frames any
// byte count into 512-sample frames and drains the codec delay at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct zrdtsenc;

namespace zrcli {

constexpr size_t kBurstBytes = 2048;
constexpr size_t kFrameSamples = 512;
constexpr size_t kCodecDelay = 480;  // samples between input and decoded output

class EncoderSession {
 public:
  // Called with each 2048-byte burst as soon as it is made; returning false stops the
  // session (the sink reports its own error).
  using BurstSink = std::function<bool(const uint8_t* burst)>;

  EncoderSession() = default;
  ~EncoderSession();
  EncoderSession(const EncoderSession&) = delete;
  EncoderSession& operator=(const EncoderSession&) = delete;

  // Creates the encoder for input `format` (0 int16, 1 float32, 2 float64).
  bool Open(uint32_t format, std::string* error);

  // Passes `bytes` bytes of interleaved six-channel samples (any count, also parts of a
  // sample frame) and hands every finished burst to `sink`. False on an encoder error
  // (reason in *error) or when the sink refused a burst (*error left empty).
  bool Feed(const uint8_t* data, size_t bytes, const BurstSink& sink, std::string* error);

  // At the end of the input. `drain` true: adds the silence that the codec delay needs so
  // that every input sample is decodable, N >= 1 input sample frames giving
  // ceil((N + 480) / 512) bursts in all. `drain` false: only the gathered partial frame,
  // padded with zeros, when there is one, ceil(N / 512) bursts. Either way the drained
  // stream begins with the bursts of the other.
  bool Finish(const BurstSink& sink, bool drain, std::string* error);

  uint64_t Bursts() const { return bursts_; }

 private:
  static int Deliver(void* self, const uint8_t* burst);
  bool Check(int result, std::string* error);

  zrdtsenc* encoder_ = nullptr;
  const BurstSink* sink_ = nullptr;  // during a call
  uint64_t bursts_ = 0;
};

}  // namespace zrcli
