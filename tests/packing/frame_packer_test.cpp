/*
 * Packs hand-made coding decisions into a frame body and reads the bits back, to pin the order and
 * width of the fields and the total length. A test fills a coding record and its audio codes,
 * changes a few entries, packs, then walks the buffer with ParseBody or a bare BitReader. Many
 * tests pack twice with one change in between, so that the difference in length isolates a single
 * field. The HFREQ indexes come from a per-thread generator that runs on from one packing to the
 * next, so they differ even when the input is the same.
 */
#include "packing/frame_packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <thread>

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "packing/body_test_support.h"

using namespace zrdts;

using namespace bodytest;

namespace {

// The body starts where the 336-bit header ends: word 10 with 16 free bits, the header's
// bits in the upper half of that word.
constexpr BitCursor kBodyStart{16, 10};
constexpr int64_t kBodyStartBits = 336;

class PackFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = MakeState();
    codes = MakeCodeWords();
    std::memset(buffer, 0, sizeof(buffer));
    buffer[10] = 0xFFFF0000u;  // the header's share of the first body word
  }

  int32_t Pack(const StreamParams& params, int channels, uint32_t* into = nullptr,
               BitCursor* out = nullptr) {
    // A fresh cursor for each call makes repeated packings overwrite the same place in the buffer
    // instead of appending.
    BitCursor cursor = kBodyStart;
    // Must come before PackFrame: the packer is handed only the record, so codes set through
    // SetSubband reach it through this join.
    zrtest::JoinCodeWords(*codes, *state, channels, params.vqsub);
    int32_t bits = PackFrame(into ? into : buffer, cursor, params, *state, channels);
    if (out) *out = cursor;
    return bits;
  }

  std::unique_ptr<CodingState> state;
  std::unique_ptr<zrtest::CodeWords> codes;
  uint32_t buffer[512];
};

TEST_F(PackFrameTest, FiveChannelsAtAbitsOneHaveTheDocumentedLength) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  BitCursor end{};
  const int32_t bits = Pack(params, 5, nullptr, &end);
  // 37 + 5 x 486 + 72 bits of side information, LFE and DSYNC, 5 x 30 x 4 x 7 of block codes.
  EXPECT_EQ(bits, 2539 + 4200);
  // The cursor and the returned count have to agree: 336 + 6739 = 7075 bits, which is word 221
  // with 29 free bits.
  EXPECT_EQ(BitPos(end), kBodyStartBits + bits);
  EXPECT_EQ(buffer[10] & 0xFFFF0000u, 0xFFFF0000u) << "header bits of the shared word kept";
}

