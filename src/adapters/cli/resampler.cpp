/*
 * Feeds blocks of interleaved samples through a libsoxr stream whose output rate is fixed at 48
 * kHz. Create sets up the stream and the frame size that Process relies on; Process is then called
 * block by block and finally with null, each call overwriting the output of the one before. The
 * filter state lives in the soxr handle, so one object serves one continuous stream.
 */
#include "cli/resampler.h"

#include <soxr.h>

#include <cmath>

namespace zrcli {

std::unique_ptr<Resampler> Resampler::Create(double inputRate, int channels, SampleKind kind,
                                             std::string* error) {
  std::unique_ptr<Resampler> r(new Resampler());
  soxr_datatype_t type = kind == SampleKind::Float64 ? SOXR_FLOAT64_I : SOXR_FLOAT32_I;
  soxr_io_spec_t io = soxr_io_spec(type, type);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t e = nullptr;
  soxr_t s = soxr_create(inputRate, 48000.0, static_cast<unsigned>(channels), &e, &io, &quality, nullptr);
  if (s == nullptr || e != nullptr) {
    *error = std::string("cannot set up the sample-rate converter: ") + (e ? e : "unknown error");
    if (s) soxr_delete(s);
    return nullptr;
  }
  r->soxr_ = s;
  r->ratio_ = 48000.0 / inputRate;
  r->channels_ = channels;
  r->sampleBytes_ = SampleBytes(kind);
  return r;
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

const char* Resampler::Description() { return "libsoxr high quality"; }

long Resampler::Process(const void* in, long frames, std::string* error) {
  soxr_t s = static_cast<soxr_t>(soxr_);
  const size_t frameBytes = sampleBytes_ * static_cast<size_t>(channels_);
  // Room for this call's share plus what the filter may still hold back; the caller's block
  // size bounds it.
  size_t room = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 256;
  if (output_.size() < room * frameBytes) output_.resize(room * frameBytes);
  size_t produced = 0;
  const unsigned char* src = static_cast<const unsigned char*>(in);
  size_t left = frames > 0 ? static_cast<size_t>(frames) : 0;
  const bool draining = in == nullptr;
  while (true) {
    size_t available = room - produced;
    // resize keeps the frames already produced but may move the buffer, so the output address
    // below is worked out anew on each pass.
    if (available == 0) {
      room *= 2;
      output_.resize(room * frameBytes);
      continue;
    }
    size_t used = 0, made = 0;
    // A null input tells soxr that the stream has ended, which makes it release the frames its
    // filter still holds.
    soxr_error_t e = soxr_process(s, draining ? nullptr : src, left, &used,
                                  output_.data() + produced * frameBytes, available, &made);
    if (e != nullptr) {
      *error = std::string("sample-rate conversion failed: ") + e;
      return -1;
    }
    produced += made;
    src += used * frameBytes;
    left -= used;
    // Done when the input is taken and soxr had more room than it filled.
    if (left == 0 && made < available) break;
  }
  return static_cast<long>(produced);
}

}  // namespace zrcli
