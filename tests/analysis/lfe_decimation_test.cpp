#include "analysis/lfe_decimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/analysis_state.h"

using namespace zrdts;

namespace {

const double kPi = 3.14159265358979323846;
const double kFullScale = 8388607.0;

class LfeDecimationTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = std::make_unique<AnalysisState>(); }

  void RunFrame(const int32_t* plane) { DecimateLfe(kLfeFilterCoefficients, plane, *state_); }

  std::unique_ptr<AnalysisState> state_;
};

TEST(LfeFilterCoeffs, HoldTheDesignedValues) {
  const LfeFilterCoefficients& c = kLfeFilterCoefficients;
  EXPECT_EQ(c.gain, 3.102837678156222e-05);
  const double expected[3][4] = {
      {-0.9698530866436986, 1.96960407249979, 0.9999999999999996, -1.964335822149963},
      {-0.9787938538720836, 1.978554576467962, 1.000000000000002, -1.995184724925547},
      {-0.9925096137076496, 1.99227870892631, 1.0, -1.997418059349576},
  };
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(c.sections[s].a2, expected[s][0]) << s;
    EXPECT_EQ(c.sections[s].a1, expected[s][1]) << s;
    EXPECT_EQ(c.sections[s].b2, expected[s][2]) << s;
    EXPECT_EQ(c.sections[s].b1, expected[s][3]) << s;
    EXPECT_GT(c.sections[s].a1, 1.96);
    EXPECT_LT(c.sections[s].a1, 2.0);
    EXPECT_GT(c.sections[s].a2, -1.0);
    EXPECT_LT(c.sections[s].a2, -0.96);
  }
  // The record is the 13 doubles in this order, nothing else.
  EXPECT_EQ(sizeof(LfeFilterCoefficients), 13 * sizeof(double));
}

// |H| from the coefficients: unity at DC, -3 dB near 116 Hz.
TEST(LfeFilterCoeffs, HaveUnityGainAtDcAndTheirCornerNear116Hz) {
  auto magnitude = [](double f) {
    const double w = 2 * kPi * f / 48000.0;
    double re = kLfeFilterCoefficients.gain, im = 0.0;
    for (const auto& s : kLfeFilterCoefficients.sections) {
      // (1 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2), z = e^{jw}
      const double nr = 1 + s.b1 * std::cos(w) + s.b2 * std::cos(2 * w);
      const double ni = -s.b1 * std::sin(w) - s.b2 * std::sin(2 * w);
      const double dr = 1 - s.a1 * std::cos(w) - s.a2 * std::cos(2 * w);
      const double di = s.a1 * std::sin(w) + s.a2 * std::sin(2 * w);
      const double qr = (nr * dr + ni * di) / (dr * dr + di * di);
      const double qi = (ni * dr - nr * di) / (dr * dr + di * di);
      const double r = re * qr - im * qi;
      im = re * qi + im * qr;
      re = r;
    }
    return std::hypot(re, im);
  };
  EXPECT_NEAR(magnitude(0.0), 1.0, 1e-11);
  EXPECT_NEAR(20 * std::log10(magnitude(100.0)), -0.63, 0.01);
  EXPECT_NEAR(20 * std::log10(magnitude(115.9)), -3.0, 0.01);
  EXPECT_NEAR(20 * std::log10(magnitude(150.0)), -14.5, 0.05);
  EXPECT_NEAR(20 * std::log10(magnitude(300.0)), -59.9, 0.05);
  for (double f = 375.0; f <= 24000.0; f += 5.0)
    ASSERT_LE(20 * std::log10(magnitude(f)), -89.9999) << f << " Hz";
}

TEST_F(LfeDecimationTest, ZeroInputFromZeroStateStaysZero) {
  const std::vector<int32_t> zeros(512, 0);
  for (float& v : state_->lfeSamples) v = 7.0f;
  RunFrame(zeros.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state_->lfeSamples[i], 0.0f) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->lfeFilterState[i], 0.0) << i;
}

TEST_F(LfeDecimationTest, ConstantInputGivesTheStepResponse) {
  const std::vector<int32_t> constant(512, 1000);
  const double expected[2][8] = {
      {3.9675, 42.8115, 182.8847, 456.1291, 790.0740, 1050.4272, 1149.7792, 1106.3051},
      {1010.3371, 947.2803, 946.2661, 983.1010, 1017.3561, 1026.2288, 1013.3629, 996.0961},
  };
  for (int frame = 0; frame < 2; ++frame) {
    RunFrame(constant.data());
    for (int i = 0; i < 8; ++i)
      EXPECT_NEAR(state_->lfeSamples[i], expected[frame][i], 1e-4) << "frame " << frame << " " << i;
  }
  for (int frame = 2; frame < 40; ++frame) RunFrame(constant.data());
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(state_->lfeSamples[i], 1000.0, 1e-3) << i;
}