TEST_F(PackFrameTest, EveryFieldReadsBackInStreamOrder) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  // A mix of allocations, transients and predictions across channels.
  SetSubband(*state, *codes, 0, 0, 26, -4194304);
  // 390624 is 25^4 - 1, the largest block code at ABITS 7. The two linear codes below sit at the
  // ends of their widths: 255 is the maximum in 9 bits, -16 the minimum in 5.
  SetSubband(*state, *codes, 1, 2, 7, 390624);
  SetSubband(*state, *codes, 2, 5, 12, 255);
  SetSubband(*state, *codes, 4, 29, 8, -16);
  state->tmode[1][2] = 1;
  state->tmode[3][29] = 1;
  state->pmode[0][0] = 1;
  state->pvqIndex[0][0] = 4095;
  state->pmode[4][14] = 1;
  state->pvqIndex[4][14] = 1234;
  state->lfeScaleIndex = 124;

  const int32_t bits = Pack(params, 5);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.end - kBodyStartBits, bits);
  // SSC holds the number of subsubframes less one, so two of them give 1.
  EXPECT_EQ(b.ssc, 1u);
  EXPECT_EQ(b.psc, 0u);
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      SCOPED_TRACE(testing::Message() << "ch " << ch << " sb " << sb);
      EXPECT_EQ(b.pmode[ch][sb], state->pmode[ch][sb]);
      EXPECT_EQ(b.scale[ch][sb][0], state->scaleIndex[ch][sb][0]);
      if (sb < 30) {
        EXPECT_EQ(b.abits[ch][sb], static_cast<uint32_t>(state->abits[ch][sb]));
        EXPECT_EQ(b.tmode[ch][sb], state->tmode[ch][sb]);
        if (state->pmode[ch][sb]) {
          EXPECT_EQ(b.pvq[ch][sb], static_cast<uint32_t>(state->pvqIndex[ch][sb]));
        }
        EXPECT_EQ(b.scaleCount[ch][sb], state->tmode[ch][sb] ? 2 : 1);
        if (state->tmode[ch][sb]) {
          EXPECT_EQ(b.scale[ch][sb][1], state->scaleIndex[ch][sb][1]);
        }
        for (int h = 0; h < 2; ++h)
          for (int slot = 0; slot < 8; ++slot) {
            int n = SlotCodeBits(state->abits[ch][sb], slot);
            if (n == 0) continue;
            // The stored index is a full int32, so its sign bits above the field are masked off:
            // -16 at ABITS 8 is 0xFFFFFFF0 and leaves 0x10 in 5 bits.
            uint32_t expected = static_cast<uint32_t>(codes->words[ch][h][sb][slot]) & ((1u << n) - 1u);
            EXPECT_EQ(b.code[ch][h][sb][slot], expected) << "h " << h << " slot " << slot;
          }
      } else {
        EXPECT_EQ(b.scaleCount[ch][sb], 1);
        EXPECT_LT(b.hfreq[ch][sb], 1024u);
      }
    }
  }
  EXPECT_EQ(b.lfeScale, 124u);
  EXPECT_EQ(b.dsync[0], 0xFFFFu);
  EXPECT_EQ(b.dsync[1], 0xFFFFu);
}

TEST_F(PackFrameTest, WithoutLfeTheBodyIs72BitsShorter) {
  FillUniform(*state, *codes, 5, 1);
  const int32_t withLfe = Pack(MakeParams(5, true), 5);
  const int32_t withoutLfe = Pack(MakeParams(5, false), 5);
  // Eight 8-bit samples and the 8-bit scale field: 64 + 8 = 72.
  EXPECT_EQ(withLfe - withoutLfe, 72);
  // The buffer still holds the tail of the longer first body. The parser stops after the second
  // DSYNC of this one, so those leftovers don't matter.
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, false);
  EXPECT_EQ(b.end - kBodyStartBits, withoutLfe);
  EXPECT_EQ(b.dsync[0], 0xFFFFu);
  EXPECT_EQ(b.dsync[1], 0xFFFFu);
}

TEST_F(PackFrameTest, PvqFieldsFollowAllPmodeBitsByChannelThenSubband) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  const int32_t plain = Pack(params, 5);
  {
    // No PMODE: ABITS follow the 160 PMODE bits directly.
    const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
    EXPECT_EQ(b.abitsStart, b.pmodeStart + 160);
  }
  // In stream order, the first and last subbands below VQSUB included.
  struct { int ch, sb; uint32_t pvq; } predicted[] = {{0, 3, 0xABC}, {0, 14, 0x001}, {0, 29, 0x123},
                                                      {2, 0, 0xFFF}, {4, 0, 0x456}, {4, 7, 0x800}};
  for (auto& p : predicted) {
    state->pmode[p.ch][p.sb] = 1;
    state->pvqIndex[p.ch][p.sb] = static_cast<int32_t>(p.pvq);
  }
  // PMODE above VQSUB is written as a flag but has no PVQ field.
  state->pmode[1][31] = 1;
  state->pmode[3][30] = 1;
  state->pvqIndex[1][31] = 0x777;
  state->pvqIndex[3][30] = 0x777;
  const int32_t withPrediction = Pack(params, 5);
  // Six fields of 12 bits. The two flags set at subbands 30 and 31 add nothing, as their PMODE
  // bits were in the stream before, as zeros.
  EXPECT_EQ(withPrediction - plain, 6 * 12);

  // Read without ParseBody, so that the order is checked field by field; the 5 bits skipped are
  // SSC and PSC.
  BitReader r{buffer, kBodyStartBits + 5};
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(r.Read(1), state->pmode[ch][sb]);
  // One straight run of reads works because the table is listed by channel, then subband.
  for (auto& p : predicted) EXPECT_EQ(r.Read(12), p.pvq);
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 0; sb < 30; ++sb) EXPECT_EQ(r.Read(5), 1u);
}

