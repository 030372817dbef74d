// zrdtsenc_create .. zrdtsenc_pending_samples: the encoder's lifecycle and its stream over
// the engine's stream framer. Every entry point catches what the C++ runtime could throw,
// so that nothing unwinds into a C caller.
#include "capi/encoder.h"

#include <new>

using namespace zrdts;

// The create call stores the API's format number by a plain cast and every framer call gets it
// unchanged, so the two sets of values must stay equal.
static_assert(int{ZRDTSENC_FORMAT_S16} == int{SampleFormatInt16} &&
                  int{ZRDTSENC_FORMAT_F32} == int{SampleFormatFloat32} &&
                  int{ZRDTSENC_FORMAT_F64} == int{SampleFormatFloat64},
              "the API's formats are the engine's");
static_assert(ZRDTSENC_BURST_BYTES == kBurstBytes, "one burst");
static_assert(ZRDTSENC_CODEC_DELAY == kCodecDelaySamples, "the codec delay");
// At six channels and 8 bytes for an F64 sample, a frame of 512 takes 512 * 6 * 8 = 24576 bytes,
// so the frame store holds a frame of the widest format.
static_assert(ZRDTSENC_FRAME_SAMPLES * 6 * 8 == kFrameStoreBytes, "512 sample frames per burst");

namespace {

// Input given to one framer call: it consumes at most one frame per call, so any size that
// fits its 32-bit count does.
constexpr size_t kMaxChunkBytes = size_t{1} << 30;

// The entry points' guard: what the C++ runtime could throw becomes FAILED.
template <typename Call>
int Guarded(Call call) {
  // The caller's burst callback runs inside this guard too, so an exception it throws also ends as
  // FAILED.
  try {
    return call();
  } catch (...) {
    return ZRDTSENC_ERROR_FAILED;
  }
}

// Hands a finished burst to the callback: true to go on.
bool Deliver(zrdtsenc_burst_callback callback, void* user, const uint8_t* burst) {
  return callback(user, burst) == 0;
}

// Feeds the input to the framer piece by piece and hands over each burst as it is finished. One
// burst buffer serves all rounds, so the callback must use or copy the bytes before it returns.
int Encode(zrdtsenc* encoder, const uint8_t* samples, size_t bytes,
           zrdtsenc_burst_callback callback, void* user, size_t* consumed) {
  size_t taken = 0;
  int result = ZRDTSENC_OK;
  while (taken < bytes) {
    const size_t left = bytes - taken;
    // The size is limited before the cast, because a size_t above 32 bits would lose its upper
    // part.
    const uint32_t chunk = static_cast<uint32_t>(left < kMaxChunkBytes ? left : kMaxChunkBytes);
    uint32_t produced = 0;
    uint32_t remaining = 0;
    const EngineResult encoded = EncodeFramed(encoder->framer, samples + taken, chunk, false,
                                              encoder->format, encoder->burst, &produced,
                                              &remaining);
    // Counted before the result is looked at, so *consumed includes this call's input also when
    // encoding fails or the callback stops. With a chunk of 5000 bytes and 1000 remaining, taken
    // grows by 4000.
    taken += chunk - remaining;
    if (encoded != EngineOk) {
      result = ResultFromEngine(encoded);
      break;
    }
    // Input that does not complete a frame is taken without a burst, and then the callback is not
    // called.
    if (produced != 0 && !Deliver(callback, user, encoder->burst)) {
      result = ZRDTSENC_ERROR_STOPPED;
      break;
    }
  }
  if (consumed) *consumed = taken;
  return result;
}

// Encodes a partly filled last frame by calling the framer without input and with the flag that
// Encode leaves false. An empty frame gives no burst and still counts as success.
int Flush(zrdtsenc* encoder, zrdtsenc_burst_callback callback, void* user) {
  if (encoder->framer.frameFill == 0) return ZRDTSENC_OK;
  uint32_t produced = 0;
  uint32_t remaining = 0;
  const EngineResult encoded = EncodeFramed(encoder->framer, nullptr, 0, true, encoder->format,
                                            encoder->burst, &produced, &remaining);
  if (encoded != EngineOk) return ResultFromEngine(encoded);
  return Deliver(callback, user, encoder->burst) ? ZRDTSENC_OK : ZRDTSENC_ERROR_STOPPED;
}

// Hands over bursts until the framer has none left, then restarts the stream so that the encoder
// can take a new one. An engine error or a stop by the callback returns early, without that
// restart.
int Drain(zrdtsenc* encoder, zrdtsenc_burst_callback callback, void* user) {
  for (;;) {
    uint32_t produced = 0;
    const EngineResult encoded = DrainFramed(encoder->framer, encoder->burst, &produced);
    if (encoded != EngineOk) return ResultFromEngine(encoded);
    if (produced == 0) break;
    if (!Deliver(callback, user, encoder->burst)) return ZRDTSENC_ERROR_STOPPED;
  }
  return ResultFromEngine(RestartFramedStream(encoder->framer));
}

}  // namespace

