#include "analysis/lfe_decimation.h"

#include "coding/coding_state.h"

// A sixth-order inverse-Chebyshev low-pass at 48 kHz: unity gain at DC, -3 dB at 115.9 Hz,
// at least 90 dB down from 375 Hz (half the 750 Hz output rate) up. Section 1 holds the
// poles at 32.9 Hz and zeros at 1444.9 Hz, section 2 86.1 Hz / 530.2 Hz, section 3
// 112.7 Hz / 388.2 Hz; all zeros on the unit circle.
const LfeFilterCoefficients LfeFilterCoeffs = {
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
                 CodingState& codingState) {
  double* state = codingState.lfeFilterState;
  const double g = coefficients.gain;
  for (int n = 0; n < kFrameSamples; ++n) {
    double input = g * static_cast<double>(lfePlane[n]);
    for (int s = 0; s < 3; ++s) {
      const LfeFilterCoefficients::Section& c = coefficients.sections[s];
      const double w2 = state[2 * s];      // w[n - 2]
      const double w1 = state[2 * s + 1];  // w[n - 1]
      const double v = (c.a1 * w1 + c.a2 * w2) + input;
      input = (c.b1 * w1 + c.b2 * w2) + v;
      state[2 * s] = w1;
      state[2 * s + 1] = v;
    }
    if (n % kDecimation == kDecimation - 1) {
      codingState.lfeSamples[n / kDecimation] = static_cast<float>(input);
    }
  }
}
