// The LFE filter's SSE2 and AVX2 versions against the plain version, bit for bit: outputs
// and state over several frames; the AVX2 one where the processor has it.
#include "analysis/lfe_decimation_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "analysis/analysis_state.h"
#include "platform/cpu_features.h"

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

struct LfeCase {
  const char* name;
  int32_t (*sample)(int n);  // sample n of the run, n counted from the first frame
  double initialState;       // every one of the six state values at the start
};

class LfeKernelTest : public ::testing::TestWithParam<LfeCase> {};

using LfeKernel = void (*)(const LfeFilterCoefficients&, const int32_t*, AnalysisState&);

// Four frames of the case through `kernel` and the plain version side by side.
void ExpectSameAsPlain(const LfeCase& run, LfeKernel kernel) {
  const auto plain = std::make_unique<AnalysisState>();
  const auto vector = std::make_unique<AnalysisState>();
  for (int i = 0; i < 6; ++i) {
    plain->lfeFilterState[i] = run.initialState * (i % 2 ? 1.0 : -0.5);
    vector->lfeFilterState[i] = plain->lfeFilterState[i];
  }
  int32_t plane[512];
  for (int frame = 0; frame < 4; ++frame) {
    for (int n = 0; n < 512; ++n) plane[n] = run.sample(512 * frame + n);
    std::memset(plain->lfeSamples, 0x55, sizeof plain->lfeSamples);
    std::memset(vector->lfeSamples, 0xAA, sizeof vector->lfeSamples);
    DecimateLfeScalar(kLfeFilterCoefficients, plane, *plain);
    kernel(kLfeFilterCoefficients, plane, *vector);
    ASSERT_EQ(std::memcmp(plain->lfeSamples, vector->lfeSamples, sizeof plain->lfeSamples), 0)
        << "frame " << frame;
    ASSERT_EQ(std::memcmp(plain->lfeFilterState, vector->lfeFilterState,
                          sizeof plain->lfeFilterState), 0)
        << "frame " << frame;
  }
}

TEST_P(LfeKernelTest, VectorVersionsGiveThePlainVersionsSamplesAndState) {
  {
    SCOPED_TRACE("SSE2");
    ExpectSameAsPlain(GetParam(), DecimateLfeSse2);
  }
#if ZR_HAVE_AVX2
  if (!ProcessorHasAvx2()) {
    std::printf("[ SKIPPED  ] AVX2 kernel: this processor lacks AVX2\n");
    return;
  }
  SCOPED_TRACE("AVX2");
  ExpectSameAsPlain(GetParam(), DecimateLfeAvx2);
#endif
}

// Tones with noise, the 32-bit extremes (beyond 24 bits, still accepted), a click at every
// position near a frame edge, and silence from a state that has decayed into denormals
// (its products and sums stay denormal for many samples).
INSTANTIATE_TEST_SUITE_P(
    Runs, LfeKernelTest,
    ::testing::Values(
        LfeCase{"tones",
                [](int n) {
                  uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
                  x ^= x >> 13;
                  return static_cast<int32_t>(std::lround(6e6 * std::sin(0.0052 * n) +
                                                          1e6 * std::sin(0.4 * n))) +
                         static_cast<int32_t>(x % 20001u) - 10000;
                },
                0.0},
        LfeCase{"extremes",
                [](int n) {
                  return (n / 37) % 2 ? std::numeric_limits<int32_t>::max()
                                      : std::numeric_limits<int32_t>::min();
                },
                0.0},
        LfeCase{"clicks", [](int n) { return n % 512 < 4 || n % 512 > 508 ? 8388607 : 0; }, 0.0},
        LfeCase{"denormal_state", [](int) { return 0; }, 3e-310}),
    [](const ::testing::TestParamInfo<LfeCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
