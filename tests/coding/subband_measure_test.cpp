// The subband measurement's SSE2 and AVX2 versions against the plain one, bit for bit (the
// AVX2 one where the processor has AVX2): every output array and the transient count, on
// samples that mix ordinary values with NaN, infinities, signed zeros, denormals and values
// whose squares overflow, for full and partial groups of subbands and several VQSUB.
#include "coding/subband_measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "platform/cpu_features.h"

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

struct Outputs {
  uint8_t tmode[5][32];
  uint8_t pmode[5][32];
  float scale[5][32][2];
  float priority[5][32];
  int32_t transients;
};

float SampleValue(uint32_t i, bool special) {
  static const float kValues[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  1e-40f, -1e-45f, 3e38f, -2e20f, 1.0f};
  uint32_t x = i * 2654435761u;
  x ^= x >> 15;
  if (special && x % 97 == 0) return kValues[(x >> 8) % (sizeof kValues / sizeof kValues[0])];
  // Mostly ordinary values over a wide range, some subbands silent.
  if ((i / 8) % 11 == 5) return 0.0f;
  const float unit = static_cast<float>(x % 100000) / 50000.0f - 1.0f;
  return unit * static_cast<float>(1u << (x % 23));
}

using Kernel = int32_t (*)(const SubbandMeasure&);

Outputs Measure(Kernel kernel, const float (*samples)[2][32][8], int channels, int subbands, int32_t vqsub) {
  Outputs out;
  std::memset(&out, 0x5A, sizeof out);  // what the kernel leaves alone stays as it was
  const SubbandMeasure m = {channels, subbands, vqsub, samples, out.tmode, out.pmode, out.scale, out.priority};
  out.transients = kernel(m);
  return out;
}

TEST(SubbandMeasureKernelTest, VectorVersionsGiveThePlainVersionsValues) {
  auto samples = std::make_unique<float[][2][32][8]>(5);
  struct Case {
    int channels, subbands;
    int32_t vqsub;
    bool special;
  };
  const Case cases[] = {{5, 32, 30, true}, {5, 32, 30, false}, {5, 29, 32, true}, {3, 7, 5, true},
                        {1, 3, 0, false},  {2, 32, -1, true},  {5, 20, 40, true}, {0, 32, 30, true}};
  for (const Case& c : cases) {
    for (uint32_t seed = 0; seed < 4; ++seed) {
      float* flat = &samples[0][0][0][0];
      for (uint32_t i = 0; i < 5 * 2 * 32 * 8; ++i) flat[i] = SampleValue(i + 7919u * seed, c.special);
      const Outputs plain = Measure(MeasureSubbandsPlain, samples.get(), c.channels, c.subbands, c.vqsub);
      Kernel vectors[2] = {MeasureSubbandsSse2, nullptr};
#if ZR_HAVE_AVX2
      if (ProcessorHasAvx2()) vectors[1] = MeasureSubbandsAvx2;
#endif
      for (Kernel vector : vectors) {
        if (vector == nullptr) continue;
        const Outputs got = Measure(vector, samples.get(), c.channels, c.subbands, c.vqsub);
        EXPECT_EQ(std::memcmp(&plain, &got, sizeof plain), 0)
            << (vector == MeasureSubbandsSse2 ? "SSE2" : "AVX2") << ": " << c.channels << " channels, "
            << c.subbands << " subbands, vqsub " << c.vqsub << ", seed " << seed;
      }
    }
  }
}

}  // namespace
#endif
