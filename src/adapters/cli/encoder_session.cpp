/*
 * Drives the library's encoder handle and passes its bursts to a caller's sink. Feed and Finish
 * note the sink in sink_ and call the library, which hands bursts back through Deliver; Check then
 * clears sink_ and turns the result code into a bool and a message. Open has to succeed first.
 */
#include "cli/encoder_session.h"

#include "zrdtsenc.h"

namespace zrcli {

static_assert(kBurstBytes == ZRDTSENC_BURST_BYTES && kFrameSamples == ZRDTSENC_FRAME_SAMPLES &&
                  kCodecDelay == ZRDTSENC_CODEC_DELAY,
              "the tool's sizes are the library's");

EncoderSession::~EncoderSession() { zrdtsenc_destroy(encoder_); }

bool EncoderSession::Open(uint32_t format, std::string* error) {
  const int rc = zrdtsenc_create(static_cast<int>(format), &encoder_);
  if (rc == ZRDTSENC_OK) return true;
  *error = rc == ZRDTSENC_ERROR_UNSUPPORTED_CPU ? std::string("encoder: this processor lacks SSE2")
                                                : std::string("encoder: ") + zrdtsenc_strerror(rc);
  return false;
}

int EncoderSession::Deliver(void* user, const uint8_t* burst) {
  EncoderSession* self = static_cast<EncoderSession*>(user);
  // Counted before the sink runs, so a burst that the sink refuses is included in Bursts().
  ++self->bursts_;
  return (*self->sink_)(burst) ? 0 : 1;
}

bool EncoderSession::Check(int result, std::string* error) {
  // The sink belongs to the caller and is borrowed for one call, so the pointer must not outlive
  // it.
  sink_ = nullptr;
  if (result == ZRDTSENC_OK) return true;
  if (result == ZRDTSENC_ERROR_STOPPED) {
    error->clear();  // the sink has its own reason
  } else {
    *error = "encoder: frame " + std::to_string(bursts_ + 1) + " failed (" + zrdtsenc_strerror(result) + ")";
  }
  return false;
}

bool EncoderSession::Feed(const uint8_t* data, size_t bytes, const BurstSink& sink, std::string* error) {
  if (encoder_ == nullptr) {
    *error = "encoder: not open";
    return false;
  }
  sink_ = &sink;
  return Check(zrdtsenc_encode(encoder_, data, bytes, Deliver, this, nullptr), error);
}

bool EncoderSession::Finish(const BurstSink& sink, bool drain, std::string* error) {
  if (encoder_ == nullptr) {
    *error = "encoder: not open";
    return false;
  }
  sink_ = &sink;
  return Check(drain ? zrdtsenc_drain(encoder_, Deliver, this) : zrdtsenc_flush(encoder_, Deliver, this), error);
}

}  // namespace zrcli