TEST_F(PackFrameTest, TransientSubbandsCarryTwoScaleFactorsOnlyBelowVqsub) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  const int32_t plain = Pack(params, 5);

  state->tmode[2][14] = 1;
  state->scaleIndex[2][14][0] = 0x55;
  state->scaleIndex[2][14][1] = 0x2A;
  const int32_t oneTransient = Pack(params, 5);
  // TMODE takes its 2 bits whether it is 0 or 1, so only the second 7-bit scale index is added.
  EXPECT_EQ(oneTransient - plain, 7);
  ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.tmode[2][14], 1u);
  EXPECT_EQ(b.scaleCount[2][14], 2);
  EXPECT_EQ(b.scale[2][14][0], 0x55u);
  EXPECT_EQ(b.scale[2][14][1], 0x2Au);

  // The HFREQ subbands have no TMODE field: a stray tmode there changes nothing.
  state->tmode[3][30] = 1;
  state->tmode[3][31] = 1;
  EXPECT_EQ(Pack(params, 5), oneTransient);
  b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.scaleCount[3][30], 1);
  EXPECT_EQ(b.scale[3][31][0], state->scaleIndex[3][31][0]);
}

TEST_F(PackFrameTest, SubbandWithoutAllocationHasNoTmodeScalesOrAudio) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  const int32_t plain = Pack(params, 5);
  SetSubband(*state, *codes, 1, 9, 0, 0);
  // With ABITS 0 this flag has no field of its own; setting it checks that it brings in neither
  // TMODE nor a second scale index.
  state->tmode[1][9] = 1;
  // 2 bits TMODE, 7 + 7 bits of scales and 28 bits of block codes go.
  EXPECT_EQ(Pack(params, 5), plain - 2 - 7 - 28);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.abits[1][9], 0u);
  EXPECT_EQ(b.scaleCount[1][9], 0);
  EXPECT_EQ(b.dsync[1], 0xFFFFu);
}

// Linear codes are two's complement in ABITS - 3 bits.
struct LinearCodeCase {
  int abits;
  int32_t index;
  uint32_t bits;  // expected field value
};
// Test names show the case, not its bytes.
void PrintTo(const LinearCodeCase& c, std::ostream* os) { *os << "abits " << c.abits << " index " << c.index; }

class LinearCodeTest : public PackFrameTest, public ::testing::WithParamInterface<LinearCodeCase> {};

TEST_P(LinearCodeTest, IndexIsWrittenInItsWidth) {
  const LinearCodeCase c = GetParam();
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  // The neighbours stay at ABITS 1, so a code written too wide would spill into subband 1 and
  // change the block code checked at the end.
  SetSubband(*state, *codes, 0, 0, c.abits, c.index);
  const int32_t bits = Pack(params, 5);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.end - kBodyStartBits, bits);
  // The subband comes first in each subsubframe's audio data.
  BitReader r{buffer, b.audioStart[1]};
  EXPECT_EQ(r.Read(c.abits - 3), c.bits);
  EXPECT_EQ(b.code[0][0][0][7], c.bits);
  EXPECT_EQ(b.code[0][1][0][0], c.bits);
  // Neighbouring fields intact: the next subband's block codes follow.
  EXPECT_EQ(b.code[0][0][1][0], 41u);
}

