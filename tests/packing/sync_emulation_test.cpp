/*
 * Checks the search for a stray 7FFE8001 inside a packed frame and the re-pack that shifts it off
 * a 16-bit boundary. Hand-placed patterns come first. The fixture then builds a uniform coding
 * state, packs it behind a 336-bit header and hands state, buffer and cursor to
 * AvoidSyncEmulation, which either updates them together or leaves them alone. Later tests plant
 * the pattern through real code words, and the last one compares the scan variants. Changes to
 * state or codes must come before PackFirst, because the join and the first packing happen there.
 */
#include "packing/sync_emulation.h"
#include "packing/sync_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "packing/body_test_support.h"
#include "packing/frame_packer.h"
#include "platform/cpu_features.h"

using namespace zrdts;

using namespace bodytest;

namespace {

// Bit 336 is 10 * 32 + 16, so the body starts halfway through word 10 with 16 bits still free
// there. Both constants describe this one position and have to change together.
constexpr BitCursor kBodyStart{16, 10};
constexpr int32_t kHeaderBits = 336;

// ---- The check ------------------------------------------------------------------------

struct SyncCase {
  const char* name;
  // Runs after the frame's own sync is written, so a case may overwrite word 0, as the one at bit
  // 16 of that word does.
  std::function<void(uint32_t*)> place;
  // A match has to start in a word that lies wholly inside the frame: 640 bits cover words 0 to
  // 19, while 639 bits stop at word 18.
  int32_t frameBits;
  bool found;
};
// Test names show the case, not its bytes.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class ContainsSyncPatternTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ContainsSyncPatternTest, OnlySixteenBitAlignedPositionsInsideTheBodyCount) {
  const SyncCase& c = GetParam();
  uint32_t buffer[512] = {};
  buffer[0] = 0x7FFE8001u;  // the frame's own sync never counts
  c.place(buffer);
  EXPECT_EQ(ContainsSyncPattern(buffer, c.frameBits), c.found) << c.name;
}