int ResultFromEngine(EngineResult result) {
  switch (result) {
    case EngineOk: return ZRDTSENC_OK;
    case EngineOutOfMemory: return ZRDTSENC_ERROR_OUT_OF_MEMORY;
    case EngineUnsupported: return ZRDTSENC_ERROR_UNSUPPORTED_CPU;
    default: return ZRDTSENC_ERROR_FAILED;
  }
}

extern "C" {

// The handle is set to null before the format is checked, so after a failure the caller holds null
// and not a stale pointer.
int zrdtsenc_create(int format, zrdtsenc** encoder) {
  if (!encoder) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  *encoder = nullptr;
  if (zrdtsenc_sample_frame_bytes(format) == 0) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  return Guarded([&]() -> int {
    zrdtsenc* created = new (std::nothrow) zrdtsenc();
    if (!created) return ZRDTSENC_ERROR_OUT_OF_MEMORY;
    created->format = static_cast<uint32_t>(format);
    // The framer keeps a pointer into the same record, so a zrdtsenc must stay where it was
    // allocated and must not be copied. It is set before the framer is opened.
    created->framer.hfreq = &created->hfreq;
    const EngineResult opened = OpenFramer(created->framer);
    if (opened != EngineOk) {
      delete created;
      return ResultFromEngine(opened);
    }
    *encoder = created;
    return ZRDTSENC_OK;
  });
}

// Null is accepted. The framer is closed first, while the record that holds it and its generator
// still exists.
void zrdtsenc_destroy(zrdtsenc* encoder) {
  if (!encoder) return;
  CloseFramer(encoder->framer);
  delete encoder;
}

int zrdtsenc_encode(zrdtsenc* encoder, const void* samples, size_t bytes,
                    zrdtsenc_burst_callback callback, void* user, size_t* consumed) {
  // Cleared before the arguments are checked, so a refused call reports 0 bytes taken. Null
  // samples are allowed with a size of 0, where the loop does not run.
  if (consumed) *consumed = 0;
  if (!encoder || !callback || (!samples && bytes != 0)) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  return Guarded([&] {
    return Encode(encoder, static_cast<const uint8_t*>(samples), bytes, callback, user, consumed);
  });
}

int zrdtsenc_flush(zrdtsenc* encoder, zrdtsenc_burst_callback callback, void* user) {
  if (!encoder || !callback) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  return Guarded([&] { return Flush(encoder, callback, user); });
}

int zrdtsenc_drain(zrdtsenc* encoder, zrdtsenc_burst_callback callback, void* user) {
  if (!encoder || !callback) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  return Guarded([&] { return Drain(encoder, callback, user); });
}

int zrdtsenc_reset(zrdtsenc* encoder) {
  if (!encoder) return ZRDTSENC_ERROR_INVALID_ARGUMENT;
  return ResultFromEngine(RestartFramedStream(encoder->framer));
}

size_t zrdtsenc_pending_samples(const zrdtsenc* encoder) {
  return encoder ? FramedPendingSamples(encoder->framer) : 0;
}

}  // extern "C"