// The cases sit at the ends of their widths or at -1: 5 bits hold -16 to 15, 23 bits hold -4194304
// to 4194303, and 16 bits start at -32768.
INSTANTIATE_TEST_SUITE_P(Indexes, LinearCodeTest,
                         ::testing::Values(LinearCodeCase{8, -1, 0x1F}, LinearCodeCase{8, -16, 0x10},
                                           LinearCodeCase{8, 15, 0x0F},
                                           LinearCodeCase{26, -4194304, 0x400000},
                                           LinearCodeCase{26, 4194303, 0x3FFFFF},
                                           LinearCodeCase{26, -1, 0x7FFFFF},
                                           LinearCodeCase{19, -32768, 0x8000}));

TEST_F(PackFrameTest, AbitsEightIndexMinusOneIsFiveOnes) {
  FillUniform(*state, *codes, 5, 1);
  SetSubband(*state, *codes, 0, 0, 8, -1);
  Pack(MakeParams(5, true), 5);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  BitReader r{buffer, b.audioStart[0]};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.Read(1), 1u);
  r.position = b.audioStart[0];
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Read(5), 0x1Fu) << "slot " << i;
}

TEST_F(PackFrameTest, AbitsTwentySixMostNegativeIndexIsOneThenZeros) {
  FillUniform(*state, *codes, 5, 1);
  SetSubband(*state, *codes, 0, 0, 26, -4194304);
  Pack(MakeParams(5, true), 5);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  BitReader r{buffer, b.audioStart[0]};
  EXPECT_EQ(r.Read(1), 1u);
  EXPECT_EQ(r.Read(22), 0u);
  EXPECT_EQ(r.Read(1), 1u) << "the second index starts right after";
}

struct LfeCase {
  float sample;
  uint32_t code;
};
// Test names show the case, not its bytes.
void PrintTo(const LfeCase& c, std::ostream* os) { *os << "sample " << c.sample; }

class LfeCodeTest : public PackFrameTest, public ::testing::WithParamInterface<LfeCase> {};

// The expected codes agree with floor(sample + 0.5f) in 8 bits of two's complement: -0.5 gives 0,
// -0.75 gives -1, which is 0xFF, and -127.6 gives -128, which is 0x80.
TEST_P(LfeCodeTest, SampleRoundsHalfUpInSinglePrecision) {
  const LfeCase c = GetParam();
  FillUniform(*state, *codes, 5, 1);
  for (int i = 0; i < 8; ++i) state->lfeSamples[i] = 0.0f;
  state->lfeSamples[3] = c.sample;
  state->lfeScaleIndex = 5;
  Pack(MakeParams(5, true), 5);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.lfe[3], c.code);
  EXPECT_EQ(b.lfe[2], 0u);
  EXPECT_EQ(b.lfe[4], 0u);
  // The scale field: a 0 bit, then the 7-bit index.
  BitReader r{buffer, b.lfeStart + 64};
  EXPECT_EQ(r.Read(1), 0u);
  EXPECT_EQ(r.Read(7), 5u);
}

// 0.49999997f needs the sum done in single precision: adding 0.5f rounds to exactly 1.0f and the
// code is 1, while a sum in double would stay just under 1 and give 0.
INSTANTIATE_TEST_SUITE_P(Rounding, LfeCodeTest,
                         ::testing::Values(LfeCase{-0.5f, 0x00}, LfeCase{-0.75f, 0xFF},
                                           LfeCase{126.5f, 0x7F}, LfeCase{0.49999997f, 0x01},
                                           LfeCase{0.0f, 0x00}, LfeCase{-128.0f, 0x80},
                                           LfeCase{127.0f, 0x7F}, LfeCase{-1.5f, 0xFF},
                                           LfeCase{-127.6f, 0x80}, LfeCase{2.5f, 0x03}));

