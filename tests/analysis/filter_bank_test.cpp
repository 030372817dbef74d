#include "analysis/filter_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/analysis_window.h"
#include "analysis/analysis_state.h"
#include "analysis/lfe_decimation.h"

using namespace zrdts;

namespace {

// One block step of one channel, as the bank takes it block by block: called once the
// block's 32 samples (times the input scale) are in history[480..511] (the channel's 512
// values, [511] newest), it analyses the block into `out` (subbands 0..31) and shifts the
// history down by 32; positions 480..511 keep their values until the next block arrives.
void AnalyzeBlock(float* history, const float* window, float out[32]) {
  AnalyzeBlockView(history, window, out);
  std::memmove(history, history + 32, (512 - 32) * sizeof(float));
}

const double kPi = 3.14159265358979323846;

float InputScale() {
  const uint32_t bits = 0x40B504F3u;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale;
}

using Planes = int32_t[6][512];

class FilterBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<AnalysisState>();
    std::memset(planes_, 0, sizeof planes_);
  }

  // Every byte of the record set to a pattern, so that any write shows.
  void FillWithPattern() { std::memset(state_.get(), 0x5A, sizeof(AnalysisState)); }

  void FillRandomPlanes(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> dist(-8388608, 8388607);
    for (auto& plane : planes_)
      for (int32_t& v : plane) v = dist(rng);
  }

  float Sample(int ch, int block, int subband) const {
    return state_->subbandSamples[ch][block / 8][subband][block % 8];
  }

  std::unique_ptr<AnalysisState> state_;
  Planes planes_;
};

TEST_F(FilterBankTest, ZeroHistoryAndZeroFrameGiveZeroSubbands) {
  FillWithPattern();
  std::memset(state_->analysisHistory, 0, sizeof state_->analysisHistory);
  AnalyzeFrame(5, planes_, *state_);
  for (int ch = 0; ch < 5; ++ch)
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 32; ++k) ASSERT_EQ(Sample(ch, b, k), 0.0f) << ch << " " << b << " " << k;
}

// A constant builds up over the 512-sample window; once the whole window sees it (block 15
// of the first frame on), only subband 0 carries it, at the bank's DC gain of 1.00006.
TEST_F(FilterBankTest, ConstantInputSettlesInSubbandZero) {
  const double amplitude = 1000.0;
  for (int32_t& v : planes_[0]) v = 1000;
  for (int frame = 0; frame < 2; ++frame) {
    AnalyzeFrame(1, planes_, *state_);
    for (int b = (frame == 0 ? 15 : 0); b < 16; ++b) {
      EXPECT_NEAR(Sample(0, b, 0), 1000.06, 0.005) << "frame " << frame << " block " << b;
      for (int k = 1; k < 32; ++k)
        EXPECT_LT(std::fabs(Sample(0, b, k)), 4e-6 * amplitude)
            << "frame " << frame << " block " << b << " subband " << k;
    }
    if (frame == 0) {
      EXPECT_LT(Sample(0, 0, 0), 500.0f);  // still building up
    }
  }
}

// A sine of amplitude A at the centre of subband k turns into subband samples of the form
// A cos(pi b / 2 + phase) (the centre advances a quarter turn per block), so their RMS is
// A / sqrt(2) whatever the phase: unity gain in 24-bit units.
TEST_F(FilterBankTest, SineAtSubbandCentreHasUnityGain) {
  for (int k : {0, 3, 17, 31}) {
    SetUp();
    const double frequency = (k + 0.5) * 750.0;
    const double amplitude = 4.0e6;
    double energy = 0.0;
    double other = 0.0;
    int count = 0;
    for (int frame = 0; frame < 4; ++frame) {
      for (int n = 0; n < 512; ++n)
        planes_[0][n] = static_cast<int32_t>(std::lround(
            amplitude * std::sin(2 * kPi * frequency * (512 * frame + n) / 48000.0 + 0.3)));
      AnalyzeFrame(1, planes_, *state_);
      if (frame == 0) continue;
      for (int b = 0; b < 16; ++b, ++count) {
        energy += static_cast<double>(Sample(0, b, k)) * Sample(0, b, k);
        for (int j = 0; j < 32; ++j)
          if (std::abs(j - k) > 1) other = std::fmax(other, std::fabs(Sample(0, b, j)));
      }
    }
    EXPECT_NEAR(std::sqrt(energy / count), amplitude / std::sqrt(2.0), 1e-3 * amplitude)
        << "subband " << k;
    EXPECT_LT(other, 1e-5 * amplitude) << "subband " << k;  // far bands are 100 dB down
  }
}

