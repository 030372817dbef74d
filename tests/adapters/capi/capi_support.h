// Test support for the C API: deterministic six-channel input in each sample format, and
// encoders driven in caller chunks of any size with every burst collected.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrdtsenc.h"

namespace capitest {

using Bytes = std::vector<uint8_t>;

// Sample n of channel c on the 24-bit scale: triangles of different periods and levels with
// a little noise, from integers only.
inline int32_t SignalSample(uint32_t n, int c, uint32_t seed) {
  const uint32_t period = 40 + 37 * static_cast<uint32_t>(c) + seed % 17;
  const uint32_t phase = (n * 3 + seed) % period;
  const int32_t amplitude = 1 << (19 + (c % 3));
  const int32_t triangle = static_cast<int32_t>(
      (phase < period / 2 ? phase : period - phase) * 4 * static_cast<int64_t>(amplitude) / period) -
      amplitude;
  uint32_t noise = (n * 6 + static_cast<uint32_t>(c) + 1) * 2654435761u ^ seed * 40503u;
  noise ^= noise >> 15;
  return triangle + static_cast<int32_t>(noise >> 14) - (1 << 17);
}

// `samples` sample frames of the signal in `format`, interleaved L R C LFE Ls Rs.
inline Bytes MakeInput(int format, size_t samples, uint32_t seed = 1) {
  const size_t frameBytes = zrdtsenc_sample_frame_bytes(format);
  Bytes out(samples * frameBytes);
  for (size_t n = 0; n < samples; ++n) {
    for (int c = 0; c < ZRDTSENC_CHANNELS; ++c) {
      const int32_t v = SignalSample(static_cast<uint32_t>(n), c, seed);
      uint8_t* at = out.data() + n * frameBytes + static_cast<size_t>(c) * (frameBytes / 6);
      if (format == ZRDTSENC_FORMAT_S16) {
        const int16_t s = static_cast<int16_t>(v >> 8);
        std::memcpy(at, &s, sizeof s);
      } else if (format == ZRDTSENC_FORMAT_F32) {
        const float s = static_cast<float>(v) / 8388608.0f;
        std::memcpy(at, &s, sizeof s);
      } else {
        const double s = static_cast<double>(v) / 8388608.0;
        std::memcpy(at, &s, sizeof s);
      }
    }
  }
  return out;
}

// Collects every burst; stops (returns 1) on the burst numbered stopAt (1-based) once.
struct Sink {
  std::vector<Bytes> bursts;
  size_t stopAt = 0;

  static int Take(void* user, const uint8_t* burst) {
    Sink& sink = *static_cast<Sink*>(user);
    sink.bursts.emplace_back(burst, burst + ZRDTSENC_BURST_BYTES);
    if (sink.stopAt != 0 && sink.bursts.size() == sink.stopAt) {
      sink.stopAt = 0;
      return 1;
    }
    return 0;
  }
};

// Feeds `input` to `encoder` in chunks of `chunk` bytes (0: all at once); false on any
// result but OK or a consumed count short of the chunk.
inline bool Feed(zrdtsenc* encoder, const Bytes& input, size_t chunk, Sink& sink) {
  const size_t step = chunk == 0 ? input.size() : chunk;
  for (size_t at = 0; at < input.size(); at += step) {
    const size_t bytes = input.size() - at < step ? input.size() - at : step;
    size_t consumed = 0;
    if (zrdtsenc_encode(encoder, input.data() + at, bytes, Sink::Take, &sink, &consumed) !=
            ZRDTSENC_OK ||
        consumed != bytes) {
      return false;
    }
  }
  return true;
}

enum class Ending { Flush, Drain };

inline const char* FormatName(int format) {
  return format == ZRDTSENC_FORMAT_S16 ? "S16" : format == ZRDTSENC_FORMAT_F32 ? "F32" : "F64";
}

// A fresh encoder, `input` in chunks, then a flush or a drain: every burst.
inline std::vector<Bytes> EncodeStream(int format, const Bytes& input, size_t chunk,
                                       Ending ending) {
  Sink sink;
  zrdtsenc* encoder = nullptr;
  if (zrdtsenc_create(format, &encoder) != ZRDTSENC_OK) return {};
  bool ok = Feed(encoder, input, chunk, sink);
  ok = ok && (ending == Ending::Flush ? zrdtsenc_flush(encoder, Sink::Take, &sink)
                                      : zrdtsenc_drain(encoder, Sink::Take, &sink)) == ZRDTSENC_OK;
  zrdtsenc_destroy(encoder);
  return ok ? sink.bursts : std::vector<Bytes>{};
}

}  // namespace capitest
