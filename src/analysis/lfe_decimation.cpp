#include "analysis/lfe_decimation.h"

#include "analysis/analysis_state.h"
#include "analysis/lfe_decimation_kernels.h"
#include "analysis/lfe_section.h"
#include "platform/cpu_features.h"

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

void DecimateLfeScalar(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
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
  for (int out = 0; out < kFrameSamples / kLfeDecimation; ++out) {
    double y3 = 0.0;
    for (int i = 0; i < kLfeDecimation; ++i) {
      const double x = g * static_cast<double>(lfePlane[kLfeDecimation * out + i]);
      const double y1 = RunLfeSection(c1, x, s1w1, s1w2);
      const double y2 = RunLfeSection(c2, y1, s2w1, s2w2);
      y3 = RunLfeSection(c3, y2, s3w1, s3w2);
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

void DecimateLfe(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                 AnalysisState& analysisState) {
#if ZR_HAVE_SSE2
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return DecimateLfeAvx2(coefficients, lfePlane, analysisState);
#endif
  if (path != SimdPath::Scalar) return DecimateLfeSse2(coefficients, lfePlane, analysisState);
#endif
  DecimateLfeScalar(coefficients, lfePlane, analysisState);
}

}  // namespace zrdts
