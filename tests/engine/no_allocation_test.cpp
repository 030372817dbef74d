// Encoding allocates nothing per frame. This program counts the heap calls made while
// `counting` is set (support/heap_calls.h); engine blocks are counted through the engine's
// own allocator hook as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/block_allocator.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "support/heap_calls.h"

using zrtest::heapCalls;

using namespace zrdts;

namespace {
std::atomic<long> blockCalls{0};
std::atomic<bool>& counting = zrtest::countingHeap;

void* CountingAllocate(size_t bytes) {
  if (counting.load()) blockCalls.fetch_add(1);
  return std::calloc(1, bytes);
}
void CountingRelease(void* block) { std::free(block); }
const BlockAllocator kCountingAllocator = {CountingAllocate, CountingRelease};

TEST(AllocationTest, EncodingAllocatesNothingPerFrame) {
  SetBlockAllocator(&kCountingAllocator);
  {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);

    // Everything the loop needs is prepared before counting starts.
    std::vector<float> input(512 * 6);
    std::vector<uint8_t> burst(kBurstBytes);
    std::vector<int> results(60, -1);

    counting = true;
    for (int f = 0; f < 60; ++f) {
      for (int n = 0; n < 512; ++n)
        for (int c = 0; c < 6; ++c) {
          const double t = (f * 512 + n) / 48000.0;
          input[n * 6 + c] = static_cast<float>(0.3 * std::sin(2.0 * 3.14159265 * (100.0 + 900.0 * c) * t) +
                                                ((n * 7919 + c * 104729 + f) % 1000) * 1e-5);
        }
      results[f] = handle.EncodeBurst(input.data(), SampleFormatFloat32, burst.data());
    }
    counting = false;

    for (int r : results) EXPECT_EQ(r, EngineOk);
    EXPECT_EQ(heapCalls.load(), 0) << "heap allocations while encoding";
    EXPECT_EQ(blockCalls.load(), 0) << "engine blocks allocated while encoding";

    // The counters do see allocations: Open allocates through both.
    counting = true;
    EncoderHandle other;
    EXPECT_EQ(other.Open(), EngineOk);
    counting = false;
    EXPECT_GT(blockCalls.load(), 0);
  }
  SetBlockAllocator(nullptr);
}

std::vector<int>* volatile sink = nullptr;

TEST(AllocationTest, HeapCounterSeesOrdinaryAllocations) {
  heapCalls = 0;
  counting = true;
  sink = new std::vector<int>(100);
  counting = false;
  delete sink;
  EXPECT_GE(heapCalls.load(), 2);
#if ZR_COUNT_MALLOC
  heapCalls = 0;
  counting = true;
  void* volatile block = std::malloc(64);
  counting = false;
  std::free(block);
  EXPECT_EQ(heapCalls.load(), 1) << "malloc is counted too";
#endif
}

}  // namespace