// Output bits of two blocks of the second frame of a fixed chirp-like signal, from an
// independent model of the bank that rounds every operation to single precision in the
// order the encoder defines (intake, windowed sums from the oldest tap, folding, the nine
// transform stages). Any reordering of a sum shows here.
TEST_F(FilterBankTest, ReproducesTheReferenceBitsOfAFixedSignal) {
  static const float kBlock3[32] = {
      0x1.815ddcp+17f, -0x1.46a02p+18f, -0x1.2bcb5cp+17f, 0x1.0abb3p+19f,
      0x1.62caa2p+19f, -0x1.f7c21ep+16f, 0x1.b7866ep+18f, 0x1.c8fcb4p+18f,
      -0x1.2af104p+19f, 0x1.c31ce2p+17f, 0x1.1214e4p+18f, -0x1.256f94p+17f,
      0x1.f83738p+16f, -0x1.9a36c2p+18f, -0x1.d282fcp+18f, 0x1.f25b86p+15f,
      0x1.238f92p+17f, -0x1.db032ap+19f, -0x1.205c42p+18f, -0x1.aec7e6p+19f,
      -0x1.0f3748p+18f, -0x1.10a73p+21f, -0x1.f95aacp+20f, 0x1.363a48p+21f,
      -0x1.fdf0eap+20f, -0x1.b7030ep+17f, -0x1.b3fd9p+16f, 0x1.3e9158p+17f,
      -0x1.ac7c1p+19f, 0x1.e7307p+17f, -0x1.e01b3cp+17f, -0x1.5a199ep+19f,
  };
  static const float kBlock15[32] = {
      0x1.558378p+18f, 0x1.a932c6p+18f, 0x1.86f854p+16f, -0x1.38ada2p+17f,
      0x1.02dd98p+17f, 0x1.752796p+18f, 0x1.2261f6p+17f, 0x1.eb37fep+19f,
      0x1.6cfd38p+19f, -0x1.5455bep+19f, -0x1.42447ep+19f, -0x1.780e5cp+18f,
      0x1.01779cp+19f, 0x1.4cda3ep+17f, 0x1.6c643ep+19f, 0x1.feda9cp+17f,
      0x1.bfd6e2p+20f, 0x1.12807cp+19f, 0x1.22146cp+21f, -0x1.cc0738p+18f,
      0x1.8e3254p+18f, 0x1.d5d9f4p+17f, -0x1.aba1f8p+19f, -0x1.542154p+18f,
      -0x1.0ccf0ap+19f, -0x1.46547ep+19f, -0x1.5b78d8p+19f, 0x1.36d712p+20f,
      0x1.5bfcd8p+18f, 0x1.e33b3cp+19f, -0x1.6292ecp+19f, -0x1.b7c35ep+19f,
  };
  for (int frame = 0; frame < 2; ++frame) {
    for (int n = 0; n < 512; ++n) {
      const int64_t t = 512 * frame + n;
      planes_[0][n] = static_cast<int32_t>((t * t * 7919 + 31 * t) % 16777216) - 8388608;
    }
    AnalyzeFrame(1, planes_, *state_);
  }
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(Sample(0, 3, k), kBlock3[k]) << k;
    EXPECT_EQ(Sample(0, 15, k), kBlock15[k]) << k;
  }
}

