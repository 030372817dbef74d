// The WAV, RF64 and W64 reader on its own, from memory: where the audio starts, how long it
// is, and that a streaming writer's placeholder size is read to the real end of the input.
// The 4 GiB boundary is reached with a small injected size-field limit instead of 4 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "cli/pcm_input.h"
#include "cli/wav_header.h"

using namespace zrcli;

namespace {

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
std::string FmtBody(int channels, int bits, int tag = 1) {
  std::string f;
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, 48000);
  Put32(f, 48000 * channels * bits / 8);
  Put16(f, channels * bits / 8);
  Put16(f, bits);
  return f;
}

// A RIFF (or RF64 with a ds64 chunk holding ds64Data) WAV header of 16-bit samples whose data
// chunk says dataSize, with a LIST chunk of odd length in between.
std::string RiffHeader(int channels, uint32_t dataSize, bool rf64 = false, uint64_t ds64Data = 0) {
  std::string h = rf64 ? "RF64" : "RIFF";
  Put32(h, 0xFFFFFFFFu);
  h += "WAVE";
  if (rf64) {
    h += "ds64";
    Put32(h, 28);
    Put64(h, 0);
    Put64(h, ds64Data);
    Put64(h, 0);
    Put32(h, 0);
  }
  h += "fmt ";
  Put32(h, 16);
  h += FmtBody(channels, 16);
  h += "LIST";
  Put32(h, 3);
  h += "abc";
  h.push_back('\0');  // the pad byte of an odd chunk
  h += "data";
  Put32(h, dataSize);
  return h;
}

std::string W64Header(int channels, uint64_t dataChunkSize) {
  const unsigned char riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
  const unsigned char tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  auto guid = [&](const char* tag) { return std::string(tag, 4) + std::string(reinterpret_cast<const char*>(tail), 12); };
  std::string h(reinterpret_cast<const char*>(riff), 16);
  Put64(h, 0);
  h += guid("wave");
  std::string fmt = FmtBody(channels, 16);
  h += guid("fmt ");
  Put64(h, 24 + fmt.size());
  h += fmt;
  h += guid("data");
  Put64(h, dataChunkSize);
  return h;
}

