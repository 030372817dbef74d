// The stream framer's own refusals and its drain and restart, below the adapters' checks.
#include <gtest/gtest.h>

#include <vector>

#include "engine/encoder_handle.h"
#include "engine/stream_framer.h"
#include "packing/hfreq_random.h"

using namespace zrdts;

namespace {

TEST(StreamFramer, ClosedOrInvalidCallsChangeNothing) {
  StreamFramer framer;
  std::vector<uint8_t> input(100), burst(kBurstBytes);
  uint32_t burstBytes = 7, remaining = 7;
  EXPECT_EQ(EncodeFramed(framer, input.data(), 100, false, 0, burst.data(), &burstBytes, &remaining),
            EngineNotReady);
  EXPECT_EQ(DrainFramed(framer, burst.data(), &burstBytes), EngineNotReady);
  EXPECT_EQ(RestartFramedStream(framer), EngineNotReady);
  EXPECT_EQ(burstBytes, 7u);

  ASSERT_EQ(OpenFramer(framer), EngineOk);
  ASSERT_EQ(EncodeFramed(framer, input.data(), 100, false, 1, burst.data(), &burstBytes, &remaining),
            EngineOk);
  const struct {
    const uint8_t* input;
    uint32_t format;
    uint8_t* burst;
    uint32_t* burstBytes;
  } refused[] = {
      {input.data(), 3, burst.data(), &burstBytes},    // unknown format
      {input.data(), 0, burst.data(), &burstBytes},    // not the gathered bytes' format
      {nullptr, 1, burst.data(), &burstBytes},         // null input with bytes
      {input.data(), 1, nullptr, &burstBytes},         // null burst
      {input.data(), 1, burst.data(), nullptr},        // null burstBytes
  };
  for (const auto& r : refused) {
    EXPECT_EQ(EncodeFramed(framer, r.input, 10, true, r.format, r.burst, r.burstBytes, &remaining),
              EngineInvalidArgument);
    EXPECT_EQ(framer.frameFill, 100u);
  }
  EXPECT_EQ(DrainFramed(framer, nullptr, &burstBytes), EngineInvalidArgument);
  EXPECT_EQ(framer.frameFill, 100u);
  CloseFramer(framer);
  EXPECT_FALSE(FramerIsOpen(framer));
}

// The drain owes one frame of silence exactly when the last burst held more than 32 input
// sample frames; a restart drops gathered input and starts an owned generator over.
TEST(StreamFramer, DrainOwesSilenceAfterMoreThan32SamplesAndRestartStartsOver) {
  StreamFramer framer;
  HfreqGenerator generator;
  framer.hfreq = &generator;
  ASSERT_EQ(OpenFramer(framer), EngineOk);
  std::vector<uint8_t> input(6144), burst(kBurstBytes);
  uint32_t burstBytes = 0, remaining = 0;
  for (uint32_t samples : {32u, 33u, 512u}) {
    SCOPED_TRACE(samples);
    ASSERT_EQ(EncodeFramed(framer, input.data(), samples * 12, false, 0, burst.data(), &burstBytes,
                           &remaining),
              EngineOk);
    int bursts = burstBytes != 0 ? 1 : 0;
    for (;;) {
      ASSERT_EQ(DrainFramed(framer, burst.data(), &burstBytes), EngineOk);
      if (burstBytes == 0) break;
      ++bursts;
    }
    EXPECT_EQ(bursts, samples > 32 ? 2 : 1);
    EXPECT_NE(generator.state, 1u);
    ASSERT_EQ(RestartFramedStream(framer), EngineOk);
    EXPECT_EQ(generator.state, 1u);
  }
  ASSERT_EQ(EncodeFramed(framer, input.data(), 100, false, 0, burst.data(), &burstBytes, &remaining),
            EngineOk);
  ASSERT_EQ(RestartFramedStream(framer), EngineOk);
  EXPECT_EQ(framer.frameFill, 0u);
  ASSERT_EQ(DrainFramed(framer, burst.data(), &burstBytes), EngineOk);
  EXPECT_EQ(burstBytes, 0u);  // a stream without samples owes nothing
  CloseFramer(framer);
}

}  // namespace
