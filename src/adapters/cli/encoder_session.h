// The tool's one way into the encoder: the COM object, created through the module's class
// factory, so that the framing of input into 512-sample frames lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct IZRDTSIEnc;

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

  // Creates and initialises the encoder for input `format` (0 int16, 1 float32, 2 float64).
  bool Open(uint32_t format, std::string* error);

  // Passes `bytes` bytes of interleaved six-channel samples (any count, also parts of a
  // sample frame) and hands every finished burst to `sink`. False on an encoder error
  // (reason in *error) or when the sink refused a burst (*error left empty).
  bool Feed(const uint8_t* data, size_t bytes, const BurstSink& sink, std::string* error);

  // At the end of the input. `drain` true: adds the silence that the codec delay needs so
  // that every input sample is decodable, N input sample frames giving ceil((N + 480) / 512)
  // bursts in all. `drain` false: only the gathered partial frame, padded with zeros, when
  // there is one, ceil(N / 512) bursts. Either way the drained stream begins with the
  // bursts of the other.
  bool Finish(const BurstSink& sink, bool drain, std::string* error);

  uint64_t Bursts() const { return bursts_; }

 private:
  bool Call(const uint8_t* data, uint32_t bytes, bool endOfStream, const BurstSink& sink,
            uint32_t* remaining, std::string* error);

  IZRDTSIEnc* encoder_ = nullptr;
  bool initialized_ = false;
  uint32_t format_ = 0;
  size_t frameBytes_ = 0;
  size_t gathered_ = 0;  // bytes towards the next frame held by the encoder
  uint64_t bursts_ = 0;
  uint8_t burst_[kBurstBytes] = {};
};

}  // namespace zrcli
