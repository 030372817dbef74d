// The packer's SSE2 audio-code writer against the plain one, bit for bit, on the slot
// patterns the quantiser writes (none, two block codes, eight equal widths) and on any other.
#include "packing/code_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

struct SlotCase {
  const char* name;
  // Fills the eight widths of one subband (0..26) from the generator.
  void (*widths)(std::mt19937& rng, int32_t bits[8]);
};

class CodeSlotsKernelTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(CodeSlotsKernelTest, VectorVersionWritesThePlainVersionsBits) {
  std::mt19937 rng(77);
  auto state = std::make_unique<CodingState>();
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    std::memset(state.get(), 0, sizeof(CodingState));
    for (int ch = 0; ch < 5; ++ch) {
      for (int h = 0; h < 2; ++h) {
        for (int sb = 0; sb < 32; ++sb) {
          GetParam().widths(rng, state->codeBits[ch][h][sb]);
          // Any word, stray high bits included: only the low width bits may be written.
          for (int s = 0; s < 8; ++s) state->codeWords[ch][h][sb][s] = static_cast<int32_t>(rng());
        }
      }
    }
    const int32_t channels = 1 + trial % 5;
    const int32_t vqsub = 1 + static_cast<int32_t>(rng() % 32);
    uint32_t plain[2048], vector[2048];
    std::memset(plain, 0, sizeof plain);
    std::memset(vector, 0, sizeof vector);
    BitCursor start;
    start.wordIndex = 3;
    start.freeBits = 1 + static_cast<int32_t>(rng() % 32);
    RegisterBitWriter a(plain, start), b(vector, start);
    for (int h = 0; h < 2; ++h) {
      PutCodeSlotsPlain(a, *state, channels, vqsub, h);
      PutCodeSlotsSse2(b, *state, channels, vqsub, h);
    }
    const BitCursor endA = a.Finish(), endB = b.Finish();
    ASSERT_EQ(endA.wordIndex, endB.wordIndex);
    ASSERT_EQ(endA.freeBits, endB.freeBits);
    ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, CodeSlotsKernelTest,
    ::testing::Values(
        SlotCase{"as_quantised",
                 [](std::mt19937& rng, int32_t bits[8]) {
                   const int32_t kBlock[8] = {0, 7, 10, 12, 13, 15, 17, 19};
                   const int32_t a = static_cast<int32_t>(rng() % 27);
                   for (int s = 0; s < 8; ++s) bits[s] = a == 0 ? 0 : (a <= 7 ? (s < 2 ? kBlock[a] : 0) : a - 3);
                 }},
        SlotCase{"equal_widths",
                 [](std::mt19937& rng, int32_t bits[8]) {
                   const int32_t n = 1 + static_cast<int32_t>(rng() % 23);
                   for (int s = 0; s < 8; ++s) bits[s] = n;
                 }},
        SlotCase{"any_widths", [](std::mt19937& rng, int32_t bits[8]) {
                   for (int s = 0; s < 8; ++s) bits[s] = rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 24);
                 }}),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
