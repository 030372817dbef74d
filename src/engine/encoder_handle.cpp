/*
 * Passes calls from handle to core to state and decides when encoding is allowed. Open creates the
 * core once, then gives it a new state and initialises that; ready is lowered before this work and
 * raised only after it succeeds, so a failure there leaves EncodeBurst returning EngineNotReady.
 * Destroying the handle destroys the core, whose destructor frees the state.
 */
#include "engine/encoder_handle.h"

#include <new>

#include "engine/block_allocator.h"
#include "platform/cpu_features.h"
#include "platform/flush_to_zero.h"

namespace zrdts {

EncoderCore::~EncoderCore() { FreeState(state); }

EngineResult EncoderCore::CreateState() {
  // The old state goes first, so a failed allocation leaves none and InitState then returns
  // EngineNotReady.
  if (state) {
    FreeState(state);
    state = nullptr;
  }
  state = AllocateState();
  return state ? EngineOk : EngineOutOfMemory;
}

EngineResult EncoderCore::InitState() {
  if (!state) return EngineNotReady;
  InitEngine(state, 5, 1, 24, false);
  return EngineOk;
}

namespace {

// The core comes from the same allocator as the state blocks, so that tests can make either
// allocation fail.
EncoderCore* CreateCore() {
  void* block = AllocateBlock(sizeof(EncoderCore));
  return block ? new (block) EncoderCore() : nullptr;
}

void DestroyCore(EncoderCore* core) {
  if (!core) return;
  // Placement new built the core, so its destructor is called by hand, before the release because
  // it reads state from the block.
  core->~EncoderCore();
  ReleaseBlock(core);
}

}  // namespace

EncoderHandle::~EncoderHandle() { DestroyCore(core); }

EngineResult EncoderHandle::Open() {
  if (!ProcessorHasSse2()) return EngineUnsupported;
  if (!core) {
    core = CreateCore();
    if (!core) return EngineOutOfMemory;
  }
  ready = false;
  const EngineResult created = core->CreateState();
  if (created != EngineOk) return created;
  const EngineResult initialised = core->InitState();
  if (initialised == EngineOk) ready = true;
  return initialised;
}

EngineResult EncoderHandle::Reset() {
  ready = false;
  if (!core) return EngineNotReady;
  const EngineResult result = core->InitState();
  if (result == EngineOk) ready = true;
  return result;
}

EngineResult EncoderHandle::EncodeBurst(const void* input, uint32_t format, uint8_t* burst) {
  if (!core || !ready) return EngineNotReady;
  FlushToZeroScope flushDenormals;
  return core->EncodeBurst(input, format, burst);
}

}  // namespace zrdts