// One block step against the closed form of the bank in double precision over the same
// history: S[k] = sqrt(2)/4 sum history[n] P[n] cos((2k+1)(2n+1) pi/128 + (-1)^k pi/4),
// P[n] = (-1)^(n div 64) W[n].
TEST(AnalyzeBlock, MatchesTheClosedFormAndShiftsTheHistory) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    float history[512];
    for (float& v : history) v = dist(rng);
    float before[512];
    std::memcpy(before, history, sizeof history);

    float out[32];
    AnalyzeBlock(history, kAnalysisWindow, out);

    for (int k = 0; k < 32; ++k) {
      double sum = 0.0;
      for (int n = 0; n < 512; ++n) {
        const double p = ((n / 64) % 2 ? -1.0 : 1.0) * kAnalysisWindow[n];
        const double phase = (2 * k + 1) * (2 * n + 1) * kPi / 128.0 + (k % 2 ? -1.0 : 1.0) * kPi / 4;
        sum += static_cast<double>(before[n]) * p * std::cos(phase);
      }
      EXPECT_NEAR(out[k], std::sqrt(2.0) / 4.0 * sum, 2e-7) << "trial " << trial << " k " << k;
    }
    for (int i = 0; i < 480; ++i) ASSERT_EQ(history[i], before[i + 32]) << i;
    for (int i = 480; i < 512; ++i) ASSERT_EQ(history[i], before[i]) << i;
  }
}

// Frames continue one filtered signal: three frames through AnalyzeFrame give bit for bit
// what 48 blocks through one history give.
TEST_F(FilterBankTest, FramesCarryTheHistoryWithoutSeams) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> dist(-8388608, 8388607);
  std::vector<int32_t> signal(3 * 512);
  for (int32_t& v : signal) v = dist(rng);

  float history[512] = {};
  std::vector<float> reference(48 * 32);
  for (int block = 0; block < 48; ++block) {
    for (int i = 0; i < 32; ++i)
      history[480 + i] = static_cast<float>(signal[32 * block + i]) * InputScale();
    AnalyzeBlock(history, kAnalysisWindow, &reference[32 * block]);
  }

  for (int frame = 0; frame < 3; ++frame) {
    std::memcpy(planes_[0], &signal[512 * frame], 512 * sizeof(int32_t));
    AnalyzeFrame(1, planes_, *state_);
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 32; ++k)
        ASSERT_EQ(Sample(0, b, k), reference[32 * (16 * frame + b) + k])
            << "frame " << frame << " block " << b << " subband " << k;
  }
  EXPECT_EQ(std::memcmp(state_->analysisHistory[0], history, sizeof history), 0);
}

// Each channel has its own history: five channels together give what each gives alone.
TEST_F(FilterBankTest, ChannelsAreIndependent) {
  FillRandomPlanes(17);
  auto together = std::make_unique<AnalysisState>();
  for (int frame = 0; frame < 2; ++frame) AnalyzeFrame(5, planes_, *together);

  for (int ch = 0; ch < 5; ++ch) {
    auto alone = std::make_unique<AnalysisState>();
    Planes single = {};
    std::memcpy(single[0], planes_[ch], sizeof single[0]);
    for (int frame = 0; frame < 2; ++frame) AnalyzeFrame(1, single, *alone);
    EXPECT_EQ(std::memcmp(alone->subbandSamples[0], together->subbandSamples[ch],
                          sizeof alone->subbandSamples[0]), 0) << ch;
    EXPECT_EQ(std::memcmp(alone->analysisHistory[0], together->analysisHistory[ch],
                          sizeof alone->analysisHistory[0]), 0) << ch;
  }
}

TEST_F(FilterBankTest, NonPositiveChannelCountLeavesTheStateUnchanged) {
  FillRandomPlanes(3);
  for (int32_t count : {0, -1, -2147483647 - 1}) {
    FillWithPattern();
    const AnalysisState before = *state_;
    AnalyzeFrame(count, planes_, *state_);
    EXPECT_EQ(std::memcmp(&before, state_.get(), sizeof before), 0) << count;
  }
}

