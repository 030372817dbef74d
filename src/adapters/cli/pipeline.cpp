#include "cli/pipeline.h"

#include <vector>

#include "cli/exit_codes.h"

namespace zrcli {
namespace {

constexpr long kBlockFrames = static_cast<long>(kFrameSamples);

class Runner {
 public:
  explicit Runner(const Pipeline& p) : p_(p) {
    sink_ = [this](const uint8_t* burst) {
      if (p_.writer->WriteBurst(burst, &writeError_)) return true;
      writeFailed_ = true;
      return false;
    };
  }

  PipelineResult Run() {
    const int channels = p_.input->Info().channels;
    const size_t sampleBytes = SampleBytes(p_.kind);
    std::vector<unsigned char> block(static_cast<size_t>(kBlockFrames) * channels * sampleBytes);
    while (true) {
      std::string error;
      long n = p_.input->Read(block.data(), kBlockFrames, p_.kind, &error);
      if (n < 0) return Fail(ExitInput, error);
      if (n == 0) break;
      result_.inputFrames += n;
      if (p_.resampler) {
        long m = p_.resampler->Process(block.data(), n, &error);
        if (m < 0) return Fail(ExitEncoderFailure, error);
        if (!Encode(p_.resampler->Output(), m)) return result_;
      } else if (!Encode(block.data(), n)) {
        return result_;
      }
      p_.progress->Update(result_.inputFrames);
    }
    if (p_.resampler) {
      std::string error;
      long m = p_.resampler->Process(nullptr, 0, &error);
      if (m < 0) return Fail(ExitEncoderFailure, error);
      if (!Encode(p_.resampler->Output(), m)) return result_;
    }
    std::string error;
    if (!p_.encoder->Finish(sink_, &error)) return EncoderFail(error);
    if (!p_.writer->Finish(&error)) return Fail(ExitOutput, error);
    result_.bursts = p_.encoder->Bursts();
    return result_;
  }

 private:
  // Places `frames` frames of the input's channels on the six slots and encodes them.
  bool Encode(const void* data, long frames) {
    if (frames <= 0) return true;
    const size_t sampleBytes = SampleBytes(p_.kind);
    const size_t bytes = static_cast<size_t>(frames) * SlotCount * sampleBytes;
    std::string error;
    // Six channels already in slot order need no copy.
    if (IsIdentityMapping(*p_.mapping)) {
      if (!p_.encoder->Feed(static_cast<const uint8_t*>(data), bytes, sink_, &error)) {
        EncoderFail(error);
        return false;
      }
      return true;
    }
    if (slots_.size() < bytes) slots_.resize(bytes);
    switch (p_.kind) {
      case SampleKind::Int16:
        ApplyMapping(*p_.mapping, static_cast<const int16_t*>(data), frames,
                     reinterpret_cast<int16_t*>(slots_.data()));
        break;
      case SampleKind::Float32:
        ApplyMapping(*p_.mapping, static_cast<const float*>(data), frames,
                     reinterpret_cast<float*>(slots_.data()));
        break;
      case SampleKind::Float64:
        ApplyMapping(*p_.mapping, static_cast<const double*>(data), frames,
                     reinterpret_cast<double*>(slots_.data()));
        break;
    }
    if (!p_.encoder->Feed(slots_.data(), bytes, sink_, &error)) {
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
  EncoderSession::BurstSink sink_;
  std::vector<unsigned char> slots_;
  std::string writeError_;
  bool writeFailed_ = false;
  PipelineResult result_;
};

}  // namespace

PipelineResult RunPipeline(const Pipeline& pipeline) { return Runner(pipeline).Run(); }

}  // namespace zrcli
