// The C API's stream: any byte count gives the bursts of whole frames, the flush and drain
// counts, a callback that stops, reset, and encoders independent of each other and of the
// calling thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capi/capi_support.h"

using namespace capitest;

namespace {

constexpr size_t kSamples = 3 * 512 + 300;  // three whole frames and a partial one

struct ChunkCase {
  int format;
  size_t chunk;  // bytes per encode call; 0: the whole input in one call
};

class ChunkedInput : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedInput, GivesTheBurstsOfWholeFrames) {
  const ChunkCase c = GetParam();
  const Bytes input = MakeInput(c.format, kSamples);
  const size_t frameBytes = 512 * zrdtsenc_sample_frame_bytes(c.format);
  const std::vector<Bytes> whole = EncodeStream(c.format, input, frameBytes, Ending::Flush);
  ASSERT_EQ(whole.size(), 4u);
  for (Ending ending : {Ending::Flush, Ending::Drain}) {
    const std::vector<Bytes> reference =
        ending == Ending::Flush ? whole : EncodeStream(c.format, input, frameBytes, ending);
    EXPECT_EQ(EncodeStream(c.format, input, c.chunk, ending), reference);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AnyByteCount, ChunkedInput,
    ::testing::Values(ChunkCase{ZRDTSENC_FORMAT_S16, 1}, ChunkCase{ZRDTSENC_FORMAT_F32, 1},
                      ChunkCase{ZRDTSENC_FORMAT_F64, 1}, ChunkCase{ZRDTSENC_FORMAT_S16, 7},
                      ChunkCase{ZRDTSENC_FORMAT_F32, 12 * 511 + 5},
                      ChunkCase{ZRDTSENC_FORMAT_F64, 48 * 700 + 1},
                      ChunkCase{ZRDTSENC_FORMAT_S16, 0}, ChunkCase{ZRDTSENC_FORMAT_F64, 0}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) {
      return std::string(FormatName(info.param.format)) + "_chunk" + std::to_string(info.param.chunk);
    });

// N sample frames give ceil(N / 512) bursts with a flush and ceil((N + 480) / 512) with a
// drain; 32 = 512 - 480 is the most a last frame can hold without one more of silence.
TEST(StreamEnd, FlushAndDrainGiveTheirBurstCounts) {
  for (size_t n : {0u, 1u, 32u, 33u, 511u, 512u, 513u, 544u, 545u, 1024u, 1500u}) {
    SCOPED_TRACE(n);
    const Bytes input = MakeInput(ZRDTSENC_FORMAT_S16, n);
    const size_t drained = n == 0 ? 0 : (n + 480 + 511) / 512;
    EXPECT_EQ(EncodeStream(ZRDTSENC_FORMAT_S16, input, 1000, Ending::Flush).size(), (n + 511) / 512);
    EXPECT_EQ(EncodeStream(ZRDTSENC_FORMAT_S16, input, 1000, Ending::Drain).size(), drained);
  }
}

TEST(StreamEnd, FlushContinuesTheStreamAndDrainStartsANewOne) {
  const Bytes input = MakeInput(ZRDTSENC_FORMAT_F32, 700);
  zrdtsenc* encoder = nullptr;
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_F32, &encoder), ZRDTSENC_OK);
  Sink sink;
  ASSERT_TRUE(Feed(encoder, input, 0, sink));
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 700u - 512u);
  ASSERT_EQ(zrdtsenc_flush(encoder, Sink::Take, &sink), ZRDTSENC_OK);
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 0u);
  ASSERT_EQ(zrdtsenc_flush(encoder, Sink::Take, &sink), ZRDTSENC_OK);  // nothing gathered
  EXPECT_EQ(sink.bursts.size(), 2u);
  // The last frame held 188 samples, so the drain owes one frame of silence.
  ASSERT_EQ(zrdtsenc_drain(encoder, Sink::Take, &sink), ZRDTSENC_OK);
  EXPECT_EQ(sink.bursts.size(), 3u);
  // After the drain the encoder starts over: the same input gives the same bursts.
  Sink again;
  ASSERT_TRUE(Feed(encoder, input, 0, again));
  ASSERT_EQ(zrdtsenc_drain(encoder, Sink::Take, &again), ZRDTSENC_OK);
  EXPECT_EQ(again.bursts, sink.bursts);
  zrdtsenc_destroy(encoder);
}