// Compares everything in the record except the histories and subband arrays of channels
// below `touched`.
void ExpectOnlyChannelsBelowChanged(const AnalysisState& before, const AnalysisState& after,
                                    int touched) {
  AnalysisState a = before;
  AnalysisState b = after;
  for (int ch = 0; ch < touched; ++ch) {
    EXPECT_NE(std::memcmp(a.analysisHistory[ch], b.analysisHistory[ch], sizeof a.analysisHistory[ch]), 0) << ch;
    EXPECT_NE(std::memcmp(a.subbandSamples[ch], b.subbandSamples[ch], sizeof a.subbandSamples[ch]), 0) << ch;
    std::memset(a.analysisHistory[ch], 0, sizeof a.analysisHistory[ch]);
    std::memset(b.analysisHistory[ch], 0, sizeof b.analysisHistory[ch]);
    std::memset(a.subbandSamples[ch], 0, sizeof a.subbandSamples[ch]);
    std::memset(b.subbandSamples[ch], 0, sizeof b.subbandSamples[ch]);
  }
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "a field outside channels 0.." << touched - 1 << " changed";
}

TEST_F(FilterBankTest, TwoChannelsTouchOnlyTheFirstTwoChannels) {
  FillRandomPlanes(8);
  FillWithPattern();
  const AnalysisState before = *state_;
  AnalyzeFrame(2, planes_, *state_);
  ExpectOnlyChannelsBelowChanged(before, *state_, 2);
}

// The record holds five histories; a larger count is clamped rather than written past them.
TEST_F(FilterBankTest, ChannelCountAboveFiveIsClampedToFive) {
  FillRandomPlanes(9);
  FillWithPattern();
  const AnalysisState before = *state_;
  AnalyzeFrame(5, planes_, *state_);
  const AnalysisState five = *state_;

  *state_ = before;
  AnalyzeFrame(7, planes_, *state_);
  EXPECT_EQ(std::memcmp(&five, state_.get(), sizeof five), 0);
  ExpectOnlyChannelsBelowChanged(before, *state_, 5);
}

// The extremes of 24 bits enter the history as the exact product rounded once: the
// integer converts exactly and 24 x 24 bits fit a double, so rounding the double product
// to float is the single rounding.
TEST_F(FilterBankTest, TwentyFourBitExtremesEnterTheHistoryExactly) {
  const int32_t values[] = {-8388608, 8388607, 1, -1, 0, 4194304, -8388607, 12345};
  for (int i = 0; i < 32; ++i) planes_[0][480 + i] = values[i % 8];
  AnalyzeFrame(1, planes_, *state_);
  const double scale = InputScale();
  for (int i = 0; i < 32; ++i) {
    const float expected = static_cast<float>(static_cast<double>(values[i % 8]) * scale);
    // The last block's samples have been shifted down once; 480..511 keep their copy.
    EXPECT_EQ(state_->analysisHistory[0][448 + i], expected) << i;
    EXPECT_EQ(state_->analysisHistory[0][480 + i], expected) << i;
  }
  uint32_t bits;
  std::memcpy(&bits, &state_->analysisHistory[0][450], sizeof bits);
  EXPECT_EQ(bits, 0x40B504F3u);  // the sample 1 enters as the scale itself
  EXPECT_EQ(state_->analysisHistory[0][448], -8388608.0f * 0x1.6a09e6p+2f);
}

}  // namespace

// The LFE plane given to AnalyzeFrame gives what AnalyzeFrame and then DecimateLfe give, for
// every channel count the record takes, frame after frame, on the path the encoder takes.
TEST_F(FilterBankTest, LfePlaneInTheSamePassGivesAnalysisThenDecimation) {
  for (int32_t channels : {5, 3, 0}) {
    FillRandomPlanes(40 + channels);
    auto apart = std::make_unique<AnalysisState>();
    auto together = std::make_unique<AnalysisState>();
    for (int frame = 0; frame < 3; ++frame) {
      for (int n = 0; n < 512; ++n) planes_[channels][n] = (n + 64 * frame) % 300 < 5 ? 8388607 : n;
      AnalyzeFrame(channels, planes_, *apart);
      DecimateLfe(kLfeFilterCoefficients, planes_[channels], *apart);
      AnalyzeFrame(channels, planes_, planes_[channels], *together);
      ASSERT_EQ(std::memcmp(apart.get(), together.get(), sizeof(AnalysisState)), 0)
          << channels << " channels, frame " << frame;
    }
  }
}
