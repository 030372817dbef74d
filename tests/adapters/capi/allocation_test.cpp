// Encoding through the C API allocates nothing per frame: after zrdtsenc_create every
// encode, flush and drain runs without a heap call, including those inside the library.
#include <gtest/gtest.h>

#include "capi/capi_support.h"
#include "support/heap_calls.h"

using namespace capitest;

namespace {

int Count(void* user, const uint8_t*) {
  ++*static_cast<int*>(user);
  return 0;
}

TEST(CApiAllocation, EncodingAllocatesNothingPerFrame) {
  const Bytes input = MakeInput(ZRDTSENC_FORMAT_F32, 40 * 512 + 100);
  zrdtsenc* encoder = nullptr;
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_F32, &encoder), ZRDTSENC_OK);
  int bursts = 0;
  int results[4] = {-9, -9, -9, -9};
  zrtest::heapCalls = 0;
  zrtest::countingHeap = true;
  results[0] = zrdtsenc_encode(encoder, input.data(), 1000, Count, &bursts, nullptr);
  results[1] = zrdtsenc_encode(encoder, input.data() + 1000, input.size() - 1000, Count, &bursts, nullptr);
  results[2] = zrdtsenc_drain(encoder, Count, &bursts);
  results[3] = zrdtsenc_reset(encoder);
  zrtest::countingHeap = false;
  for (int r : results) EXPECT_EQ(r, ZRDTSENC_OK);
  EXPECT_EQ(bursts, 42);
  EXPECT_EQ(zrtest::heapCalls.load(), 0);

  // The counter does see the library's allocations: creation makes the engine.
  zrdtsenc* other = nullptr;
  zrtest::countingHeap = true;
  EXPECT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_S16, &other), ZRDTSENC_OK);
  zrtest::countingHeap = false;
  EXPECT_GT(zrtest::heapCalls.load(), 0);
  zrdtsenc_destroy(other);
  zrdtsenc_destroy(encoder);
}

}  // namespace