// Frames that the reader delivers from `bytes` (all of it read through OpenPcmInput).
int64_t FramesRead(const std::string& bytes, uint64_t sizeFieldMax, WavLayout* layout, std::string* error) {
  std::unique_ptr<ByteSource> source(new ByteSource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (ParseWavHeader(source.get(), layout, error, sizeFieldMax) != WavParse::Ok) return -2;
  InputInfo info;
  info.sampleRate = 48000;
  PcmStream stream;
  stream.encoding = layout->encoding;
  stream.channels = layout->channels;
  stream.dataBytes = layout->dataBytes;
  std::unique_ptr<InputReader> reader = OpenPcmInput(std::move(source), "test", stream, info);
  std::vector<int16_t> block(512 * static_cast<size_t>(layout->channels));
  int64_t total = 0;
  while (true) {
    long n = reader->Read(block.data(), 512, SampleKind::Int16, error);
    if (n < 0) return -1;
    if (n == 0) return total;
    total += n;
  }
}

struct SizeCase {
  const char* name;
  std::string header;
  uint64_t sizeFieldMax;
  size_t dataFrames;       // six-channel 16-bit frames after the header
  int64_t expectedBytes;   // layout.dataBytes
  int64_t expectedFrames;  // frames read
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class WavSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WavSizeTest, PlaceholderSizesReadToTheRealEnd) {
  const SizeCase& c = GetParam();
  std::string file = c.header + std::string(c.dataFrames * 12, '\x01');
  WavLayout layout;
  std::string error;
  EXPECT_EQ(FramesRead(file, c.sizeFieldMax, &layout, &error), c.expectedFrames) << error;
  EXPECT_EQ(layout.dataBytes, c.expectedBytes);
  EXPECT_EQ(layout.channels, 6);
}

// With a 16-bit size field (max 0xFFFF) a placeholder stands for "up to the end" although
// far more data follows than the field could count: the point where a 32-bit field stops at
// 4 GiB, here at 64 KiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WavSizeTest,
    ::testing::Values(
        SizeCase{"real_size_is_believed", RiffHeader(6, 1200), 0xFFFFFFFFu, 1000, 1200, 100},
        SizeCase{"all_ones_beyond_the_field", RiffHeader(6, 0xFFFF), 0xFFFF, 20000, -1, 20000},
        SizeCase{"zero_beyond_the_field", RiffHeader(6, 0), 0xFFFF, 20000, -1, 20000},
        SizeCase{"just_under_half_beyond_the_field", RiffHeader(6, 0x7FFF), 0xFFFF, 20000, -1, 20000},
        SizeCase{"all_ones_32_bit", RiffHeader(6, 0xFFFFFFFFu), 0xFFFFFFFFu, 3000, -1, 3000},
        SizeCase{"sox_32_bit", RiffHeader(6, 0x7FFFEFFCu), 0xFFFFFFFFu, 3000, -1, 3000},
        SizeCase{"rf64_ds64_size", RiffHeader(6, 0xFFFFFFFFu, true, 2400), 0xFFFFFFFFu, 1000, 2400, 200},
        SizeCase{"rf64_ds64_zero", RiffHeader(6, 0xFFFFFFFFu, true, 0), 0xFFFFFFFFu, 3000, -1, 3000},
        SizeCase{"w64_size", W64Header(6, 24 + 1200), 0xFFFFFFFFu, 1000, 1200, 100},
        SizeCase{"w64_placeholder", W64Header(6, 0), 0xFFFFFFFFu, 3000, -1, 3000}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(WavHeaderTest, PlaceholderRule) {
  EXPECT_TRUE(IsPlaceholderSize(0, 0xFFFFFFFFu));
  EXPECT_TRUE(IsPlaceholderSize(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(IsPlaceholderSize(0x7FFFF000u, 0xFFFFFFFFu));
  EXPECT_FALSE(IsPlaceholderSize(0x80000000u, 0xFFFFFFFFu));
  EXPECT_FALSE(IsPlaceholderSize(0x7FFE0000u, 0xFFFFFFFFu));
  EXPECT_FALSE(IsPlaceholderSize(12, 0xFFFFFFFFu));
}

TEST(WavHeaderTest, CutOrInconsistentHeadersAreMalformedAndOthersGoElsewhere) {
  const std::string good = RiffHeader(6, 1200);
  struct Case {
    std::string bytes;
    WavParse expected;
  };
  std::string extensible = "RIFF";
  Put32(extensible, 0);
  extensible += "WAVEfmt ";
  Put32(extensible, 40);
  extensible += FmtBody(6, 16, 0xFFFE);
  Put16(extensible, 22);
  Put16(extensible, 16);
  Put32(extensible, 0x63F);
  const unsigned char adpcm[16] = {2, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  extensible.append(reinterpret_cast<const char*>(adpcm), 16);
  extensible += "data";
  Put32(extensible, 0);
  std::string noFormat = "RIFF";
  Put32(noFormat, 0);
  noFormat += "WAVEdata";
  Put32(noFormat, 0);
  const Case cases[] = {
      {good.substr(0, 30), WavParse::Malformed},
      {good.substr(0, 8), WavParse::Malformed},
      {noFormat, WavParse::Malformed},
      {"fLaC\0\0\0\"", WavParse::NotWav},
      {"", WavParse::NotWav},
      {extensible, WavParse::Unsupported},
  };
  for (const Case& c : cases) {
    ByteSource source(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    WavLayout layout;
    std::string error;
    EXPECT_EQ(ParseWavHeader(&source, &layout, &error), c.expected) << c.bytes.size() << " bytes: " << error;
  }
}

TEST(WavHeaderTest, ExtensibleMaskGivesThePositions) {
  using P = ChannelPosition;
  EXPECT_EQ(PositionsFromMask(0x63F, 8), (std::vector<P>{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe,
                                                         P::BackLeft, P::BackRight, P::SideLeft, P::SideRight}));
  EXPECT_EQ(PositionsFromMask(0x7, 4), (std::vector<P>{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Unknown}));
  EXPECT_EQ(PositionsFromMask(0x2000 | 0x3, 3), (std::vector<P>{P::FrontLeft, P::FrontRight, P::Unplaceable}));
}

TEST(PcmDecodeTest, ValuesMatchLibsndfilesScaling) {
  const uint8_t s24[6] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};  // -2^23, 2^23 - 1
  float f[2];
  ASSERT_TRUE(DecodePcm(s24, 2, PcmEncoding::S24, SampleKind::Float32, f));
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 8388607.0f / 8388608.0f);
  const uint8_t u8[2] = {0x00, 0xFF};
  int16_t s[2];
  ASSERT_TRUE(DecodePcm(u8, 2, PcmEncoding::U8, SampleKind::Int16, s));
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[1], 127 * 256);
  const uint8_t s32[4] = {0x01, 0x00, 0x00, 0x80};
  double d;
  ASSERT_TRUE(DecodePcm(s32, 1, PcmEncoding::S32, SampleKind::Float64, &d));
  EXPECT_EQ(d, (-2147483648.0 + 1.0) / 2147483648.0);
  EXPECT_FALSE(DecodePcm(s24, 1, PcmEncoding::S24, SampleKind::Int16, s));
}

// 24-bit samples to floats (four at a time where the host allows) against the value through
// double, for every count up to a few groups (the last samples take the one-at-a-time path)
// and samples covering both extremes, zero and every byte position.
TEST(PcmDecodeTest, TwentyFourBitSamplesToFloatsMatchTheDoubleRoute) {
  std::vector<uint8_t> bytes(3 * 40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 89 + (i % 7 == 0 ? 0x80 : 0));
  const uint8_t edges[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};  // 0, -2^23, 2^23 - 1
  std::memcpy(bytes.data(), edges, sizeof edges);
  for (size_t count = 0; count <= 40; ++count) {
    std::vector<float> got(count + 1, -7.0f);
    ASSERT_TRUE(DecodePcm(bytes.data(), count, PcmEncoding::S24, SampleKind::Float32, got.data()));
    for (size_t i = 0; i < count; ++i) {
      const int32_t left = static_cast<int32_t>((static_cast<uint32_t>(bytes[3 * i]) << 8) |
                                                (static_cast<uint32_t>(bytes[3 * i + 1]) << 16) |
                                                (static_cast<uint32_t>(bytes[3 * i + 2]) << 24));
      const float expected = static_cast<float>(static_cast<double>(left) / 2147483648.0);
      ASSERT_EQ(std::memcmp(&got[i], &expected, sizeof expected), 0) << count << " samples, sample " << i;
    }
    EXPECT_EQ(got[count], -7.0f) << "wrote past " << count << " samples";
  }
}

// A pipe is read in order and its first bytes can be gone back to for another reader.
TEST(ByteSourceTest, PipeKeepsItsStartForASecondLook) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string data = "0123456789abcdef";
  ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(p[1]);
  ByteSource source(p[0]);
  EXPECT_FALSE(source.Seekable());
  char buffer[16];
  ASSERT_EQ(source.ReadFull(buffer, 12), 12);
  ASSERT_TRUE(source.Seek(4));
  ASSERT_EQ(source.ReadFull(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  ASSERT_TRUE(source.Seek(14));  // forward past what was read: by reading
  ASSERT_EQ(source.ReadFull(buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_FALSE(source.Seek(1u << 30));
}

}  // namespace
