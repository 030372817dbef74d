/*
 * Manages the engine's memory, from the replaceable allocator up to the initialised state.
 * AllocateState and FreeState go through AllocateBlock and ReleaseBlock, which read one
 * process-wide allocator pointer. Both ends rely on zero-filled blocks: a member that was never
 * allocated is null and is skipped on release, and a zero initialized lets InitEngine run on a new
 * state.
 */
#include "engine/encoder_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "engine/block_allocator.h"
#include "format/stream_params.h"

namespace zrdts {

namespace {

void* DefaultAllocate(size_t bytes) { return std::calloc(1, bytes); }
void DefaultRelease(void* block) { std::free(block); }

constexpr BlockAllocator kDefaultAllocator = {DefaultAllocate, DefaultRelease};
std::atomic<const BlockAllocator*> g_allocator{&kDefaultAllocator};

}  // namespace

void SetBlockAllocator(const BlockAllocator* allocator) {
  // Only the pointer is kept, so the allocator passed in must outlive its use here.
  g_allocator.store(allocator ? allocator : &kDefaultAllocator);
}

void* AllocateBlock(size_t bytes) { return g_allocator.load()->allocate(bytes); }

void ReleaseBlock(void* block) {
  if (block) g_allocator.load()->release(block);
}

EncoderState* AllocateState() {
  auto* state = static_cast<EncoderState*>(AllocateBlock(sizeof(EncoderState)));
  if (!state) return nullptr;
  state->params = static_cast<StreamParams*>(AllocateBlock(sizeof(StreamParams)));
  state->codingState = static_cast<CodingState*>(AllocateBlock(sizeof(CodingState)));
  state->output = static_cast<uint8_t*>(AllocateBlock(kOutputBytes));
  // Checked together after all three attempts: those that failed are null, which ReleaseBlock
  // skips.
  if (!state->params || !state->codingState || !state->output) {
    FreeState(state);
    return nullptr;
  }
  return state;
}

void FreeState(EncoderState* state) {
  if (!state) return;
  ReleaseBlock(state->output);
  ReleaseBlock(state->params);
  ReleaseBlock(state->codingState);
  // Last, because the three pointers above are read from this block.
  ReleaseBlock(state);
}

void InitEngine(EncoderState* state, int32_t channelSelector, int32_t lfeEnabled,
                int32_t pcmBits, bool force) {
  if (!state) return;
  if (!force && state->initialized) return;

  state->channelSelector = channelSelector;
  state->lfeEnabled = lfeEnabled;
  state->pcmBits = pcmBits;
  state->outputLength = 0;
  std::memset(state->frameBuffer, 0, sizeof(state->frameBuffer));

  // Only what a frame reads before writing: the histories. Every decision field and the
  // code strings are rewritten by each frame before they are read.
  CodingState& coding = *state->codingState;
  std::memset(coding.analysisHistory, 0, sizeof(coding.analysisHistory));
  std::memset(coding.reconstruction, 0, sizeof(coding.reconstruction));
  std::memset(coding.lfeFilterState, 0, sizeof(coding.lfeFilterState));

  // The parameters come before the header, which is written from them.
  SetStreamParams(*state->params, channelSelector, lfeEnabled, pcmBits);
  BitCursor cursor{32, 0};
  state->headerBits = WriteFrameHeader(state->frameBuffer, cursor, *state->params);
  state->bodyStart = cursor;
  // With 16 free bits, (1 << 16) - 1 is 0xFFFF and the mask is 0xFFFF0000. freeBits must be below
  // 32 here, since shifting a 32-bit value by 32 is undefined.
  state->headerMask = ~((uint32_t{1} << state->bodyStart.freeBits) - 1u);
  // The coder's once-per-process tables now, not in the first frame.
  PrepareFrameCoder();
  state->initialized = 1;
}

}  // namespace zrdts
