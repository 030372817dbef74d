// The code strings: the plain join of code words (CodeFieldsOf and JoinCodePiecesWith, as
// the tests' reference join runs them) against a bit-by-bit reference on code words as the
// quantiser forms them (widths from ABITS, every class of width, stray bits above the
// width of a linear index and in the slots ABITS does not name), and the fields of
// CodeFieldsOf where code_layout.h puts them.
#include "coding/code_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "coding/code_layout.h"
#include "coding/coding_state.h"
#include "support/code_words.h"

using namespace zrdts;

namespace {

struct AbitsCase {
  const char* name;
  // ABITS (0..26) of one subband from the generator.
  int32_t (*abits)(std::mt19937& rng, int trial);
};

class CodeStringsTest : public ::testing::TestWithParam<AbitsCase> {};

// Code words of one subband at ABITS a: block codes below L^4, linear indices anywhere in
// int32 (only their low a - 3 bits count), anything in the other slots.
void FillCodes(std::mt19937& rng, int32_t a, int32_t words[8]) {
  for (int s = 0; s < 8; ++s) words[s] = static_cast<int32_t>(rng());
  if (a >= 1 && a <= kMaxBlockAbits) {
    const uint32_t l = static_cast<uint32_t>(kQuantizerLevels[a]);
    for (int s = 0; s < 2; ++s) words[s] = static_cast<int32_t>(rng() % (l * l * l * l));
  }
}

// One bit at a time, most significant first.
struct BitAppender {
  std::vector<uint8_t> bits;
  void Put(uint32_t value, int32_t width) {
    for (int32_t i = width - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
  }
};

uint32_t BitAt(const uint32_t* words, int32_t p) { return (words[p / 32] >> (31 - p % 32)) & 1u; }

TEST_P(CodeStringsTest, EachSubsubframeHoldsItsCodesInFrameOrder) {
  std::mt19937 rng(77);
  auto state = std::make_unique<CodingState>();
  auto codes = std::make_unique<zrtest::CodeWords>();
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    std::memset(state.get(), 0xC3, sizeof(CodingState));  // stale strings from an earlier frame
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int32_t a = GetParam().abits(rng, trial);
        state->abits[ch][sb] = static_cast<int8_t>(a);
        for (int h = 0; h < 2; ++h) FillCodes(rng, a, codes->words[ch][h][sb]);
      }
    }
    const int32_t channels = trial % 6;
    const int32_t vqsub = static_cast<int32_t>(rng() % 33);
    zrtest::JoinCodeWords(*codes, *state, channels, vqsub);

    BitAppender expected[2];
    int32_t channelEnd[5];
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; ch < channels && sb < vqsub; ++sb) {
        const int32_t a = state->abits[ch][sb];
        for (int h = 0; h < 2; ++h) {
          const int32_t* w = codes->words[ch][h][sb];
          if (a >= 1 && a <= kMaxBlockAbits) {
            expected[h].Put(static_cast<uint32_t>(w[0]), kBlockCodeBits[a]);
            expected[h].Put(static_cast<uint32_t>(w[1]), kBlockCodeBits[a]);
          } else if (a > kMaxBlockAbits) {
            const int32_t n = LinearCodeBits(a);
            for (int s = 0; s < 8; ++s) expected[h].Put(static_cast<uint32_t>(w[s]) & ((1u << n) - 1u), n);
          }
        }
      }
      channelEnd[ch] = static_cast<int32_t>(expected[0].bits.size());
    }
    for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(state->codeStrings.channelEnd[ch], channelEnd[ch]) << "channel " << ch;
    const int32_t length = channelEnd[4];
    for (int h = 0; h < 2; ++h) {
      ASSERT_EQ(static_cast<int32_t>(expected[h].bits.size()), length);
      for (int32_t p = 0; p < length; ++p)
        ASSERT_EQ(BitAt(state->codeStrings.words[h], p), expected[h].bits[p]) << "h " << h << " bit " << p;
      // The last word's bits past the end are zero, so that an appended run ends cleanly.
      for (int32_t p = length; p < (length + 31) / 32 * 32; ++p)
        ASSERT_EQ(BitAt(state->codeStrings.words[h], p), 0u) << "h " << h << " bit " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, CodeStringsTest,
    ::testing::Values(
        // Any mix, as a frame has it.
        AbitsCase{"mixed", [](std::mt19937& rng, int) { return static_cast<int32_t>(rng() % 27); }},
        // One ABITS for the whole trial, 0..26 in turn and then again: every width class alone.
        AbitsCase{"uniform", [](std::mt19937&, int trial) { return static_cast<int32_t>(trial % 27); }}),
    [](const ::testing::TestParamInfo<AbitsCase>& info) { return std::string(info.param.name); });

TEST(CodeFields, EveryAbitsSplitsItsBitsIntoWholeFieldsOfAtMost32Bits) {
  for (int32_t a = 1; a <= 26; ++a) {
    SCOPED_TRACE(a);
    const int32_t bits = a <= kMaxBlockAbits ? 2 * kBlockCodeBits[a] : 8 * LinearCodeBits(a);
    EXPECT_EQ(kCodeFields.count[a] * kCodeFields.bits[a], bits);
    EXPECT_EQ(kCodeFields.subbandBits[a], bits);
    EXPECT_LE(kCodeFields.bits[a], 32);
    EXPECT_GE(kCodeFields.count[a], 2);
    EXPECT_LE((kCodeFields.count[a] - 1) * kCodeFields.stride[a], 7);
  }
}

}  // namespace
