// The filter bank's SSE2 and AVX2 block kernels against the plain version, bit for bit; the
// AVX2 one where the processor has it.
#include "analysis/filter_bank_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/cpu_features.h"

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

struct RunCase {
  const char* name;
  float (*sample)(int n);
};

class AnalyzeBlocksKernelTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(AnalyzeBlocksKernelTest, VectorVersionGivesThePlainVersionsSamples) {
  float run[480 + 512];
  for (int n = 0; n < 480 + 512; ++n) run[n] = GetParam().sample(n);
  float plain[2][32][8], vector[2][32][8];
  std::memset(plain, 0x55, sizeof plain);
  std::memset(vector, 0xAA, sizeof vector);
  AnalyzeBlocksScalar(run, plain);
  AnalyzeBlocksSse2(run, vector);
  EXPECT_EQ(std::memcmp(plain, vector, sizeof plain), 0);
#if ZR_HAVE_AVX2
  if (!ProcessorHasAvx2()) {
    std::printf("[ SKIPPED  ] AVX2 kernel: this processor lacks AVX2\n");
    return;
  }
  std::memset(vector, 0xAA, sizeof vector);
  AnalyzeBlocksAvx2(run, vector);
  EXPECT_EQ(std::memcmp(plain, vector, sizeof plain), 0);
#endif
}

// Full-scale values (times the bank's input scale), tones, noise-like values, tiny values
// whose products are denormal, and a single click.
INSTANTIATE_TEST_SUITE_P(
    Runs, AnalyzeBlocksKernelTest,
    ::testing::Values(
        RunCase{"full_scale", [](int n) { return (n / 7) % 2 ? 47453132.0f : -47453132.0f; }},
        RunCase{"tones",
                [](int n) {
                  return static_cast<float>(3e6 * std::sin(0.031 * n) + 1e5 * std::sin(2.9 * n));
                }},
        RunCase{"noise",
                [](int n) {
                  uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
                  x ^= x >> 15;
                  return static_cast<float>(x % 20000001u) - 1e7f;
                }},
        RunCase{"tiny", [](int n) { return (n % 3 - 1) * 1e-38f; }},
        RunCase{"click", [](int n) { return n == 700 ? 8e6f : 0.0f; }}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
