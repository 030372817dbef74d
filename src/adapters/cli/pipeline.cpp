#include "cli/pipeline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/dts_detector.h"
#include "cli/exit_codes.h"
#include "cli/sample_check.h"

namespace zrcli {
namespace {

// Without rate conversion a block is many encoder frames (one read and one progress update
// each); through the resampler it stays one frame, which keeps the resampler's chunking.
constexpr long kBlockFrames = 16 * static_cast<long>(kFrameSamples);
constexpr long kResampledBlockFrames = static_cast<long>(kFrameSamples);
constexpr size_t kBlockBytes = 1 << 20;

class Runner {
 public:
  explicit Runner(const Pipeline& p)
      : p_(p), check_(p.input->Info().sampleRate, p.input->Info().channels) {
    if (p_.mapBeforeResampling) {
      std::string ignored;
      BuildMapping({ChannelPosition::FrontLeft, ChannelPosition::FrontRight, ChannelPosition::FrontCenter,
                    ChannelPosition::Lfe, ChannelPosition::SideLeft, ChannelPosition::SideRight},
                   &identity_, &ignored);
    }
    encodeMapping_ = p_.mapBeforeResampling ? &identity_ : p_.mapping;
    // Six channels in slot order at 48 kHz reach the encoder as read: both counts in one pass.
    countTogether_ = p_.resampler == nullptr && !p_.mapBeforeResampling && IsIdentityMapping(*p_.mapping);
    sink_ = [this](const uint8_t* burst) {
      if (p_.writer->WriteBurst(burst, &writeError_)) return true;
      writeFailed_ = true;
      return false;
    };
  }

  PipelineResult Run() {
    const int channels = p_.input->Info().channels;
    const size_t sampleBytes = SampleBytes(p_.kind);
    const size_t frameBytes = static_cast<size_t>(channels) * sampleBytes;
    // The resampler's output grows with its ratio (up to 48 times the input): the block
    // shrinks to keep both within kBlockBytes.
    const size_t growth = p_.resampler ? static_cast<size_t>(std::ceil(p_.resampler->Ratio())) : 1;
    const long maxFrames = p_.resampler ? kResampledBlockFrames : kBlockFrames;
    const long blockFrames =
        static_cast<long>(std::min<size_t>(maxFrames, std::max<size_t>(1, kBlockBytes / (frameBytes * growth))));
    std::vector<unsigned char> block(static_cast<size_t>(blockFrames) * frameBytes);
    while (true) {
      std::string error;
      long n = p_.input->Read(block.data(), blockFrames, p_.kind, &error);
      if (n < 0) return Fail(ExitInput, error);
      if (n == 0) break;
      result_.inputFrames += n;
      if (!Inspect(block.data(), static_cast<size_t>(n) * channels)) return result_;
      if (p_.resampler) {
        const void* in = block.data();
        if (p_.mapBeforeResampling) {
          Place(*p_.mapping, block.data(), n, &mapped_);
          in = mapped_.data();
        }
        long m = p_.resampler->Process(in, n, &error);
        if (m < 0) return Fail(ExitEncoderFailure, error);
        if (!Encode(p_.resampler->Output(), m)) return result_;
      } else if (!Encode(block.data(), n)) {
        return result_;
      }
      p_.progress->Update(result_.inputFrames);
    }
    if (check_.TooManyNonFinite(true)) return Fail(ExitInput, check_.FormatHint());
    if (p_.resampler) {
      std::string error;
      long m = p_.resampler->Process(nullptr, 0, &error);
      if (m < 0) return Fail(ExitEncoderFailure, error);
      if (!Encode(p_.resampler->Output(), m)) return result_;
    }
    std::string error;
    // An empty input stays empty: there is no tail to drain.
    if (!p_.encoder->Finish(sink_, p_.drain && result_.inputFrames > 0, &error)) return EncoderFail(error);
    if (!p_.writer->Finish(&error)) return Fail(ExitOutput, error);
    result_.bursts = p_.encoder->Bursts();
    result_.samplesReport = check_.Report();
    return result_;
  }