TEST_F(PackFrameTest, DsyncClosesEachSubsubframeAndEndsTheBody) {
  const StreamParams params = MakeParams(5, true);
  // ABITS 3 has 12-bit block codes, two for each subband in a subsubframe, which makes the 5 x 30
  // x 2 x 12 = 3600 bits of audio checked below.
  FillUniform(*state, *codes, 5, 3);
  BitCursor end{};
  const int32_t bits = Pack(params, 5, nullptr, &end);
  const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
  EXPECT_EQ(b.dsyncPos[1] + 16, kBodyStartBits + bits) << "the body ends with DSYNC";
  EXPECT_EQ(b.dsync[1], 0xFFFFu);
  EXPECT_EQ(b.dsyncPos[0], b.audioStart[1] - 16) << "DSYNC between the subsubframes";
  EXPECT_EQ(b.dsync[0], 0xFFFFu);
  EXPECT_EQ(b.audioStart[1] - b.audioStart[0], 5 * 30 * 2 * 12 + 16);
  // Nothing after the body: the rest of its last word is zero.
  const int64_t endBits = kBodyStartBits + bits;
  // The body ends at bit 336 + 9739 = 10075, which leaves 5 bits of word 314 to check. On a word
  // boundary there would be no tail, and the shift by 32 would be undefined.
  if (endBits % 32 != 0) {
    EXPECT_EQ(buffer[endBits / 32] & ((1u << (32 - endBits % 32)) - 1u), 0u);
  }
}

TEST_F(PackFrameTest, WithoutAspfOnlyTheLastSubsubframeHasDsync) {
  StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  const int32_t withAspf = Pack(params, 5);
  params.aspf = 0;
  // The difference is 16, not 32, as the DSYNC that closes the body stays. ParseBody can't be used
  // here, since it expects a DSYNC after both subsubframes.
  EXPECT_EQ(Pack(params, 5), withAspf - 16);
}

TEST_F(PackFrameTest, RepackFromTheSameCursorDiffersOnlyInHfreq) {
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 2);
  SetSubband(*state, *codes, 3, 1, 15, -77);
  state->tmode[4][4] = 1;
  const int32_t first = Pack(params, 5);
  uint32_t firstBuffer[512];
  std::memcpy(firstBuffer, buffer, sizeof(buffer));
  // Second packing into the same buffer, as the sync avoidance does.
  const int32_t second = Pack(params, 5);
  ASSERT_EQ(first, second);

  const ParsedBody b1 = ParseBody(firstBuffer, kBodyStartBits, 5, true);
  const ParsedBody b2 = ParseBody(buffer, kBodyStartBits, 5, true);
  // One mask serves both buffers only if the fields sit at equal positions, so the test stops here
  // otherwise.
  ASSERT_EQ(b1.hfreqPositions, b2.hfreqPositions);
  // Mask out the HFREQ fields; everything else must be identical.
  auto masked = [&](const uint32_t* words) {
    std::vector<uint32_t> w(words, words + 512);
    // Clears 10 bits from each recorded position. Bit i counts from the top of its word: i = 33 is
    // bit 30 of word 1.
    for (int64_t p : b1.hfreqPositions)
      for (int64_t i = p; i < p + 10; ++i) w[i / 32] &= ~(1u << (31 - i % 32));
    return w;
  };
  EXPECT_EQ(masked(firstBuffer), masked(buffer));
  bool anyDifferent = false;
  // One differing index is enough, since two draws can fall on the same value modulo 1024.
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 30; sb < 32; ++sb) anyDifferent |= b1.hfreq[ch][sb] != b2.hfreq[ch][sb];
  EXPECT_TRUE(anyDifferent) << "fresh draws for the HFREQ indexes";
}

TEST_F(PackFrameTest, HfreqIndexesAreTheThreadsGeneratorInStreamOrder) {
  // A new thread starts the generator from its initial state.
  FillUniform(*state, *codes, 5, 1);
  std::vector<uint32_t> expected;
  // The generator's initial state is 1. The first step gives 2745024, which shifted right by 16 is
  // 41, so the first expected index is 41.
  uint32_t s = 1;
  // Three frames of five channels with two HFREQ subbands each make 30 draws, so the state has to
  // carry over from frame to frame.
  for (int i = 0; i < 30; ++i) {
    s = s * 214013u + 2531011u;
    expected.push_back(((s >> 16) & 0x7FFFu) % 1024u);
  }
  std::vector<uint32_t> got;
  // The test's own thread won't do, as earlier packings on it may have moved its generator on.
  std::thread worker([&] {
    for (int frame = 0; frame < 3; ++frame) {
      Pack(MakeParams(5, true), 5);
      const ParsedBody b = ParseBody(buffer, kBodyStartBits, 5, true);
      for (int ch = 0; ch < 5; ++ch)
        for (int sb = 30; sb < 32; ++sb) got.push_back(b.hfreq[ch][sb]);
    }
  });
  worker.join();
  EXPECT_EQ(got, expected);
}