TEST(Callback, StopEndsTheCallAtTheFrameOfTheLastDeliveredBurst) {
  const Bytes input = MakeInput(ZRDTSENC_FORMAT_S16, kSamples);
  const std::vector<Bytes> expected = EncodeStream(ZRDTSENC_FORMAT_S16, input, 0, Ending::Drain);
  zrdtsenc* encoder = nullptr;
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_S16, &encoder), ZRDTSENC_OK);
  Sink sink;
  // 100 bytes gathered first, so that the stop falls inside the caller's buffer.
  size_t consumed = 1;
  ASSERT_EQ(zrdtsenc_encode(encoder, input.data(), 100, Sink::Take, &sink, &consumed), ZRDTSENC_OK);
  EXPECT_EQ(consumed, 100u);
  sink.stopAt = 2;
  EXPECT_EQ(zrdtsenc_encode(encoder, input.data() + 100, input.size() - 100, Sink::Take, &sink,
                            &consumed),
            ZRDTSENC_ERROR_STOPPED);
  EXPECT_EQ(sink.bursts.size(), 2u);
  EXPECT_EQ(consumed, 2u * 6144u - 100u);
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 0u);
  const size_t at = 100 + consumed;
  ASSERT_EQ(zrdtsenc_encode(encoder, input.data() + at, input.size() - at, Sink::Take, &sink,
                            &consumed),
            ZRDTSENC_OK);
  EXPECT_EQ(consumed, input.size() - at);
  // A drain stopped at its first burst still holds the rest of the tail.
  sink.stopAt = sink.bursts.size() + 1;
  EXPECT_EQ(zrdtsenc_drain(encoder, Sink::Take, &sink), ZRDTSENC_ERROR_STOPPED);
  EXPECT_EQ(zrdtsenc_drain(encoder, Sink::Take, &sink), ZRDTSENC_OK);
  EXPECT_EQ(sink.bursts, expected);
  // A flush stopped by its callback has delivered its burst.
  ASSERT_TRUE(Feed(encoder, Bytes(input.begin(), input.begin() + 600), 0, sink));
  sink.stopAt = sink.bursts.size() + 1;
  EXPECT_EQ(zrdtsenc_flush(encoder, Sink::Take, &sink), ZRDTSENC_ERROR_STOPPED);
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 0u);
  zrdtsenc_destroy(encoder);
}

TEST(Reset, DropsGatheredInputAndStartsAsANewEncoder) {
  const Bytes other = MakeInput(ZRDTSENC_FORMAT_F64, 2000, 7);
  const Bytes input = MakeInput(ZRDTSENC_FORMAT_F64, kSamples);
  zrdtsenc* encoder = nullptr;
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_F64, &encoder), ZRDTSENC_OK);
  Sink before;
  ASSERT_TRUE(Feed(encoder, other, 0, before));  // histories, generator and 464 gathered
  EXPECT_NE(zrdtsenc_pending_samples(encoder), 0u);
  ASSERT_EQ(zrdtsenc_reset(encoder), ZRDTSENC_OK);
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 0u);
  Sink after;
  ASSERT_TRUE(Feed(encoder, input, 0, after));
  ASSERT_EQ(zrdtsenc_drain(encoder, Sink::Take, &after), ZRDTSENC_OK);
  EXPECT_EQ(after.bursts, EncodeStream(ZRDTSENC_FORMAT_F64, input, 0, Ending::Drain));
  zrdtsenc_destroy(encoder);
}

// Each encoder owns its HFREQ generator: interleaving two on one thread, or running one on
// another thread, changes none of its bursts.
TEST(Independence, InterleavedEncodersGiveTheBurstsOfEachAlone) {
  const Bytes a = MakeInput(ZRDTSENC_FORMAT_F32, kSamples, 1);
  const Bytes b = MakeInput(ZRDTSENC_FORMAT_F32, kSamples, 2);
  const std::vector<Bytes> aloneA = EncodeStream(ZRDTSENC_FORMAT_F32, a, 0, Ending::Drain);
  std::vector<Bytes> aloneB;
  std::thread([&] { aloneB = EncodeStream(ZRDTSENC_FORMAT_F32, b, 0, Ending::Drain); }).join();
  ASSERT_EQ(aloneB.size(), aloneA.size());

  zrdtsenc* ea = nullptr;
  zrdtsenc* eb = nullptr;
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_F32, &ea), ZRDTSENC_OK);
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_F32, &eb), ZRDTSENC_OK);
  Sink sa, sb;
  const size_t chunk = 24 * 300;
  for (size_t at = 0; at < a.size(); at += chunk) {
    const size_t bytes = a.size() - at < chunk ? a.size() - at : chunk;
    ASSERT_EQ(zrdtsenc_encode(ea, a.data() + at, bytes, Sink::Take, &sa, nullptr), ZRDTSENC_OK);
    ASSERT_EQ(zrdtsenc_encode(eb, b.data() + at, bytes, Sink::Take, &sb, nullptr), ZRDTSENC_OK);
  }
  ASSERT_EQ(zrdtsenc_drain(ea, Sink::Take, &sa), ZRDTSENC_OK);
  ASSERT_EQ(zrdtsenc_drain(eb, Sink::Take, &sb), ZRDTSENC_OK);
  EXPECT_EQ(sa.bursts, aloneA);
  EXPECT_EQ(sb.bursts, aloneB);
  EXPECT_NE(aloneA, aloneB);
  zrdtsenc_destroy(ea);
  zrdtsenc_destroy(eb);
}

}  // namespace