 private:
  // The checks on the input as read: DTS given as PCM, NaN and infinities.
  bool Inspect(const void* data, size_t samples) {
    switch (p_.kind) {
      case SampleKind::Int16:
        if (p_.checkForDts) detector_.Feed(static_cast<const int16_t*>(data), samples);
        break;
      case SampleKind::Float32:
        if (p_.checkForDts) detector_.Feed(static_cast<const float*>(data), samples);
        if (countTogether_) {
          check_.CountInputAndEncoded(static_cast<const float*>(data), samples);
        } else {
          check_.CountInput(static_cast<const float*>(data), samples);
        }
        break;
      case SampleKind::Float64:
        if (p_.checkForDts) detector_.Feed(static_cast<const double*>(data), samples);
        if (countTogether_) {
          check_.CountInputAndEncoded(static_cast<const double*>(data), samples);
        } else {
          check_.CountInput(static_cast<const double*>(data), samples);
        }
        break;
    }
    if (detector_.Found()) {
      Fail(ExitInput, std::string("the input carries ") + detector_.What() +
                          ": it is DTS already, not PCM; encoding it again would play as full-scale "
                          "noise. Play or copy it as it is (for example with aplay -D iec958)");
      return false;
    }
    if (check_.TooManyNonFinite(false)) {
      Fail(ExitInput, check_.FormatHint());
      return false;
    }
    return true;
  }

  // Places `frames` frames of the mapping's input channels on the six slots, in `out`.
  void Place(const ChannelMapping& mapping, const void* data, long frames, std::vector<unsigned char>* out) {
    const size_t bytes = static_cast<size_t>(frames) * SlotCount * SampleBytes(p_.kind);
    if (out->size() < bytes) out->resize(bytes);
    switch (p_.kind) {
      case SampleKind::Int16:
        ApplyMapping(mapping, static_cast<const int16_t*>(data), frames, reinterpret_cast<int16_t*>(out->data()));
        break;
      case SampleKind::Float32:
        ApplyMapping(mapping, static_cast<const float*>(data), frames, reinterpret_cast<float*>(out->data()));
        break;
      case SampleKind::Float64:
        ApplyMapping(mapping, static_cast<const double*>(data), frames, reinterpret_cast<double*>(out->data()));
        break;
    }
  }

  // Places `frames` frames on the six slots, counts what the encoder will clip, encodes.
  bool Encode(const void* data, long frames) {
    if (frames <= 0) return true;
    const size_t bytes = static_cast<size_t>(frames) * SlotCount * SampleBytes(p_.kind);
    // Six channels already in slot order need no copy into the slots.
    const unsigned char* slots = static_cast<const unsigned char*>(data);
    if (!IsIdentityMapping(*encodeMapping_)) {
      Place(*encodeMapping_, data, frames, &slots_);
      slots = slots_.data();
    }
    if (countTogether_) {
      // Counted as read (Inspect).
    } else if (p_.kind == SampleKind::Float32) {
      check_.CountEncoded(reinterpret_cast<const float*>(slots), static_cast<size_t>(frames) * SlotCount);
    } else if (p_.kind == SampleKind::Float64) {
      check_.CountEncoded(reinterpret_cast<const double*>(slots), static_cast<size_t>(frames) * SlotCount);
    }
    std::string error;
    if (!p_.encoder->Feed(slots, bytes, sink_, &error)) {
      EncoderFail(error);
      return false;
    }
    return true;
  }

  PipelineResult EncoderFail(const std::string& error) {
    if (writeFailed_) return Fail(ExitOutput, writeError_);
    return Fail(ExitEncoderFailure, error);
  }

  PipelineResult Fail(int code, const std::string& error) {
    result_.exitCode = code;
    result_.error = error;
    result_.bursts = p_.encoder->Bursts();
    return result_;
  }

  const Pipeline& p_;
  SampleCheck check_;
  DtsDetector detector_;
  EncoderSession::BurstSink sink_;
  std::vector<unsigned char> slots_, mapped_;
  ChannelMapping identity_;                       // slot order, after a mapping before resampling
  const ChannelMapping* encodeMapping_ = nullptr;  // the mapping applied just before encoding
  bool countTogether_ = false;                     // clipping counted with the input (Inspect)
  std::string writeError_;
  bool writeFailed_ = false;
  PipelineResult result_;
};

}  // namespace

PipelineResult RunPipeline(const Pipeline& pipeline) { return Runner(pipeline).Run(); }

}  // namespace zrcli
