// The whole coder on analysed frames: the allocation's bit estimate is the packed length.
#include "coding/frame_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/filter_bank.h"
#include "coding/coding_state.h"
#include "packing/sync_emulation.h"
#include "engine/encoder_state.h"
#include "format/stream_params.h"
#include "packing/body_test_support.h"

using namespace zrdts;

using namespace bodytest;

namespace {

// Lets unique_ptr release a state through FreeState; unique_ptr skips the deleter when the pointer
// is null.
struct StateDeleter {
  void operator()(EncoderState* s) const { FreeState(s); }
};

// The frame bit estimate of the allocation, from the decisions the coder left: header, the
// 37 fixed bits, 486 bits of side information per channel, 7 per transient, 12 per predicted
// subband, 72 for the LFE and the cost of every subband's ABITS below VQSUB.
int32_t EstimateFromDecisions(int32_t headerBits, const StreamParams& p, const CodingState& s) {
  // With 32 subbands and vqsub 30 the middle term is 3 * (6 * 32 - 30) = 486 bits per channel.
  // Five channels and the LFE give 336 + 37 + 2430 + 72 = 2875 bits before any subband costs are
  // added.
  int32_t bits = headerBits + 37 + 3 * ((6 * p.subs - p.vqsub) * p.channelCount) + (p.lff == 2 ? 72 : 0);
  for (int ch = 0; ch < p.channelCount; ++ch)
    for (int sb = 0; sb < p.vqsub; ++sb) {
      bits += SubbandCodeBits(s.abits[ch][sb]);
      if (s.tmode[ch][sb]) bits += 7;
      if (s.pmode[ch][sb]) bits += 12;
    }
  return bits;
}

using PlaneFill = std::function<int32_t(int plane, int frame, int n)>;

// fill computes a sample from its position alone, so a case needs no state of its own between
// frames.
struct SignalCase {
  const char* name;
  PlaneFill fill;
};
// Test names show the case, not its bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The phase runs on the absolute sample index, so a tone continues without a jump from one frame
// to the next.
double Sine(double hz, int frame, int n) {
  return std::sin(2.0 * 3.14159265358979 * hz * (frame * 512 + n) / 48000.0);
}

// A fixed bit mixer in wrapping 32-bit arithmetic: the noise looks random but is the same in every
// run.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

class CodeFrameTest : public ::testing::TestWithParam<SignalCase> {};

// Encodes 24 frames in one state, so histories carry over as in a real stream. For each frame it
// compares the estimate, the packed length, the cursor and the parsed end, which must all agree.
TEST_P(CodeFrameTest, EstimateEqualsPackedLengthAndFillsTheFrame) {
  const SignalCase& c = GetParam();
  std::unique_ptr<EncoderState, StateDeleter> state(AllocateState());
  ASSERT_TRUE(state);
  InitEngine(state.get(), 5, 1, 24, false);
  ASSERT_EQ(state->headerBits, 336);
  const StreamParams& params = *state->params;
  CodingState& cs = *state->codingState;

  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE(testing::Message() << c.name << " frame " << frame);
    for (int p = 0; p < 6; ++p)
      for (int n = 0; n < 512; ++n) state->planes[p][n] = c.fill(p, frame, n);
    // Word 10 is shared with the header. The mask keeps the header's half and drops the body bits
    // left there by the previous frame.
    state->frameBuffer[state->bodyStart.wordIndex] &= state->headerMask;
    AnalyzeFrame(params.channelCount, state->planes, state->planes[5], cs);
    // A copy, because packing moves the cursor and bodyStart is needed again for the next frame.
    BitCursor cursor = state->bodyStart;
    // Must run between analysis and packing: it leaves its decisions in cs, and the packer writes
    // what it finds there.
    CodeFrame(state->headerBits, params, cs);
    const int32_t bits = PackFrameBody(state->headerBits, params, cs, state->frameBuffer, cursor);

    EXPECT_EQ(bits, EstimateFromDecisions(state->headerBits, params, cs));
    EXPECT_EQ(bits, BitPos(cursor));
    // 16248 bits are 2031 whole bytes; the coder may stop at most 15 bits short of that.
    EXPECT_GE(bits, 16233);
    EXPECT_LE(bits, 16248);

    // Invariants of the decisions the packer wrote.
    for (int ch = 0; ch < 5; ++ch)
      for (int sb = 0; sb < 32; ++sb) {
        EXPECT_LE(cs.abits[ch][sb], 26);
        // Subbands 30 and 31 lie above vqsub and may have no allocation.
        if (sb < 30) {
          EXPECT_GE(cs.abits[ch][sb], 1);
        }
        // Prediction and transient mode exclude each other in a subband, and prediction stops at
        // subband 14.
        if (cs.pmode[ch][sb]) {
          EXPECT_EQ(cs.tmode[ch][sb], 0);
          EXPECT_LE(sb, 14);
        }
      }
    // The body reads back as a decoder reads it and ends where the coder says.
    const ParsedBody b = ParseBody(state->frameBuffer, state->headerBits, 5, true);
    EXPECT_EQ(b.end, bits);
    EXPECT_EQ(b.dsync[0], 0xFFFFu);
    EXPECT_EQ(b.dsync[1], 0xFFFFu);
    // These signals never leave an emulated sync word behind.
    EXPECT_FALSE(ContainsSyncPattern(state->frameBuffer, bits));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CodeFrameTest,
    ::testing::Values(
        SignalCase{"silence", [](int, int, int) { return 0; }},
        SignalCase{"tones",
                   [](int p, int f, int n) {
                     // The planes get 110, 440, 990, 1760, 2750 and 3960 Hz.
                     return static_cast<int32_t>(2000000.0 * Sine(110.0 * (p + 1) * (p + 1), f, n));
                   }},
        SignalCase{"noise",
                   [](int p, int f, int n) {
                     // Multiplying by 8 leaves room for the plane number, so each plane and sample
                     // hashes a different input. The cast to signed comes before the subtraction,
                     // which would otherwise wrap; the range is -800000 to 799999.
                     return static_cast<int32_t>(Hash(static_cast<uint32_t>((f * 512 + n) * 8 + p)) % 1600000) - 800000;
                   }},
        SignalCase{"full scale square",
                   [](int p, int f, int n) { return ((f * 512 + n) / (40 + 13 * p)) % 2 ? 8388607 : -8388608; }},
        SignalCase{"clicks",
                   [](int p, int f, int n) { return (f * 512 + n) % (700 + 90 * p) == 0 ? 8000000 : 0; }},
        SignalCase{"low tone mix",
                   [](int p, int f, int n) {
                     return static_cast<int32_t>(600000.0 * Sine(30.0 + 7.0 * p, f, n) + 200000.0 * Sine(3000.0, f, n));
                   }}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      // GoogleTest allows no spaces in test names, so "low tone mix" becomes low_tone_mix.
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// With a single channel all thirty subbands are expected to stay at 26, and the estimate must
// still match the packed length.
TEST(CodeFrameSingleChannel, OneChannelKeepsTheStartingAllocation) {
  std::unique_ptr<EncoderState, StateDeleter> state(AllocateState());
  ASSERT_TRUE(state);
  InitEngine(state.get(), 1, 1, 24, false);
  const StreamParams& params = *state->params;
  ASSERT_EQ(params.channelCount, 1);
  CodingState& cs = *state->codingState;
  for (int n = 0; n < 512; ++n) {
    state->planes[0][n] = static_cast<int32_t>(1000000.0 * Sine(1000.0, 0, n));
    // The LFE plane follows the last full-band channel, so it is plane 1 here and not plane 5.
    state->planes[1][n] = static_cast<int32_t>(300000.0 * Sine(50.0, 0, n));  // the LFE plane
  }
  AnalyzeFrame(1, state->planes, state->planes[1], cs);
  BitCursor cursor = state->bodyStart;
  CodeFrame(state->headerBits, params, cs);
  const int32_t bits = PackFrameBody(state->headerBits, params, cs, state->frameBuffer, cursor);
  for (int sb = 0; sb < 30; ++sb) EXPECT_EQ(cs.abits[0][sb], 26);
  EXPECT_EQ(bits, EstimateFromDecisions(state->headerBits, params, cs));
  EXPECT_EQ(ParseBody(state->frameBuffer, state->headerBits, 1, true).end, bits);
}

}  // namespace
