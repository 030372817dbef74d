// The allocator behind every engine block (the state's four and the core). Production
// code only allocates and releases through it; SetBlockAllocator is the tests' hook.
#pragma once
#include <cstddef>

namespace zrdts {

struct BlockAllocator {
  void* (*allocate)(size_t bytes);  // a zero-filled block, or null
  void (*release)(void* block);
};

// Installs `allocator` for every later allocation and release (tests install one that fails
// on demand); null restores the default (calloc and free). Blocks must be released through
// the allocator that gave them.
void SetBlockAllocator(const BlockAllocator* allocator);

// A zero-filled block of `bytes` from the installed allocator, or null.
void* AllocateBlock(size_t bytes);

// Gives `block` back to the installed allocator; null is ignored.
void ReleaseBlock(void* block);

}  // namespace zrdts
