// The command-line encoder's input side under random bytes: the WAV/RF64/W64 header reader
// (placeholder sizes included, with the real 32-bit limit and a small one) and the PCM reader
// behind it, the channel-map parser and the mixing it builds, the DTS detector, and the
// options parser with the bytes split into arguments at NUL bytes. Nothing may crash, leak,
// read out of bounds or loop; results must stay within their documented ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/channel_map.h"
#include "cli/dts_detector.h"
#include "cli/options.h"
#include "cli/pcm_input.h"
#include "cli/wav_header.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzWav(const uint8_t* data, size_t size, uint64_t sizeFieldMax) {
  std::unique_ptr<zrcli::ByteSource> source(new zrcli::ByteSource(data, size));
  zrcli::WavLayout layout;
  std::string error;
  if (zrcli::ParseWavHeader(source.get(), &layout, &error, sizeFieldMax) != zrcli::WavParse::Ok) return;
  Check(layout.channels >= 1 && layout.channels <= 1024);
  Check(layout.dataOffset <= size);
  Check(layout.positions.empty() || static_cast<int>(layout.positions.size()) == layout.channels);
  zrcli::PcmStream stream;
  stream.encoding = layout.encoding;
  stream.channels = layout.channels;
  stream.dataBytes = layout.dataBytes;
  zrcli::InputInfo info;
  info.sampleRate = 48000;
  std::unique_ptr<zrcli::InputReader> reader = zrcli::OpenPcmInput(std::move(source), "fuzz", stream, info);
  const zrcli::SampleKind kind = reader->Info().nativeKind;
  std::vector<double> block(static_cast<size_t>(layout.channels) * 64);  // room for any kind
  const uint64_t frameBytes = zrcli::PcmBytes(layout.encoding) * static_cast<uint64_t>(layout.channels);
  uint64_t frames = 0;
  while (true) {
    long n = reader->Read(block.data(), 64, kind, &error);
    if (n <= 0) break;
    Check(n <= 64);
    frames += static_cast<uint64_t>(n);
  }
  Check(frames * frameBytes <= size - layout.dataOffset);
}

void FuzzChannelMap(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < 512 ? size : 512);
  std::vector<zrcli::ChannelPosition> positions;
  std::string error;
  if (!zrcli::ParseChannelMap(text, &positions, &error)) return;
  zrcli::ChannelMapping mapping;
  if (!zrcli::BuildMapping(positions, &mapping, &error)) return;
  zrcli::DescribeLayout(positions, mapping);
  std::vector<float> in(positions.size() * 4, 0.5f), out(zrcli::SlotCount * 4);
  zrcli::ApplyMapping(mapping, in.data(), 4, out.data());
  for (float v : out) Check(v >= -2.0f && v <= 2.0f);  // at most two channels at -3 dB or one at 0 dB
}

void FuzzOptions(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"zrdtsienc"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  zrcli::Options options;
  std::string error;
  if (!zrcli::ParseOptions(static_cast<int>(args.size()), argv.data(), &options, &error)) {
    Check(!error.empty());
    return;
  }
  Check(options.jobs >= 0 && options.jobs <= 256);
  zrcli::ResolveContainer(options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWav(data, size, 0xFFFFFFFFu);
  FuzzWav(data, size, 0xFFFF);
  FuzzChannelMap(data, size);
  FuzzOptions(data, size);
  zrcli::DtsDetector detector;
  std::vector<int16_t> words(size / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  detector.Feed(words.data(), words.size());
  return 0;
}
