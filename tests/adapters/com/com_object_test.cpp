// The COM classes linked in statically, for what a host cannot see through the exports: the
// engine blocks and the frame store that an object gives back, the allocation failures of
// Initialize, and the module's object count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "com/class_factory.h"
#include "com/module_exports.h"
#include "encoder_object/encoder_object.h"
#include "encoder_object/izrdtsienc.h"
#include "engine/block_allocator.h"
#include "engine/encoder_state.h"

using zrdts::BlockAllocator;
using zrdts::SetBlockAllocator;

// ---- Frame stores: array allocations of exactly 24576 bytes, counted and failed on demand.
namespace {
// 512 sample frames of six 8-byte samples. Stores are recognised by this size alone, so another
// new[] of exactly 24576 bytes would be counted and failed as one.
constexpr size_t kStoreBytes = 24576;
std::atomic<int> liveStores{0};
std::atomic<bool> failStores{false};
constexpr int kTracked = 32;
// Addresses of the live stores, null for a free slot. A release is matched by address because
// delete[] need not be told the size. With all 32 slots taken, a further store is handed out but
// not counted.
std::atomic<void*> storeBlocks[kTracked];

// A request for 0 bytes becomes 1, since new[] has to return a non-null pointer even for an empty
// array and malloc(0) may not.
void* AllocateArray(size_t bytes) {
  if (bytes == kStoreBytes && failStores.load()) return nullptr;
  void* block = std::malloc(bytes ? bytes : 1);
  if (block && bytes == kStoreBytes) {
    for (auto& slot : storeBlocks) {
      // A failed exchange overwrites expected with the slot's content, so it has to be null again
      // for each slot.
      void* expected = nullptr;
      if (slot.compare_exchange_strong(expected, block)) {
        ++liveStores;
        break;
      }
    }
  }
  return block;
}

void ReleaseArray(void* block) {
  if (!block) return;
  // The slot is cleared before the block is freed; afterwards malloc may give the same address to
  // another thread, which must not find it still listed. A block in no slot is simply freed.
  for (auto& slot : storeBlocks) {
    void* expected = block;
    if (slot.compare_exchange_strong(expected, nullptr)) {
      --liveStores;
      break;
    }
  }
  std::free(block);
}
}  // namespace

// These replace the array operators of the whole program and have to stay a complete set, since
// the memory comes from malloc. The throwing form turns null into bad_alloc, so failStores reaches
// both kinds of new[].
void* operator new[](size_t bytes) {
  void* block = AllocateArray(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return AllocateArray(bytes); }
void operator delete[](void* block) noexcept { ReleaseArray(block); }
void operator delete[](void* block, size_t) noexcept { ReleaseArray(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ReleaseArray(block); }

namespace {

// ---- Engine blocks: counted, and the n-th allocation from now on made to fail.
std::atomic<int> liveBlocks{0};
// How many allocations still succeed: with 2, two succeed and the third returns null. It then
// stays at 0, so later ones fail as well until a test sets it again.
std::atomic<int> blocksUntilFailure{-1};  // -1: never fail

void* CountingAllocate(size_t bytes) {
  const int left = blocksUntilFailure.load();
  if (left == 0) return nullptr;
  // The load and this store are separate steps, so the countdown is exact only while one thread
  // allocates at a time.
  if (left > 0) blocksUntilFailure = left - 1;
  void* block = std::calloc(1, bytes);
  if (block) ++liveBlocks;
  return block;
}

void CountingRelease(void* block) {
  if (!block) return;
  --liveBlocks;
  std::free(block);
}

const BlockAllocator kCountingAllocator = {&CountingAllocate, &CountingRelease};

class ComObjectTest : public ::testing::Test {
 protected:
  // The allocator is installed before a test creates an object, so that blocks are taken and given
  // back through the same pair of functions.
  void SetUp() override {
    SetBlockAllocator(&kCountingAllocator);
    blocksUntilFailure = -1;
    failStores = false;
  }
  // The counts must be back at zero here, so each test has to release its objects itself. An
  // ASSERT that returns early can therefore cause further failures in this place.
  void TearDown() override {
    SetBlockAllocator(nullptr);
    blocksUntilFailure = -1;
    failStores = false;
    EXPECT_EQ(liveBlocks.load(), 0);
    EXPECT_EQ(liveStores.load(), 0);
    EXPECT_EQ(objectCount.load(), 0);
  }

  // Uses EXPECT, as ASSERT cannot be used in a function that returns a value. The factory is
  // released before returning, and the caller owns the encoder's one reference.
  static IZRDTSIEnc* NewEncoder() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    if (!factory) return nullptr;
    IZRDTSIEnc* encoder = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder)),
              S_OK);
    factory->Release();
    return encoder;
  }

  // Sends format 0, where a frame is 6144 bytes, so 100 bytes stay gathered in the object and no
  // burst is made.
  static HRESULT Gather(IZRDTSIEnc* encoder, uint32_t bytes) {
    std::vector<uint8_t> input(bytes, 1);
    std::vector<uint8_t> burst(2048);
    uint32_t burstBytes = 0, remaining = 0;
    return encoder->Encode(input.data(), bytes, 0, 0, burst.data(), &burstBytes, &remaining);
  }

  // Asks through Reset, which is refused until Initialize has succeeded. On an initialised object
  // this is a real Reset, not a mere query.
  static bool IsInitialised(IZRDTSIEnc* encoder) { return encoder->Reset() != E_ACCESSDENIED; }
};

