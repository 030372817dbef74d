#include "analysis/lfe_decimation.h"

#include "analysis/analysis_state.h"

namespace zrdts {

// A sixth-order inverse-Chebyshev low-pass at 48 kHz: unity gain at DC, -3 dB at 115.9 Hz,
// at least 90 dB down from 375 Hz (half the 750 Hz output rate) up. Section 1 holds the
// poles at 32.9 Hz and zeros at 1444.9 Hz, section 2 86.1 Hz / 530.2 Hz, section 3
// 112.7 Hz / 388.2 Hz; all zeros on the unit circle.
const LfeFilterCoefficients kLfeFilterCoefficients = {
    3.102837678156222e-05,
    {
        {-0.9698530866436986, 1.96960407249979, 0.9999999999999996, -1.964335822149963},
        {-0.9787938538720836, 1.978554576467962, 1.000000000000002, -1.995184724925547},
        {-0.9925096137076496, 1.99227870892631, 1.0, -1.997418059349576},
    },
};

namespace {

constexpr int kDecimation = kFrameSamples / kLfeSamplesPerFrame;  // 64

}  // namespace

void DecimateLfe(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                 AnalysisState& analysisState) {
  // The state lives in locals for the frame: each section's recurrence is a chain of
  // double-precision latency, and a trip through memory per sample would lengthen it.
  const double g = coefficients.gain;
  const LfeFilterCoefficients::Section& c1 = coefficients.sections[0];
  const LfeFilterCoefficients::Section& c2 = coefficients.sections[1];
  const LfeFilterCoefficients::Section& c3 = coefficients.sections[2];
  double* state = analysisState.lfeFilterState;
  double s1w2 = state[0], s1w1 = state[1];  // w[n - 2], w[n - 1] of each section
  double s2w2 = state[2], s2w1 = state[3];
  double s3w2 = state[4], s3w1 = state[5];
  for (int out = 0; out < kFrameSamples / kDecimation; ++out) {
    double y3 = 0.0;
    for (int i = 0; i < kDecimation; ++i) {
      const double x = g * static_cast<double>(lfePlane[kDecimation * out + i]);
      const double v1 = (c1.a1 * s1w1 + c1.a2 * s1w2) + x;
      const double y1 = (c1.b1 * s1w1 + c1.b2 * s1w2) + v1;
      s1w2 = s1w1;
      s1w1 = v1;
      const double v2 = (c2.a1 * s2w1 + c2.a2 * s2w2) + y1;
      const double y2 = (c2.b1 * s2w1 + c2.b2 * s2w2) + v2;
      s2w2 = s2w1;
      s2w1 = v2;
      const double v3 = (c3.a1 * s3w1 + c3.a2 * s3w2) + y2;
      y3 = (c3.b1 * s3w1 + c3.b2 * s3w2) + v3;
      s3w2 = s3w1;
      s3w1 = v3;
    }
    // Only the last output of each group of 64 is kept.
    analysisState.lfeSamples[out] = static_cast<float>(y3);
  }
  state[0] = s1w2;
  state[1] = s1w1;
  state[2] = s2w2;
  state[3] = s2w1;
  state[4] = s3w2;
  state[5] = s3w1;
}

}  // namespace zrdts