// The filter written out for a whole signal at once, in the same operation order: the
// frame-wise runs must match it bit for bit, so no state is lost or reset at a frame edge.
std::vector<float> ContinuousReference(const std::vector<int32_t>& signal) {
  double w[3][2] = {};  // per section w[n-1], w[n-2]
  std::vector<float> out;
  for (size_t n = 0; n < signal.size(); ++n) {
    double x = kLfeFilterCoefficients.gain * static_cast<double>(signal[n]);
    for (int s = 0; s < 3; ++s) {
      const auto& c = kLfeFilterCoefficients.sections[s];
      const double v = (c.a1 * w[s][0] + c.a2 * w[s][1]) + x;
      x = (c.b1 * w[s][0] + c.b2 * w[s][1]) + v;
      w[s][1] = w[s][0];
      w[s][0] = v;
    }
    if (n % 64 == 63) out.push_back(static_cast<float>(x));
  }
  return out;
}

TEST_F(LfeDecimationTest, StateCarriesAcrossFrames) {
  std::vector<int32_t> signal(4 * 512);
  for (size_t n = 0; n < signal.size(); ++n)
    signal[n] = static_cast<int32_t>(std::lround(
        6e6 * std::sin(2 * kPi * 40.0 * n / 48000.0) + 2e6 * std::sin(2 * kPi * 3000.0 * n / 48000.0)));
  const std::vector<float> reference = ContinuousReference(signal);
  for (int frame = 0; frame < 4; ++frame) {
    RunFrame(&signal[512 * frame]);
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(state_->lfeSamples[i], reference[8 * frame + i]) << "frame " << frame << " " << i;
  }
}

TEST_F(LfeDecimationTest, StateLayoutIsOlderThenNewerPerSection) {
  std::vector<int32_t> impulse(512, 0);
  impulse[510] = 1000000;
  RunFrame(impulse.data());
  // Section 1's w[n] is g x + feedback: at n = 510 it is g * 1e6, at 511 a1 times that.
  const double w510 = kLfeFilterCoefficients.gain * 1e6;
  EXPECT_EQ(state_->lfeFilterState[0], w510);
  EXPECT_EQ(state_->lfeFilterState[1], kLfeFilterCoefficients.sections[0].a1 * w510);
  // Sections 2 and 3 have seen the impulse too; nothing is left at zero.
  for (int i = 2; i < 6; ++i) EXPECT_NE(state_->lfeFilterState[i], 0.0) << i;
}

struct ToneCase {
  double frequency;
  double maxGainDb;  // bound on the decimated output's peak over the amplitude
  double minGainDb;
};

// Full-scale tones after the onset has decayed (frames 8 to 11). The stop band from 375 Hz
// is 90 dB down, with ripple peaks of exactly -90 dB (375 Hz and the top of the band), so
// the bound allows a hundredth of a dB for the rounding of the input to integers.
TEST_F(LfeDecimationTest, StopBandIsNinetyDecibelsDownAndFiftyHertzPasses) {
  const ToneCase cases[] = {
      {50.0, 0.01, -0.25},  // 15 output samples per period: the peak is seen within 0.2 dB
      {375.0, -89.99, -200}, {450.0, -89.99, -200},   {800.0, -89.99, -200},
      {1000.0, -89.99, -200}, {5000.0, -89.99, -200}, {20000.0, -89.99, -200},
  };
  std::vector<int32_t> plane(512);
  for (const ToneCase& tone : cases) {
    SetUp();
    double peak = 0.0;
    for (int frame = 0; frame < 12; ++frame) {
      for (int n = 0; n < 512; ++n)
        plane[n] = static_cast<int32_t>(
            std::lround(kFullScale * std::sin(2 * kPi * tone.frequency * (512 * frame + n) / 48000.0)));
      RunFrame(plane.data());
      if (frame < 8) continue;
      for (float v : state_->lfeSamples) peak = std::fmax(peak, std::fabs(v));
    }
    const double gainDb = 20 * std::log10(std::fmax(peak, 1e-30) / kFullScale);
    EXPECT_LE(gainDb, tone.maxGainDb) << tone.frequency << " Hz";
    EXPECT_GE(gainDb, tone.minGainDb) << tone.frequency << " Hz";
  }
}

}  // namespace