TEST_F(PackFrameTest, BodyStartedInAFreshWordClearsStaleBits) {
  // From a word boundary the writer assigns words, so a previous frame's bits vanish.
  const StreamParams params = MakeParams(5, true);
  FillUniform(*state, *codes, 5, 1);
  std::memset(buffer, 0xA5, sizeof(buffer));
  BitCursor cursor{32, 11};
  zrtest::JoinCodeWords(*codes, *state, 5, params.vqsub);
  const int32_t bits = PackFrame(buffer, cursor, params, *state, 5);
  const ParsedBody b = ParseBody(buffer, 11 * 32, 5, true);
  EXPECT_EQ(b.end - 11 * 32, bits);
  EXPECT_EQ(b.dsync[1], 0xFFFFu);
  EXPECT_EQ(buffer[10], 0xA5A5A5A5u) << "nothing before the cursor is touched";
}

// The length formula: 37 + 486 K + 12 P + 7 T + 72 (LFE) plus the slot lengths, for any
// mix of allocations, transients and predictions.
TEST(PackFrameLength, MatchesTheSideInformationFormula) {
  std::mt19937 rng(12345);
  for (int channels = 1; channels <= 5; ++channels) {
    for (int lfe = 0; lfe < 2; ++lfe) {
      for (int trial = 0; trial < 20; ++trial) {
        auto state = MakeState();
        auto codes = MakeCodeWords();
        FillUniform(*state, *codes, channels, 1);
        int64_t slots = 0;
        int p = 0, t = 0;
        for (int ch = 0; ch < channels; ++ch) {
          for (int sb = 0; sb < 30; ++sb) {
            // 1 to 26, never 0, so each subband below VQSUB keeps its TMODE field and a scale
            // index, and the 486 bits a channel hold.
            int a = 1 + static_cast<int>(rng() % 26);
            SetSubband(*state, *codes, ch, sb, a, static_cast<int32_t>(rng() % 50000) - 25000);
            // A subband takes at most 16 x 23 = 368 bits, at ABITS 26. For 150 subbands that is
            // 1725 words, more than the fixture's 512 but within the 4096 used here.
            slots += SubbandCodeBits(a);
            if (rng() % 4 == 0) {
              state->tmode[ch][sb] = 1;
              ++t;
            } else if (sb <= 14 && rng() % 3 == 0) {
              state->pmode[ch][sb] = 1;
              state->pvqIndex[ch][sb] = static_cast<int32_t>(rng() % 4096);
              ++p;
            }
          }
        }
        StreamParams params = MakeParams(channels, lfe == 1);
        // Random allocations run far past a real frame; the packer does not bound the buffer.
        std::vector<uint32_t> buffer(4096, 0);
        BitCursor cursor{32, 0};
        zrtest::JoinCodeWords(*codes, *state, channels, params.vqsub);
        const int32_t bits = PackFrame(buffer.data(), cursor, params, *state, channels);
        // The 486 are 32 PMODE, 150 ABITS, 60 TMODE, 224 scale and 20 HFREQ bits. The 37 are 5
        // bits of SSC and PSC and two DSYNC fields of 16.
        EXPECT_EQ(bits, 37 + 486 * channels + 12 * p + 7 * t + (lfe ? 72 : 0) + slots)
            << channels << " channels, lfe " << lfe << ", trial " << trial;
        const ParsedBody b = ParseBody(buffer.data(), 0, channels, lfe == 1);
        EXPECT_EQ(b.end, bits);
        EXPECT_EQ(b.dsync[1], 0xFFFFu);
      }
    }
  }
}

}  // namespace
