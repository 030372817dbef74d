// The filter bank's SSE2 and AVX2 block kernels and the AVX2 intake against the plain
// versions, bit for bit; the AVX2 ones where the processor has AVX2.
#include "analysis/filter_bank_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis/analysis_state.h"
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
  alignas(32) float run[480 + 512];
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

#if ZR_HAVE_AVX2
// Every 24-bit extreme and values beyond 24 bits, whose conversion rounds (ties included),
// through both intakes.
TEST(ScaleIntakeKernel, AvxVersionGivesThePlainVersionsValues) {
  if (!ProcessorHasAvx2()) {
    std::printf("[ SKIPPED  ] AVX2 kernel: this processor lacks AVX2\n");
    return;
  }
  const int32_t special[] = {0, 1, -1, 8388607, -8388608, 16777216, 16777217, 16777219,
                             -16777217, 2147483647, -2147483647 - 1, 2147483520, 33554435};
  int32_t plane[512];
  for (int n = 0; n < 512; ++n) {
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
    plane[n] = n < 13 ? special[n] : static_cast<int32_t>(x ^ (x >> 7));
  }
  float plain[512], vector[512];
  std::memset(vector, 0xAA, sizeof vector);
  ScaleIntakeScalar(plane, plain);
  ScaleIntakeAvx2(plane, vector);
  EXPECT_EQ(std::memcmp(plain, vector, sizeof plain), 0);
}
#endif

using FrameKernel = void (*)(int32_t, const int32_t[][512], const int32_t*, AnalysisState&);

struct FrameCase {
  int32_t channels;
  bool lfe;
  bool tinyState;  // histories and filter state denormal, first frame silent
};

// Three frames of six planes (noise at full 24-bit scale, now and then an extreme or a run of
// silence) through `kernel` and the plain frame version from the same random state: subband
// samples, histories, LFE samples and filter state, and every other byte of the record.
void ExpectSameFramesAsPlain(const FrameCase& c, FrameKernel kernel) {
  const auto plain = std::make_unique<AnalysisState>();
  std::memset(plain.get(), 0, sizeof(AnalysisState));
  const double stateScale = c.tinyState ? 1e-310 : 1e3;
  const float historyScale = c.tinyState ? 1e-40f : 1e4f;
  for (int i = 0; i < 6; ++i) plain->lfeFilterState[i] = stateScale * (i % 2 ? 1 : -2) * (i + 1);
  for (int ch = 0; ch < 5; ++ch)
    for (int n = 0; n < 512; ++n)
      plain->analysisHistory[ch][n] = historyScale * static_cast<float>((n * 37 + ch) % 101 - 50);
  const auto vector = std::make_unique<AnalysisState>(*plain);
  static int32_t planes[6][512];
  uint32_t x = 99u + static_cast<uint32_t>(c.channels);
  for (int frame = 0; frame < 3; ++frame) {
    for (int p = 0; p < 6; ++p)
      for (int n = 0; n < 512; ++n) {
        x = x * 1664525u + 1013904223u;
        int32_t v = static_cast<int32_t>(x >> 8) - 8388608;
        if (n % 97 == 3) v = (x & 1) ? 8388607 : -8388608;
        if ((frame == 1 && n >= 200 && n < 300) || (c.tinyState && frame == 0)) v = 0;
        planes[p][n] = v;
      }
    const int32_t* lfePlane = c.lfe ? planes[c.channels] : nullptr;
    AnalyzeFrameScalar(c.channels, planes, lfePlane, *plain);
    kernel(c.channels, planes, lfePlane, *vector);
    ASSERT_EQ(std::memcmp(plain.get(), vector.get(), sizeof(AnalysisState)), 0)
        << c.channels << " channels, lfe " << c.lfe << ", frame " << frame;
  }
}

class AnalyzeFrameKernelTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AnalyzeFrameKernelTest, VectorVersionsGiveThePlainVersionsRecord) {
  {
    SCOPED_TRACE("SSE2");
    ExpectSameFramesAsPlain(GetParam(), AnalyzeFrameSse2);
  }
#if ZR_HAVE_AVX2
  if (!ProcessorHasAvx2()) {
    std::printf("[ SKIPPED  ] AVX2 kernel: this processor lacks AVX2\n");
    return;
  }
  SCOPED_TRACE("AVX2");
  ExpectSameFramesAsPlain(GetParam(), AnalyzeFrameAvx2);
#endif
}

// Five channels leave the AVX2 pass a few LFE pairs for the end, fewer leave more, none
// runs the LFE filter alone; a denormal state decays through the first frame's silence.
INSTANTIATE_TEST_SUITE_P(Counts, AnalyzeFrameKernelTest,
                         ::testing::Values(FrameCase{5, true, false}, FrameCase{5, false, false},
                                           FrameCase{2, true, false}, FrameCase{1, true, false},
                                           FrameCase{0, true, false}, FrameCase{5, true, true}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return std::to_string(info.param.channels) +
                                  (info.param.lfe ? "_with_lfe" : "_without_lfe") +
                                  (info.param.tinyState ? "_denormal_state" : "");
                         });

}  // namespace
#endif
