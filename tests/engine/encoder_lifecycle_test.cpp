/*
 * Drives EncoderHandle, EncoderCore and the bare state functions with a counting allocator
 * installed, then reads the encoder state directly. The fixture resets the counters and installs
 * the hooks before each test, so call counts and live blocks belong to that test alone. Tests mark
 * fields by hand and check whether Reset, a second Open or a forced InitEngine keeps or clears the
 * marks. Handles must be gone before a test can expect the live set to be empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "coding/coding_state.h"
#include "engine/block_allocator.h"
#include "engine/encoder_handle.h"
#include "format/stream_params.h"
#include "platform/cpu_features.h"

using namespace zrdts;

namespace {

// Counts the engine's blocks and fails the allocation numbered `failAt` (1-based).
struct CountingAllocator {
  static inline int calls = 0;
  // Zero means no failure: calls is already 1 at the first comparison, so it can't match.
  static inline int failAt = 0;
  static inline std::set<void*> live;
  // The failing attempt is counted too, so calls is the number of attempts while live holds only
  // the blocks handed out. The memory comes zero-filled from calloc.
  static void* Allocate(size_t bytes) {
    ++calls;
    if (calls == failAt) return nullptr;
    void* p = std::calloc(1, bytes);
    live.insert(p);
    return p;
  }
  // An empty live set means that every block handed out has come back through here.
  static void Release(void* p) {
    live.erase(p);
    std::free(p);
  }
  // Static storage keeps the address valid for as long as the installed pointer is in use.
  static constexpr BlockAllocator kHooks = {Allocate, Release};
};

class EngineLifecycle : public testing::Test {
 protected:
  // The counters are static and would otherwise carry over from the test before.
  void SetUp() override {
    CountingAllocator::calls = 0;
    CountingAllocator::failAt = 0;
    CountingAllocator::live.clear();
    SetBlockAllocator(&CountingAllocator::kHooks);
  }
  // Locals of the test body, handles included, are destroyed before this runs, so their blocks are
  // still released through the counting hooks.
  void TearDown() override {
    SetBlockAllocator(nullptr);
    SetSse2QueryForTesting(nullptr);
  }
};

// Writes the high half of each word first and, within a half, the low byte first: 0x7FFE8001
// becomes FE 7F 01 80.
std::vector<uint8_t> SerializedWords(const uint32_t* words, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    bytes.insert(bytes.end(), {uint8_t(w >> 16), uint8_t(w >> 24), uint8_t(w), uint8_t(w >> 8)});
  }
  return bytes;
}

TEST_F(EngineLifecycle, OpenWritesTheHeaderOnceAndLeavesTheBodyEmpty) {
  EncoderHandle handle;
  ASSERT_EQ(handle.Open(), EngineOk);
  EXPECT_TRUE(handle.ready);
  const EncoderState* s = handle.core->state;
  EXPECT_EQ(s->headerBits, 336);
  // 336 header bits fill ten 32-bit words and 16 bits of the eleventh. The body therefore starts
  // in word 10 with 16 bits free, and the mask keeps the upper half of that word.
  EXPECT_EQ(s->bodyStart.wordIndex, 10);
  EXPECT_EQ(s->bodyStart.freeBits, 16);
  EXPECT_EQ(s->headerMask, 0xFFFF0000u);
  EXPECT_EQ(s->outputLength, 0);
  EXPECT_EQ(s->channelSelector, 5);
  EXPECT_EQ(s->lfeEnabled, 1);
  EXPECT_EQ(s->pcmBits, 24);
  EXPECT_EQ(s->params->channelCount, 5);

  const std::vector<uint8_t> expected = {
      0xFE, 0x7F, 0x01, 0x80, 0x3C, 0xFC, 0xE2, 0x7E, 0x00, 0x77, 0x3B, 0x0D, 0x09, 0x80,
      0x7B, 0xEF, 0xEF, 0xDE, 0xDE, 0x7B, 0x00, 0x80, 0xF6, 0xFF, 0x6D, 0xDB, 0xFF, 0xB6,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<uint8_t> bytes = SerializedWords(s->frameBuffer, 11);
  // Eleven words give 44 bytes but the header has 42; the last two are the body's half of word 10,
  // which must be zero.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 42), expected);
  EXPECT_EQ(s->frameBuffer[10] & 0xFFFFu, 0u);
  for (int i = 11; i < 512; ++i) ASSERT_EQ(s->frameBuffer[i], 0u) << "word " << i;
}

TEST_F(EngineLifecycle, WithoutSse2OpenRefusesBeforeAllocating) {
  SetSse2QueryForTesting([] { return false; });
  EncoderHandle handle;
  EXPECT_EQ(handle.Open(), EngineUnsupported);
  // No call at all shows that the check comes before even the core is allocated.
  EXPECT_EQ(CountingAllocator::calls, 0);
  EXPECT_EQ(handle.core, nullptr);
  EXPECT_FALSE(handle.ready);
}

// With failAt 3, allocations 1 and 2 succeed and 3 fails; block 2 must then be given back, which
// leaves the core as the one live block.
TEST_F(EngineLifecycle, EveryFailedAllocationReturnsOutOfMemoryAndLeaksNothing) {
  // Allocation 1 is the core, 2 to 5 the state and its three blocks.
  for (int failAt = 1; failAt <= 5; ++failAt) {
    SCOPED_TRACE(failAt);
    CountingAllocator::calls = 0;
    CountingAllocator::failAt = failAt;
    {
      EncoderHandle handle;
      EXPECT_EQ(handle.Open(), EngineOutOfMemory);
      EXPECT_FALSE(handle.ready);
      uint8_t burst[2048];
      int16_t pcm[3072] = {};
      EXPECT_EQ(handle.EncodeBurst(pcm, 0, burst), EngineNotReady);
      // When allocation 1 fails there is no core to look into.
      if (failAt > 1) {
        ASSERT_NE(handle.core, nullptr);
        EXPECT_EQ(handle.core->state, nullptr);
        EXPECT_EQ(CountingAllocator::live.size(), 1u) << "only the core may remain";
      }
    }
    // The inner scope has ended, so the handle's destructor has already released the core.
    EXPECT_TRUE(CountingAllocator::live.empty());
  }
}

TEST_F(EngineLifecycle, HandleWithoutOpenIsNotReady) {
  EncoderHandle handle;
  uint8_t burst[2048];
  int16_t pcm[3072] = {};
  EXPECT_EQ(handle.EncodeBurst(pcm, 0, burst), EngineNotReady);
  EXPECT_EQ(handle.Reset(), EngineNotReady);
  // A core built directly, without a handle's Open, has no state for InitState to work on.
  EncoderCore core;
  EXPECT_EQ(core.InitState(), EngineNotReady);
}

TEST_F(EngineLifecycle, ResetAfterOpenChangesNothingInTheState) {
  EncoderHandle handle;
  ASSERT_EQ(handle.Open(), EngineOk);
  EncoderState* s = handle.core->state;
  // Mark histories, as a running stream would have them.
  s->codingState->analysisHistory[2][100] = 12.5f;
  s->codingState->reconstruction[1][3][2] = -7.0f;
  s->frameBuffer[200] = 0xDEADBEEF;
  // These are raw copies of the whole structs, pointers included, so the comparison below would
  // also notice a swapped block.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(s + 1));
  std::vector<uint8_t> codingBefore(reinterpret_cast<uint8_t*>(s->codingState),
                                    reinterpret_cast<uint8_t*>(s->codingState + 1));
  EXPECT_EQ(handle.Reset(), EngineOk);
  EXPECT_TRUE(handle.ready);
  EXPECT_EQ(handle.core->state, s);
  EXPECT_EQ(0, std::memcmp(before.data(), s, sizeof *s));
  EXPECT_EQ(0, std::memcmp(codingBefore.data(), s->codingState, sizeof *s->codingState));
}

// Marks two histories and a body word, then expects all three cleared by the second Open while the
// core pointer stays the same.
TEST_F(EngineLifecycle, SecondOpenStartsAFreshStream) {
  EncoderHandle handle;
  ASSERT_EQ(handle.Open(), EngineOk);
  EncoderCore* core = handle.core;
  core->state->codingState->analysisHistory[0][511] = 3.0f;
  core->state->codingState->lfeFilterState[5] = 1.0;
  core->state->frameBuffer[300] = 1;
  ASSERT_EQ(handle.Open(), EngineOk);
  EXPECT_EQ(handle.core, core) << "the core is kept, the state replaced";
  const EncoderState* s = handle.core->state;
  EXPECT_EQ(s->codingState->analysisHistory[0][511], 0.0f);
  EXPECT_EQ(s->codingState->lfeFilterState[5], 0.0);
  EXPECT_EQ(s->frameBuffer[300], 0u);
  EXPECT_EQ(s->frameBuffer[0], 0x7FFE8001u);
  // 1 + 4 = 5, so the four blocks of the first state must have been released.
  EXPECT_EQ(CountingAllocator::live.size(), 5u) << "core plus one state of four blocks";
}

// The first call sets up the new state even without force. The second must leave the marks alone,
// and the forced one must clear them.
TEST_F(EngineLifecycle, InitEngineRunsOnceUnlessForced) {
  EncoderState* s = AllocateState();
  ASSERT_NE(s, nullptr);
  InitEngine(s, 5, 1, 24, false);
  s->codingState->analysisHistory[4][0] = 9.0f;
  s->outputLength = 2048;
  InitEngine(s, 5, 1, 24, false);
  EXPECT_EQ(s->codingState->analysisHistory[4][0], 9.0f);
  EXPECT_EQ(s->outputLength, 2048);
  InitEngine(s, 5, 1, 24, true);
  EXPECT_EQ(s->codingState->analysisHistory[4][0], 0.0f);
  EXPECT_EQ(s->outputLength, 0);
  // A null state must be tolerated here, as it must be by FreeState below.
  InitEngine(nullptr, 5, 1, 24, true);
  FreeState(s);
  FreeState(nullptr);
  EXPECT_TRUE(CountingAllocator::live.empty());
}

}  // namespace