// With word 5 as the example, starts at bits 160 and 176 count, but those at 164, 168 and 184 do
// not, although the same 32 bits stand there.
INSTANTIATE_TEST_SUITE_P(
    Positions, ContainsSyncPatternTest,
    ::testing::Values(
        SyncCase{"own sync only", [](uint32_t*) {}, 640, false},
        SyncCase{"at bit 32k", [](uint32_t* b) { b[5] = 0x7FFE8001u; }, 640, true},
        SyncCase{"at bit 32", [](uint32_t* b) { b[1] = 0x7FFE8001u; }, 640, true},
        SyncCase{"at bit 32k + 16",
                 [](uint32_t* b) { b[5] = 0x12347FFEu; b[6] = 0x8001ABCDu; }, 640, true},
        SyncCase{"at bit 16 of word 0",
                 [](uint32_t* b) { b[0] = 0x12347FFEu; b[1] = 0x80010000u; }, 640, false},
        SyncCase{"at bit 32k + 8",
                 [](uint32_t* b) { b[5] = 0x007FFE80u; b[6] = 0x01000000u; }, 640, false},
        SyncCase{"at bit 32k + 4",
                 [](uint32_t* b) { b[5] = 0x07FFE800u; b[6] = 0x10000000u; }, 640, false},
        SyncCase{"at bit 32k + 24",
                 [](uint32_t* b) { b[5] = 0x0000007Fu; b[6] = 0xFE800100u; }, 640, false},
        SyncCase{"halves swapped", [](uint32_t* b) { b[5] = 0x80017FFEu; }, 640, false},
        SyncCase{"last full word", [](uint32_t* b) { b[19] = 0x7FFE8001u; }, 640, true},
        SyncCase{"last full word of a shorter frame", [](uint32_t* b) { b[19] = 0x7FFE8001u; },
                 639, false},
        // The second half may come from the word after the frame's last full word.
        SyncCase{"straddling the end",
                 [](uint32_t* b) { b[19] = 0x00007FFEu; b[20] = 0x80010000u; }, 640, true},
        SyncCase{"after the last full word", [](uint32_t* b) { b[20] = 0x7FFE8001u; }, 655,
                 false}),
    [](const ::testing::TestParamInfo<SyncCase>& info) {
      // GoogleTest wants letters, digits and underscores here, so "at bit 32k + 16" becomes
      // at_bit_32k___16. Case names must still differ after this replacement.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- The avoidance ----------------------------------------------------------------------

class AvoidSyncEmulationTest : public ::testing::Test {
 protected:
  // Some tests also call this inside their loops to start each round with new state and codes and
  // a cleared buffer. The cursor is not reset here; PackFirst does that.
  void SetUp() override {
    params = MakeParams(5, true);
    state = MakeState();
    codes = MakeCodeWords();
    FillUniform(*state, *codes, 5, 1);
    std::memset(buffer, 0, sizeof(buffer));
    // The ones stand in for header bits that share word 10 with the body, so a packer that
    // overwrites the upper half is noticed.
    buffer[10] = 0xFFFF0000u;
  }
  // Joins the code words into the state's strings before packing, since the packer reads only the
  // strings. Returns the frame length with the header included, the form in which
  // AvoidSyncEmulation takes and returns it.
  int32_t PackFirst() {
    cursor = kBodyStart;
    zrtest::JoinCodeWords(*codes, *state, 5, params.vqsub);
    return kHeaderBits + PackFrame(buffer, cursor, params, *state, 5);
  }

  StreamParams params;
  std::unique_ptr<CodingState> state;
  std::unique_ptr<zrtest::CodeWords> codes;
  uint32_t buffer[512];
  BitCursor cursor;
};

TEST_F(AvoidSyncEmulationTest, RepackGivesTheFirstPlainSubbandTwoEqualScaleFactors) {
  // With tmode 0 the second index is not in use. The re-pack must replace the 99 with the first
  // index, or switching tmode on would send a wrong scale factor.
  state->scaleIndex[0][0][1] = 99;  // stale second index
  const int32_t first = PackFirst();
  const uint8_t before = state->scaleIndex[0][0][0];
  // No scan precedes the call: deciding whether a re-pack is needed is left to the caller.
  const int32_t second = AvoidSyncEmulation(kHeaderBits, first, params, *state, buffer, kBodyStart, cursor);
  EXPECT_EQ(second, first + 7);
  EXPECT_EQ(BitPos(cursor), second);
  EXPECT_EQ(state->tmode[0][0], 1);
  EXPECT_EQ(state->scaleIndex[0][0][0], before);
  EXPECT_EQ(state->scaleIndex[0][0][1], before);
  // Parsing the packed bits shows that the buffer carries the change too, not just the state.
  const ParsedBody b = ParseBody(buffer, kHeaderBits, 5, true);
  EXPECT_EQ(b.end, second);
  EXPECT_EQ(b.tmode[0][0], 1u);
  ASSERT_EQ(b.scaleCount[0][0], 2);
  EXPECT_EQ(b.scale[0][0][1], b.scale[0][0][0]);
  EXPECT_EQ(b.code[0][0][0][0], 40u) << "code words untouched";
  EXPECT_EQ(buffer[10] >> 16, 0xFFFFu) << "header bits of the shared word kept";
}

struct CandidateCase {
  const char* name;
  std::function<void(CodingState&)> prepare;
  int ch, sb;  // expected choice
};
// Test names show the case, not its bytes.
void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AvoidanceCandidateTest : public AvoidSyncEmulationTest,
                               public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(AvoidanceCandidateTest, FirstSubbandChannelMajorWithoutTmodeAndPmode) {
  const CandidateCase& c = GetParam();
  c.prepare(*state);
  // Copied after prepare, so the tmode and pmode flags set by the case count as unchanged in the
  // loop below.
  CodingState before = *state;
  const int32_t first = PackFirst();
  const int32_t second = AvoidSyncEmulation(kHeaderBits, first, params, *state, buffer, kBodyStart, cursor);
  EXPECT_EQ(second, first + 7) << c.name;
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      const bool chosen = ch == c.ch && sb == c.sb;
      EXPECT_EQ(state->tmode[ch][sb], chosen ? 1 : before.tmode[ch][sb]) << c.name << " " << ch << "/" << sb;
      EXPECT_EQ(state->pmode[ch][sb], before.pmode[ch][sb]);
    }
  EXPECT_EQ(state->scaleIndex[c.ch][c.sb][1], state->scaleIndex[c.ch][c.sb][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Order, AvoidanceCandidateTest,
    ::testing::Values(
        CandidateCase{"first subband", [](CodingState&) {}, 0, 0},
        CandidateCase{"subbands before channels",
                      [](CodingState& s) { for (int sb = 0; sb < 29; ++sb) s.tmode[0][sb] = 1; }, 0, 29},
        CandidateCase{"next channel",
                      [](CodingState& s) {
                        // Channel 0 drops out through tmode, channel 1 through pmode below subband
                        // 15 and tmode from there on. With 2/0 taken as well, the first free
                        // subband is 2/1.
                        for (int sb = 0; sb < 30; ++sb) s.tmode[0][sb] = 1;
                        for (int sb = 0; sb < 15; ++sb) s.pmode[1][sb] = 1;
                        for (int sb = 15; sb < 30; ++sb) s.tmode[1][sb] = 1;
                        s.tmode[2][0] = 1;
                      },
                      2, 1},
        CandidateCase{"last candidate",
                      [](CodingState& s) {
                        for (int ch = 0; ch < 4; ++ch)
                          for (int sb = 0; sb < 30; ++sb) s.tmode[ch][sb] = 1;
                        for (int sb = 0; sb < 29; ++sb) s.tmode[4][sb] = 1;
                      },
                      4, 29}));

TEST_F(AvoidSyncEmulationTest, WithoutCandidateTheFrameStaysAsItIs) {
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 0; sb < 30; ++sb) {
      // Gives every subband one of the two flags, so none qualifies. Below subband 15 they
      // alternate: 0/0 gets pmode, 0/1 and 1/0 get tmode, 1/1 gets pmode again.
      if (sb < 15 && (ch + sb) % 2 == 0) {
        state->pmode[ch][sb] = 1;
        state->pvqIndex[ch][sb] = 100 + sb;
      } else {
        state->tmode[ch][sb] = 1;
      }
    }
  const int32_t first = PackFirst();
  const BitCursor afterFirst = cursor;
  uint32_t packed[512];
  std::memcpy(packed, buffer, sizeof(buffer));
  const CodingState before = *state;
  EXPECT_EQ(AvoidSyncEmulation(kHeaderBits, first, params, *state, buffer, kBodyStart, cursor), first);
  EXPECT_EQ(std::memcmp(packed, buffer, sizeof(buffer)), 0);
  // Comparing the whole state also catches a scale index changed without its tmode.
  EXPECT_EQ(std::memcmp(&before, state.get(), sizeof(CodingState)), 0);
  EXPECT_EQ(cursor.freeBits, afterFirst.freeBits);
  EXPECT_EQ(cursor.wordIndex, afterFirst.wordIndex);
}

// A re-pack adds 7 bits; past 16241 it would run beyond the 16248 bits of FSIZE.
TEST_F(AvoidSyncEmulationTest, NoRepackWithoutRoomForTheSecondScaleFactor) {
  PackFirst();
  const BitCursor afterFirst = cursor;
  uint32_t packed[512];
  std::memcpy(packed, buffer, sizeof(buffer));
  // The length is passed by hand instead of building so long a frame: 16242 + 7 = 16249 is one bit
  // too many, so the argument must come back unchanged.
  EXPECT_EQ(AvoidSyncEmulation(kHeaderBits, 16242, params, *state, buffer, kBodyStart, cursor), 16242);
  EXPECT_EQ(state->tmode[0][0], 0);
  EXPECT_EQ(std::memcmp(packed, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(cursor.wordIndex, afterFirst.wordIndex);
  EXPECT_EQ(cursor.freeBits, afterFirst.freeBits);

  // At exactly 16241 bits the re-pack still fits.
  const int32_t first = PackFirst();
  // 16241 + 7 = 16248 just fits. The result is expected to follow the body really packed, hence
  // first + 7 and not a sum based on the length passed in.
  EXPECT_EQ(AvoidSyncEmulation(kHeaderBits, 16241, params, *state, buffer, kBodyStart, cursor), first + 7);
  EXPECT_EQ(state->tmode[0][0], 1);
}

// ---- Real emulations from packed code words ------------------------------------------------

// First bit offset >= from at which the 32 bits 7FFE8001 stand, or -1.
int64_t FindSyncBits(const uint32_t* words, int64_t from, int64_t to) {
  BitReader r{words, 0};
  for (int64_t p = from; p + 32 <= to; ++p) {
    // Set anew each round so that the 32-bit windows overlap and advance by one bit, which finds
    // the pattern at unaligned offsets too.
    r.position = p;
    if (r.Read(32) == 0x7FFE8001u) return p;
  }
  return -1;
}

// The last subband of the last channel carries the 8-bit linear codes 7F FE 80 01 twice in
// subsubframe 0; transients in channels 2 and 3 (7 bits each) move it to every offset.
void PlaceCodedSync(CodingState& s, zrtest::CodeWords& w, int transients) {
  SetSubband(s, w, 4, 29, 11, 0);
  // As 8-bit two's complement, -2 is FE and -128 is 80, so four neighbouring codes form one
  // pattern.
  const int32_t codes[8] = {0x7F, -2, -128, 1, 0x7F, -2, -128, 1};
  for (int slot = 0; slot < 8; ++slot) w.words[4][0][29][slot] = codes[slot];
  for (int i = 0; i < transients; ++i) {
    if (i < 30) s.tmode[3][i] = 1;
    else s.tmode[2][i - 30] = 1;
  }
}

TEST_F(AvoidSyncEmulationTest, PackedSyncIsFoundExactlyAtSixteenBitBoundaries) {
  int alignedAt0 = 0, alignedAt16 = 0;
  // Each transient ahead of the codes adds 7 bits. As 7 is odd, the 32 shifts 7t reach each offset
  // within a word once; 16 transients, for example, shift by 112 = 3 * 32 + 16 bits.
  for (int t = 0; t < 32; ++t) {
    SCOPED_TRACE(testing::Message() << t << " transients");
    SetUp();
    PlaceCodedSync(*state, *codes, t);
    const int32_t first = PackFirst();
    const int64_t at = FindSyncBits(buffer, 32, first);
    ASSERT_GT(at, kHeaderBits);
    const bool aligned = at % 16 == 0;
    alignedAt0 += at % 32 == 0;
    alignedAt16 += at % 32 == 16;
    EXPECT_EQ(ContainsSyncPattern(buffer, first), aligned) << "sync at bit " << at;
    if (!aligned) continue;

    // What the coder does on a hit: the re-packed body moves the codes by 7 bits.
    const int32_t second = AvoidSyncEmulation(kHeaderBits, first, params, *state, buffer, kBodyStart, cursor);
    EXPECT_EQ(second, first + 7);
    EXPECT_EQ(state->tmode[0][0], 1);
    // The old offset was a multiple of 16, so the new one leaves remainder 7 and the scan no
    // longer matches. The planted subbands leave 0/0 free, so the added scale factor lies ahead of
    // the codes.
    EXPECT_EQ(FindSyncBits(buffer, 32, second), at + 7);
    EXPECT_FALSE(ContainsSyncPattern(buffer, second));
  }
  // Without these counts the test could pass with no aligned sync ever reached, skipping the
  // re-pack checks.
  EXPECT_GT(alignedAt0, 0);
  EXPECT_GT(alignedAt16, 0);
}

TEST_F(AvoidSyncEmulationTest, FullFrameWithPackedSyncKeepsIt) {
  // Grow channel 0 (ahead of the codes) until the first packing lies in 16242..16248 bits
  // with the codes at a 16-bit boundary.
  bool found = false;
  for (int extra = 1; extra <= 26 && !found; ++extra) {
    // The outer loop makes coarse steps and this one steps by 7 bits. The wanted range
    // 16242..16248 holds seven lengths, so such steps cannot jump across it.
    for (int t = 0; t < 32 && !found; ++t) {
      SetUp();
      PlaceCodedSync(*state, *codes, t);
      for (int sb = 0; sb < 26; ++sb) SetSubband(*state, *codes, 0, sb, 26, 5);
      SetSubband(*state, *codes, 0, 26, extra, 5);
      const int32_t first = PackFirst();
      if (first <= kMaxFrameBitsForRepack || first > 16248) continue;
      if (!ContainsSyncPattern(buffer, first)) continue;
      found = true;
      uint32_t packed[512];
      std::memcpy(packed, buffer, sizeof(buffer));
      EXPECT_EQ(AvoidSyncEmulation(kHeaderBits, first, params, *state, buffer, kBodyStart, cursor), first);
      EXPECT_EQ(std::memcmp(packed, buffer, sizeof(buffer)), 0);
      EXPECT_EQ(state->tmode[0][0], 0);
    }
  }
  EXPECT_TRUE(found) << "no configuration reached a full frame with an aligned sync";
}


// Every word position of frames of many lengths, so that each place within a group of
// words checked together, and the last words checked one by one, are all covered: for the
// scan the engine uses and for each version of it.
TEST(ContainsSyncPatternScan, FindsEachPositionInsideAndNoneBeyond) {
  struct Scan {
    const char* name;
    bool (*contains)(const uint32_t*, int32_t);
  };
  std::vector<Scan> scans = {
      {"selected", ContainsSyncPattern},
      {"plain", ContainsSyncPatternScalar},
#if ZR_HAVE_SSE2
      {"sse2", ContainsSyncPatternSse2},
#endif
  };
#if ZR_HAVE_AVX2
  // Being compiled in is not enough, since AVX2 instructions fault on a processor without them;
  // the run-time choice decides.
  if (BestSimdPath() == SimdPath::Avx2) scans.push_back({"avx2", ContainsSyncPatternAvx2});
#endif
  // Word 0 is left out because it holds the frame's own sync. The largest index written is 41, in
  // the split case with k = 40, which the 48-word buffer can hold.
  for (int32_t words = 2; words <= 40; ++words) {
    for (int32_t k = 1; k <= words; ++k) {
      for (int split = 0; split < 2; ++split) {
        uint32_t buffer[48] = {};
        if (split) {
          // The filler halves ABCD and 1234 ensure that a match depends only on the two inner
          // halves.
          buffer[k] = 0xABCD7FFEu;
          buffer[k + 1] = 0x80011234u;
        } else {
          buffer[k] = 0x7FFE8001u;
        }
        SCOPED_TRACE(testing::Message() << words << " words, word " << k << (split ? " split" : ""));
        for (const Scan& scan : scans) {
          // The 31 extra bits never complete another word, so k == words must not be found. With 2
          // words the length is 95: word 1 counts, word 2 does not. A split pattern starting in
          // the last full word still counts.
          EXPECT_EQ(scan.contains(buffer, 32 * words + 31), k < words) << scan.name;
        }
      }
    }
  }
}

}  // namespace