TEST(EngineResultMapping, EveryCodeHasItsHResult) {
  const struct {
    EngineResult engine;
    HRESULT expected;
  } table[] = {
      {EngineOk, S_OK},
      {EngineFailed, E_FAIL},
      {EngineOutOfMemory, E_OUTOFMEMORY},
      {EngineInvalidArgument, E_INVALIDARG},
      {EngineNotReady, E_UNEXPECTED},
      {EngineUnsupported, CO_E_NOT_SUPPORTED},
      {6, E_UNEXPECTED},
      {-1, E_UNEXPECTED},
  };
  for (const auto& row : table) {
    EXPECT_EQ(HResultFromEngine(row.engine), row.expected) << "engine result " << row.engine;
  }
}

TEST_F(ComObjectTest, ObjectCountFollowsObjectsNotFactories) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(objectCount.load(), 0);
  IZRDTSIEnc* first = nullptr;
  IZRDTSIEnc* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(objectCount.load(), 2);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(objectCount.load(), 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ComObjectTest, FinalReleaseOfAnInitialisedObjectGivesBackEngineAndStore) {
  IZRDTSIEnc* encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  uint32_t burstBytes = 0;
  ASSERT_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  EXPECT_GT(liveBlocks.load(), 0);
  EXPECT_EQ(liveStores.load(), 1);
  ASSERT_EQ(Gather(encoder, 100), S_OK);
  EXPECT_EQ(encoder->Release(), 0u);  // no Uninitialize
  EXPECT_EQ(liveBlocks.load(), 0);
  EXPECT_EQ(liveStores.load(), 0);
}

TEST_F(ComObjectTest, UninitializeAndReinitializeKeepOneEngine) {
  IZRDTSIEnc* encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  uint32_t burstBytes = 0;
  ASSERT_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  const int blocksOfOneEngine = liveBlocks.load();
  ASSERT_EQ(encoder->InitializeEx(nullptr, &burstBytes), S_OK);
  // The same count as after the first call means that the old engine was given back and not kept
  // beside the new one.
  EXPECT_EQ(liveBlocks.load(), blocksOfOneEngine);
  EXPECT_EQ(liveStores.load(), 1);
  EXPECT_EQ(encoder->Uninitialize(), S_OK);
  EXPECT_EQ(liveBlocks.load(), 0);
  EXPECT_EQ(liveStores.load(), 0);
  EXPECT_EQ(encoder->Release(), 0u);
}

