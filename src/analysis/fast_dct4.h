// The 32-point cosine transform at the heart of the analysis filter bank: a type-IV DCT
// scaled by 1/4,
//   S[k] = 1/4 * sum over m = 0..31 of y[m] * cos(pi (2m + 1)(2k + 1) / 128), k = 0..31,
// computed in single precision by a fixed factorisation of nine unrolled stages with 63
// precomputed multipliers (112 multiplications instead of the 1024 of the direct sum). It
// matches the direct sum to single-precision rounding: below 4e-7 for inputs up to 1.
#pragma once

namespace zrdts {

// The multipliers of the butterfly stages: K_N[k] = 1 / (2 cos((2k + 1) pi / (2N))) for
// k = 0 .. N/2 - 1; the last set is stored as K_64[k] / 4, which carries the overall 1/4.
template <typename T>
struct FastDct4MultiplierSet {
  T k2[1];
  T k4[2];
  T k8[4];
  T k16[8];
  T k32[16];
  T k64Quarter[32];
};

// The 63 single-precision multipliers: each value is 1 / (2 cos((2k + 1) pi / (2N))) (the
// last set divided by 4) evaluated in high precision offline and rounded once to single
// precision; the digits given here convert back to exactly that float. A constant in the
// header, so that the vector kernels lay out their broadcast copies at compile time.
inline constexpr FastDct4MultiplierSet<float> kFastDct4Multipliers = {
    // K_2
    {
        7.071067691e-01f,
    },
    // K_4
    {
        5.411961079e-01f, 1.306563020e+00f,
    },
    // K_8
    {
        5.097956061e-01f, 6.013448834e-01f, 8.999761939e-01f, 2.562915564e+00f,
    },
    // K_16
    {
        5.024192929e-01f, 5.224986076e-01f, 5.669440627e-01f, 6.468217969e-01f,
        7.881546021e-01f, 1.060677648e+00f, 1.722447157e+00f, 5.101148605e+00f,
    },
    // K_32
    {
        5.006030202e-01f, 5.054709315e-01f, 5.154473186e-01f, 5.310425758e-01f,
        5.531039238e-01f, 5.829349756e-01f, 6.225041151e-01f, 6.748083234e-01f,
        7.445362806e-01f, 8.393496275e-01f, 9.725682139e-01f, 1.169439912e+00f,
        1.484164596e+00f, 2.057780981e+00f, 3.407608509e+00f, 1.019000816e+01f,
    },
    // K_64 / 4
    {
        1.250376552e-01f, 1.253396124e-01f, 1.259471774e-01f, 1.268677860e-01f,
        1.281128675e-01f, 1.296981722e-01f, 1.316443235e-01f, 1.339774579e-01f,
        1.367301047e-01f, 1.399424523e-01f, 1.436637938e-01f, 1.479546279e-01f,
        1.528893411e-01f, 1.585597396e-01f, 1.650799513e-01f, 1.725930274e-01f,
        1.812801361e-01f, 1.913735420e-01f, 2.031755298e-01f, 2.170861810e-01f,
        2.336459011e-01f, 2.536020577e-01f, 2.780179083e-01f, 3.084581792e-01f,
        3.473234773e-01f, 3.984930813e-01f, 4.686689973e-01f, 5.705125332e-01f,
        7.311571240e-01f, 1.021152735e+00f, 1.699187636e+00f, 5.093469620e+00f,
    },
};

// y: the 32 inputs, only read.
// out: receives S[0..31], lowest frequency first; must not overlap y. Allocates nothing
// and calls no trigonometric function.
void FastDct4(const float* y, float* out);

}  // namespace zrdts
