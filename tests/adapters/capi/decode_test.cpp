// A drained stream decodes with ffmpeg to every input sample: a pulse 20 samples before the
// end of the input comes out 480 samples later, inside the decoded stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "capi/capi_support.h"
#include "support/ffmpeg_decode.h"

using namespace capitest;

namespace {

TEST(Drain, EveryInputSampleIsDecodable) {
  for (size_t samples : {1500u, 2048u}) {  // a last frame of 476 (one more of silence) and 512
    SCOPED_TRACE(samples);
    const size_t pulseAt = samples - 20;
    std::vector<float> input(samples * ZRDTSENC_CHANNELS, 0.0f);
    // In L, R and C (ffmpeg's channels 0, 1 and 2): a short pulse, so that its peak is sharp.
    for (int c = 0; c < 3; ++c) {
      input[(pulseAt - 1) * 6 + c] = -0.25f;
      input[pulseAt * 6 + c] = 0.5f;
      input[(pulseAt + 1) * 6 + c] = -0.25f;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const std::vector<Bytes> bursts = EncodeStream(
        ZRDTSENC_FORMAT_F32, Bytes(bytes, bytes + input.size() * sizeof(float)), 0, Ending::Drain);
    ASSERT_EQ(bursts.size(), (samples + 480 + 511) / 512);

    const std::string dir = zrtest::MakeTestDir();
    const std::string path = dir + "/drained.spdif";
    Bytes stream;
    for (const Bytes& b : bursts) stream.insert(stream.end(), b.begin(), b.end());
    ASSERT_TRUE(zrtest::WriteBinaryFile(path, stream.data(), stream.size()));
    const zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path);
    ASSERT_TRUE(decoded.ok) << decoded.messages;
    EXPECT_EQ(decoded.channels, 6);
    EXPECT_EQ(zrtest::UnexpectedMessages(decoded.messages), "");
    ASSERT_GE(decoded.FrameCount(), samples + 480);
    for (int c = 0; c < 3; ++c) {
      const std::vector<float> channel = decoded.Channel(c);
      size_t peak = 0;
      for (size_t n = 1; n < channel.size(); ++n) {
        if (std::fabs(channel[n]) > std::fabs(channel[peak])) peak = n;
      }
      EXPECT_EQ(peak, pulseAt + 480) << "channel " << c;
      EXPECT_GT(std::fabs(channel[peak]), 0.2f) << "channel " << c;
    }
  }
}

}  // namespace