// Every engine allocation of Initialize, in turn, fails; then the frame store.
TEST_F(ComObjectTest, FailedAllocationLeavesTheObjectNotInitialisedAndHoldsNothing) {
  IZRDTSIEnc* encoder = NewEncoder();
  ASSERT_NE(encoder, nullptr);
  uint32_t burstBytes = 0;
  ASSERT_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  const int blocksOfOneEngine = liveBlocks.load();
  ASSERT_EQ(encoder->Uninitialize(), S_OK);

  // The bound is inclusive: with 3 blocks in an engine, passes 0, 1 and 2 fail one block each and
  // pass 3 fails the frame store.
  for (int failing = 0; failing <= blocksOfOneEngine; ++failing) {
    SCOPED_TRACE(failing);
    // Start initialised, with gathered input, so that the failure has something to discard.
    blocksUntilFailure = -1;
    failStores = false;
    // From the second pass on this follows a failed Initialize, so it also shows that the object
    // can be initialised again.
    ASSERT_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
    ASSERT_EQ(Gather(encoder, 100), S_OK);
    if (failing < blocksOfOneEngine) {
      blocksUntilFailure = failing;
    } else {
      failStores = true;
    }
    burstBytes = 0xA5A5A5A5u;
    EXPECT_EQ(encoder->Initialize(nullptr, &burstBytes), E_OUTOFMEMORY);
    EXPECT_EQ(burstBytes, 0xA5A5A5A5u);
    EXPECT_FALSE(IsInitialised(encoder));
    EXPECT_EQ(Gather(encoder, 100), E_ACCESSDENIED);
    EXPECT_EQ(liveBlocks.load(), 0);
    EXPECT_EQ(liveStores.load(), 0);
  }
  EXPECT_EQ(encoder->Release(), 0u);
}

TEST_F(ComObjectTest, AggregatedInnerKeepsItsOwnCount) {
  // Lives on the stack, so Release only counts down and deletes nothing.
  struct Outer : IUnknown {
    HRESULT ZR_COMCALL QueryInterface(REFIID, void** ppv) override {
      *ppv = this;
      ++count;
      return S_OK;
    }
    ULONG ZR_COMCALL AddRef() override { return ++count; }
    ULONG ZR_COMCALL Release() override { return --count; }
    ULONG count = 1;
  } outer;
  CZRUnknown* inner = nullptr;
  ASSERT_EQ(CZRDTSIEnc::Create(&outer, &inner), S_OK);
  EXPECT_EQ(inner->ControllingUnknown(), &outer);
  EXPECT_EQ(objectCount.load(), 1);
  IZRDTSIEnc* encoder = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder)),
            S_OK);
  // The encoder interface counts on the outer object (1 to 2) and the inner count stays at 1. The
  // encoder is released before the inner object's last reference goes.
  EXPECT_EQ(outer.count, 2u);
  EXPECT_EQ(inner->NonDelegatingAddRef(), 2u);  // from 1: the interface went to the outer
  EXPECT_EQ(inner->NonDelegatingRelease(), 1u);
  encoder->Release();
  EXPECT_EQ(outer.count, 1u);
  EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
}

TEST_F(ComObjectTest, StandAloneObjectControlsItself) {
  CZRUnknown* object = nullptr;
  ASSERT_EQ(CZRDTSIEnc::Create(nullptr, &object), S_OK);
  EXPECT_EQ(object->ControllingUnknown(), object->NondelegatingUnknown());
  EXPECT_EQ(CZRDTSIEnc::Create(nullptr, nullptr), E_POINTER);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  EXPECT_EQ(unknown, object->NondelegatingUnknown());
  // Without an outer object both kinds of reference share one count: 1 from Create, 2 after the
  // query, 1 after this release.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
}

}  // namespace
