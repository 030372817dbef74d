// The packer's SSE2 and AVX2 audio-code writers against the plain one, bit for bit, on code words as
// the quantiser leaves them: widths from ABITS, every class of width, stray bits above the
// width of a linear index and in the slots ABITS does not name.
#include "packing/code_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "platform/cpu_features.h"

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

struct AbitsCase {
  const char* name;
  // ABITS (0..26) of one subband from the generator.
  int32_t (*abits)(std::mt19937& rng, int trial);
};

class CodeSlotsKernelTest : public ::testing::TestWithParam<AbitsCase> {};

// Code words of one subband at ABITS a: block codes below L^4, linear indices anywhere in
// int32 (only their low a - 3 bits count), anything in the other slots.
void FillCodes(std::mt19937& rng, int32_t a, int32_t words[8]) {
  for (int s = 0; s < 8; ++s) words[s] = static_cast<int32_t>(rng());
  if (a >= 1 && a <= kMaxBlockAbits) {
    const uint32_t l = static_cast<uint32_t>(kQuantizerLevels[a]);
    for (int s = 0; s < 2; ++s) words[s] = static_cast<int32_t>(rng() % (l * l * l * l));
  }
}

TEST_P(CodeSlotsKernelTest, VectorVersionWritesThePlainVersionsBits) {
  std::mt19937 rng(77);
  auto state = std::make_unique<CodingState>();
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    std::memset(state.get(), 0, sizeof(CodingState));
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int32_t a = GetParam().abits(rng, trial);
        state->abits[ch][sb] = static_cast<int8_t>(a);
        for (int h = 0; h < 2; ++h) FillCodes(rng, a, state->codeWords[ch][h][sb]);
      }
    }
    const int32_t channels = 1 + trial % 5;
    const int32_t vqsub = 1 + static_cast<int32_t>(rng() % 32);
    uint32_t plain[2048], vector[2048];
    std::memset(plain, 0, sizeof plain);
    BitCursor start;
    start.wordIndex = 3;
    start.freeBits = 1 + static_cast<int32_t>(rng() % 32);
    RegisterBitWriter a(plain, start);
    for (int h = 0; h < 2; ++h) PutCodeSlotsPlain(a, *state, channels, vqsub, h);
    const BitCursor endA = a.Finish();
    for (const SimdPath path : {SimdPath::Sse2, SimdPath::Avx2}) {
#if ZR_HAVE_AVX2
      if (path == SimdPath::Avx2 && !ProcessorHasAvx2()) continue;
#else
      if (path == SimdPath::Avx2) continue;
#endif
      SCOPED_TRACE(path == SimdPath::Avx2 ? "avx2" : "sse2");
      std::memset(vector, 0, sizeof vector);
      RegisterBitWriter b(vector, start);
      for (int h = 0; h < 2; ++h) {
#if ZR_HAVE_AVX2
        if (path == SimdPath::Avx2) {
          PutCodeSlotsAvx2(b, *state, channels, vqsub, h);
          continue;
        }
#endif
        PutCodeSlotsSse2(b, *state, channels, vqsub, h);
      }
      const BitCursor endB = b.Finish();
      ASSERT_EQ(endA.wordIndex, endB.wordIndex);
      ASSERT_EQ(endA.freeBits, endB.freeBits);
      ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, CodeSlotsKernelTest,
    ::testing::Values(
        // Any mix, as a frame has it.
        AbitsCase{"mixed", [](std::mt19937& rng, int) { return static_cast<int32_t>(rng() % 27); }},
        // One ABITS for the whole trial, 0..26 in turn and then again: every width class alone.
        AbitsCase{"uniform", [](std::mt19937&, int trial) { return static_cast<int32_t>(trial % 27); }}),
    [](const ::testing::TestParamInfo<AbitsCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
