// Host-side checks of the encoder module: everything goes through the exports and the
// interface slots, as a COM host would use the module. No test framework, so that the same
// file cross-builds for Windows and runs under wine against the DLL.
#include "com/host_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "encoder_object/izrdtsienc.h"
#include "platform/com_types.h"
#include "support/loaded_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// ---- Loading the module -------------------------------------------------------------------

#if defined(_WIN32) && defined(__i386__)
#define ZR_THISCALL __attribute__((thiscall))
#else
#define ZR_THISCALL
#endif

using GetClassObjectFunction = HRESULT(ZR_COMCALL*)(REFCLSID, REFIID, void**);
using SimpleExportFunction = HRESULT(ZR_COMCALL*)();
using SetSse2MissingFunction = void (*)(int32_t);
// CZRGlobalMemObj& CZRGlobalMemObj::operator=(const CZRGlobalMemObj&), called on raw storage.
using AssignFunction = void*(ZR_THISCALL*)(void* self, const void* other);
// The operator has C++ linkage, so it is looked up by its mangled name and not by a plain one.
constexpr const char kAssignName[] = "_ZN15CZRGlobalMemObjaSERKS_";

// CheckExports reports a null in the first five fields as a failure. A null setSse2Missing only
// makes CheckMissingSse2 skip its work.
struct Exports {
  GetClassObjectFunction getClassObject = nullptr;
  SimpleExportFunction canUnloadNow = nullptr;
  SimpleExportFunction registerServer = nullptr;
  SimpleExportFunction unregisterServer = nullptr;
  AssignFunction assign = nullptr;
  SetSse2MissingFunction setSse2Missing = nullptr;  // test modules only
};

// ---- Checking -----------------------------------------------------------------------------

struct Tally {
  int passed = 0;
  int failed = 0;
  // Points at a string literal that each check function sets on entry; it labels the failures
  // printed from then on.
  const char* group = "";
};
// Set by RunHostChecks to its local tally, and must be set before the first CHECK. The counts are
// plain ints: checks may run on another thread only while the calling thread waits for it, as
// OnFreshThread arranges.
Tally* tally = nullptr;

// Prints failures only and returns in either case, so a failed check does not end its function.
// Callers have to test a pointer themselves before they use it.
void Record(bool ok, const char* text, int line, unsigned long long actual,
            unsigned long long expected, bool showValues) {
  if (ok) {
    ++tally->passed;
    return;
  }
  ++tally->failed;
  if (showValues) {
    std::printf("FAILED [%s] line %d: %s (got 0x%llX, expected 0x%llX)\n", tally->group, line,
                text, actual, expected);
  } else {
    std::printf("FAILED [%s] line %d: %s\n", tally->group, line, text);
  }
}

#define CHECK(condition) Record((condition), #condition, __LINE__, 0, 0, false)
// Both sides are cut to 32 bits before they are widened, so a negative HRESULT is not
// sign-extended and compares equal to its unsigned form. Pointers and values beyond 32 bits need
// CHECK instead. The do/while makes the macro one statement, usable after an if without braces.
#define CHECK_EQ(actual, expected)                                                      \
  do {                                                                                  \
    const unsigned long long actualValue = static_cast<uint32_t>(actual);               \
    const unsigned long long expectedValue = static_cast<uint32_t>(expected);           \
    Record(actualValue == expectedValue, #actual " == " #expected, __LINE__, actualValue, \
           expectedValue, true);                                                        \
  } while (0)

// ---- Fixtures -----------------------------------------------------------------------------

// {0C1F7E52-9D36-4A8B-8E1D-5B2A47C3F690}: an interface nobody implements.
constexpr IID kUnknownIid = {0x0C1F7E52, 0x9D36, 0x4A8B,
                             {0x8E, 0x1D, 0x5B, 0x2A, 0x47, 0xC3, 0xF6, 0x90}};
// A class identifier the module does not serve (the encoder's with one bit changed).
constexpr CLSID kOtherClsid = {0xC2D84E61, 0x7A35, 0x4F09,
                               {0xB6, 0xE2, 0x90, 0x3F, 0x1D, 0x5A, 0x27, 0xBD}};

// A non-null pointer that is compared but not followed. It tells an output that was left alone
// from one that was set to null.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5EB7));
// The same idea for 32-bit outputs: a value that no expected byte count equals.
constexpr uint32_t kUnwritten = 0xA5A5A5A5u;
constexpr uint32_t kBurst = 2048;
// Bytes in a whole frame, indexed by format: 512 sample frames of six channels at 2, 4 or 8 bytes
// a sample, so 512 * 6 * 2 = 6144 for format 0.
constexpr uint32_t kFrameBytes[3] = {6144, 12288, 24576};

// The caller owns the one reference returned and has to release it, or later checks of the
// object's count lose their meaning.
IClassFactory* GetFactory(const Exports& exports) {
  void* factory = nullptr;
  if (exports.getClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, &factory) != S_OK) return nullptr;
  return static_cast<IClassFactory*>(factory);
}

// A new, initialised encoder held by one reference, or null.
IZRDTSIEnc* NewEncoder(const Exports& exports, bool initialise = true) {
  IClassFactory* factory = GetFactory(exports);
  if (!factory) return nullptr;
  void* object = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_IZRDTSIEnc, &object);
  // Released before the result is looked at, so that no path leaks the factory; the encoder does
  // not need it any more.
  factory->Release();
  if (created != S_OK || !object) return nullptr;
  IZRDTSIEnc* encoder = static_cast<IZRDTSIEnc*>(object);
  uint32_t burstBytes = 0;
  // A failed Initialize gives up the only reference, so a null result leaves no object behind to
  // upset the later unload checks.
  if (initialise && encoder->Initialize(nullptr, &burstBytes) != S_OK) {
    encoder->Release();
    return nullptr;
  }
  return encoder;
}

// Deterministic input: int16 samples of moderate level, or floats within +-0.6.
std::vector<uint8_t> MakeInput(uint32_t format, uint32_t frames, uint32_t seed) {
  const uint32_t sampleBytes = format == 0 ? 2 : (format == 1 ? 4 : 8);
  // Here frames counts 512-sample frames, not single sample frames: one frame is 3072 samples, or
  // 6144 bytes in format 0.
  const uint32_t samples = frames * 512 * 6;
  std::vector<uint8_t> bytes(static_cast<size_t>(samples) * sampleBytes);
  // Unsigned arithmetic wraps by definition, so every host gets the same input. The multiplier is
  // odd, so different seeds start from different states.
  uint32_t state = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits give 0 up to just below 1, which is moved to -0.6 up to just below 0.6.
    // Times 20000, the int16 samples stay within +-12000 and the cast cannot overflow.
    const double value = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 1.2;
    uint8_t* out = bytes.data() + static_cast<size_t>(i) * sampleBytes;
    if (format == 0) {
      const int16_t sample = static_cast<int16_t>(value * 20000.0);
      std::memcpy(out, &sample, sizeof(sample));
    } else if (format == 1) {
      const float sample = static_cast<float>(value);
      std::memcpy(out, &sample, sizeof(sample));
    } else {
      std::memcpy(out, &value, sizeof(value));
    }
  }
  return bytes;
}

// The outputs start with fill patterns, so that a call which must not write them can be checked
// for it. Reusing one object for a second call keeps what the first call left there.
struct EncodeCall {
  HRESULT result = S_OK;
  uint32_t burstBytes = kUnwritten;
  uint32_t remaining = kUnwritten;
  std::vector<uint8_t> burst = std::vector<uint8_t>(kBurst, 0xEE);
};

// Passes valid output pointers and reduces end to 1 or 0. Checks that need null outputs or other
// endOfStream values call the interface directly.
EncodeCall Encode(IZRDTSIEnc* encoder, const uint8_t* input, uint32_t byteCount, bool end,
                  uint32_t format) {
  EncodeCall call;
  call.result = encoder->Encode(input, byteCount, end ? 1 : 0, format, call.burst.data(),
                                &call.burstBytes, &call.remaining);
  return call;
}

// The bursts of whole frames fed one call per frame to a fresh encoder.
// (on a thread of its own, see OnFreshThread).
std::vector<std::vector<uint8_t>> WholeFrameBursts(const Exports& exports,
                                                   const std::vector<uint8_t>& input,
                                                   uint32_t format);

bool HasBurstPreamble(const std::vector<uint8_t>& burst) {
  // IEC 61937 Pa = F872, Pb = 4E1F, data type 11 (DTS type I), stored low byte first.
  return burst[0] == 0x72 && burst[1] == 0xF8 && burst[2] == 0x1F && burst[3] == 0x4E &&
         (burst[4] & 0x1F) == 11;
}

// The encoder draws the high-frequency VQ indexes from a generator that belongs to the
// calling thread and starts afresh on every thread, so two encoders give identical bursts
// for identical input only when each runs its whole sequence on a thread of its own.
void OnFreshThread(const std::function<void()>& sequence) {
  // Joined before returning, so a sequence may capture locals by reference and record checks. Only
  // the calls made inside the sequence use the new thread's generator.
  std::thread thread(sequence);
  thread.join();
}

std::vector<std::vector<uint8_t>> WholeFrameBursts(const Exports& exports,
                                                   const std::vector<uint8_t>& input,
                                                   uint32_t format) {
  // A missing encoder or the first unexpected result ends the run early, and the list is then
  // short. Callers therefore compare its size with the expected count before they index it. Input
  // after the last whole frame is not fed.
  std::vector<std::vector<uint8_t>> bursts;
  OnFreshThread([&] {
    IZRDTSIEnc* encoder = NewEncoder(exports);
    if (!encoder) return;
    const uint32_t frame = kFrameBytes[format];
    for (size_t offset = 0; offset + frame <= input.size(); offset += frame) {
      EncodeCall call = Encode(encoder, input.data() + offset, frame, false, format);
      if (call.result != S_OK || call.burstBytes != kBurst || call.remaining != 0) break;
      bursts.push_back(call.burst);
    }
    encoder->Uninitialize();
    encoder->Release();
  });
  return bursts;
}

// A test aggregator: keeps its own count, answers IUnknown itself and hands the encoder's
// interface out through the inner object it aggregates.
class TestOuter : public IUnknown {
 public:
  HRESULT ZR_COMCALL QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown has to be answered here and not by the inner object, so that the aggregate has a
    // single identity whichever interface is asked.
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // The inner object answers for the encoder interface, and the reference it hands out is
    // counted on this object, so no AddRef is needed here.
    if (inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG ZR_COMCALL AddRef() override { return ++count; }
  ULONG ZR_COMCALL Release() override { return --count; }  // lives on the stack

  ULONG count = 1;
  // Set by hand after CreateInstance, and it owns the reference that call returned. While it is
  // null, interfaces other than IUnknown are refused.
  IUnknown* inner = nullptr;  // the inner object's non-delegating unknown
};

// ---- The checks ---------------------------------------------------------------------------

void CheckExports(const Exports& exports) {
  tally->group = "exports";
  CHECK(exports.getClassObject != nullptr);
  CHECK(exports.canUnloadNow != nullptr);
  CHECK(exports.registerServer != nullptr);
  CHECK(exports.unregisterServer != nullptr);
  CHECK(exports.assign != nullptr);
  // Two plain 32-bit variables serve as the objects: the operator must return its target and leave
  // the source's value in it.
  if (exports.assign) {
    uint32_t target = 0;
    uint32_t source = 0x12345678u;
    CHECK(exports.assign(&target, &source) == &target);
    CHECK_EQ(target, 0x12345678u);
  }
}

void CheckClassObject(const Exports& exports) {
  tally->group = "class object";
  // No object or lock may exist at the start; otherwise the S_OK results expected below would fail
  // for reasons of their own.
  CHECK_EQ(exports.canUnloadNow(), S_OK);

  void* out = kSentinel;
  // A refusal by DllGetClassObject leaves the output as it was. This differs from QueryInterface
  // and CreateInstance, which set it to null for an unknown interface.
  CHECK_EQ(exports.getClassObject(CLSID_ZRDTSIEnc, IID_IZRDTSIEnc, &out), E_NOINTERFACE);
  CHECK(out == kSentinel);
  CHECK_EQ(exports.getClassObject(kOtherClsid, IID_IClassFactory, &out),
           CLASS_E_CLASSNOTAVAILABLE);
  CHECK(out == kSentinel);
  CHECK_EQ(exports.getClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, nullptr), E_POINTER);

  // Both identifiers give a pointer that can be used as IClassFactory, as the comparisons with
  // first below confirm.
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
    void* first = nullptr;
    void* second = nullptr;
    CHECK_EQ(exports.getClassObject(CLSID_ZRDTSIEnc, *iid, &first), S_OK);
    CHECK_EQ(exports.getClassObject(CLSID_ZRDTSIEnc, *iid, &second), S_OK);
    CHECK(first != nullptr && second != nullptr && first != second);  // no cached factory
    if (!first || !second) continue;
    IClassFactory* factory = static_cast<IClassFactory*>(first);
    CHECK_EQ(factory->AddRef(), 2);
    CHECK_EQ(factory->Release(), 1);
    // Holding a factory alone does not keep the module loaded.
    CHECK_EQ(exports.canUnloadNow(), S_OK);

    void* same = nullptr;
    // Each successful query adds a reference, 1 to 2 and then to 3, which is why the two releases
    // below return 2 and 1.
    CHECK_EQ(factory->QueryInterface(IID_IUnknown, &same), S_OK);
    CHECK(same == first);
    CHECK_EQ(factory->QueryInterface(IID_IClassFactory, &same), S_OK);
    CHECK(same == first);
    CHECK_EQ(factory->Release(), 2);
    CHECK_EQ(factory->Release(), 1);
    same = kSentinel;
    CHECK_EQ(factory->QueryInterface(kUnknownIid, &same), E_NOINTERFACE);
    CHECK(same == nullptr);
    CHECK_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Locks are counted: after two locks and one unlock the module must still stay loaded, and
    // only the second unlock frees it.
    CHECK_EQ(factory->LockServer(1), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_FALSE);
    CHECK_EQ(factory->LockServer(1), S_OK);
    CHECK_EQ(factory->LockServer(0), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_FALSE);
    CHECK_EQ(factory->LockServer(0), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_OK);
    // Surplus unlocks are not banked against later locks: one LockServer(TRUE) after them
    // still keeps the module loaded, and its LockServer(FALSE) releases it again.
    CHECK_EQ(factory->LockServer(0), S_OK);
    CHECK_EQ(factory->LockServer(0), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_OK);
    CHECK_EQ(factory->LockServer(1), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_FALSE);
    CHECK_EQ(factory->LockServer(0), S_OK);
    CHECK_EQ(exports.canUnloadNow(), S_OK);

    CHECK_EQ(factory->Release(), 0);
    CHECK_EQ(static_cast<IClassFactory*>(second)->Release(), 0);
  }
  CHECK_EQ(exports.canUnloadNow(), S_OK);
}

void CheckCreateInstance(const Exports& exports) {
  tally->group = "create instance";
  IClassFactory* factory = GetFactory(exports);
  CHECK(factory != nullptr);
  if (!factory) return;

  void* out = nullptr;
  CHECK_EQ(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, &out), S_OK);
  CHECK(out != nullptr);
  if (out) {
    IZRDTSIEnc* encoder = static_cast<IZRDTSIEnc*>(out);
    CHECK_EQ(exports.canUnloadNow(), S_FALSE);
    CHECK_EQ(encoder->AddRef(), 2);  // the caller holds the only reference
    CHECK_EQ(encoder->Release(), 1);

    void* unknown = nullptr;
    // The unknown is a different pointer but shares the encoder's count. This query makes it 2 and
    // the query back makes it 3; the releases then return 2, 1 and 0.
    CHECK_EQ(encoder->QueryInterface(IID_IUnknown, &unknown), S_OK);
    CHECK(unknown != nullptr && unknown != out);
    void* again = nullptr;
    if (unknown) {
      CHECK_EQ(static_cast<IUnknown*>(unknown)->QueryInterface(IID_IZRDTSIEnc, &again), S_OK);
      CHECK(again == out);
      CHECK_EQ(encoder->Release(), 2);
    }
    void* none = kSentinel;
    CHECK_EQ(encoder->QueryInterface(kUnknownIid, &none), E_NOINTERFACE);
    CHECK(none == nullptr);
    CHECK_EQ(encoder->QueryInterface(IID_IZRDTSIEnc, nullptr), E_POINTER);
    if (unknown) CHECK_EQ(static_cast<IUnknown*>(unknown)->Release(), 1);
    CHECK_EQ(exports.canUnloadNow(), S_FALSE);
    CHECK_EQ(encoder->Release(), 0);
  }
  CHECK_EQ(exports.canUnloadNow(), S_OK);

  // A stand-alone object asked for IUnknown.
  out = nullptr;
  CHECK_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
  if (out) {
    void* encoder = nullptr;
    CHECK_EQ(static_cast<IUnknown*>(out)->QueryInterface(IID_IZRDTSIEnc, &encoder), S_OK);
    if (encoder) CHECK_EQ(static_cast<IZRDTSIEnc*>(encoder)->Release(), 1);
    CHECK_EQ(static_cast<IUnknown*>(out)->Release(), 0);
  }

  // An interface the object lacks: null, E_NOINTERFACE, and no object left behind.
  out = kSentinel;
  // The output starts non-null so that clearing it is visible. The unload check after it shows
  // that the object created for the query was destroyed.
  CHECK_EQ(factory->CreateInstance(nullptr, kUnknownIid, &out), E_NOINTERFACE);
  CHECK(out == nullptr);
  CHECK_EQ(exports.canUnloadNow(), S_OK);
  CHECK_EQ(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, nullptr), E_POINTER);
  CHECK_EQ(exports.canUnloadNow(), S_OK);

  // Aggregation needs IUnknown.
  TestOuter outer;
  out = kSentinel;
  // The refusal comes without touching the output, unlike the unknown interface above, and without
  // taking a reference on the outer object.
  CHECK_EQ(factory->CreateInstance(&outer, IID_IZRDTSIEnc, &out), CLASS_E_NOAGGREGATION);
  CHECK(out == kSentinel);
  CHECK_EQ(outer.count, 1);
  CHECK_EQ(exports.canUnloadNow(), S_OK);

  CHECK_EQ(factory->Release(), 0);
}

void CheckAggregation(const Exports& exports) {
  tally->group = "aggregation";
  IClassFactory* factory = GetFactory(exports);
  if (!factory) {
    CHECK(factory != nullptr);
    return;
  }
  TestOuter outer;
  void* inner = nullptr;
  CHECK_EQ(factory->CreateInstance(&outer, IID_IUnknown, &inner), S_OK);
  factory->Release();
  CHECK(inner != nullptr);
  if (!inner) return;
  outer.inner = static_cast<IUnknown*>(inner);
  // Still 1: the inner object takes no reference on its aggregator. The aggregator owns the inner
  // one, so a reference back would be a cycle that keeps both alive.
  CHECK_EQ(outer.count, 1);
  CHECK_EQ(exports.canUnloadNow(), S_FALSE);

  // The inner unknown counts for itself: one reference, held by the aggregator.
  CHECK_EQ(outer.inner->AddRef(), 2);
  CHECK_EQ(outer.inner->Release(), 1);

  void* out = nullptr;
  // The outer count from here: 2 now, 3 and 2 around AddRef and Release, 3 after the IUnknown
  // query, 2 after outer.Release, 3 after the query through the outer, 2 after its release, and 1
  // once the encoder is released.
  CHECK_EQ(outer.inner->QueryInterface(IID_IZRDTSIEnc, &out), S_OK);
  CHECK_EQ(outer.count, 2);  // the reference handed out is the aggregator's
  if (out) {
    IZRDTSIEnc* encoder = static_cast<IZRDTSIEnc*>(out);
    CHECK_EQ(encoder->AddRef(), 3);
    CHECK_EQ(outer.count, 3);
    CHECK_EQ(encoder->Release(), 2);
    void* identity = nullptr;
    CHECK_EQ(encoder->QueryInterface(IID_IUnknown, &identity), S_OK);
    // Asked through the encoder interface, IUnknown is the aggregator and not the inner unknown,
    // as COM's identity rule demands.
    CHECK(identity == static_cast<IUnknown*>(&outer));
    CHECK_EQ(outer.count, 3);
    outer.Release();
    void* viaOuter = nullptr;
    CHECK_EQ(outer.QueryInterface(IID_IZRDTSIEnc, &viaOuter), S_OK);
    CHECK(viaOuter == out);
    outer.Release();
    // The inner count did not move through any of this.
    CHECK_EQ(outer.inner->AddRef(), 2);
    CHECK_EQ(outer.inner->Release(), 1);

    uint32_t burstBytes = 0;
    CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
    CHECK_EQ(encoder->Uninitialize(), S_OK);
    CHECK_EQ(encoder->Release(), 1);
    CHECK_EQ(outer.count, 1);
  }
  // The last inner reference goes only after the encoder interface has been released. The pointer
  // is then cleared, so that the outer object cannot forward a query to a destroyed one.
  CHECK_EQ(outer.inner->Release(), 0);
  outer.inner = nullptr;
  CHECK_EQ(exports.canUnloadNow(), S_OK);
}

void CheckLifecycle(const Exports& exports) {
  tally->group = "lifecycle";
  IZRDTSIEnc* encoder = NewEncoder(exports, false);
  CHECK(encoder != nullptr);
  if (!encoder) return;
  std::vector<uint8_t> input = MakeInput(0, 1, 1);
  // Called here and again after initialisation. It gives nothing to check, but the slot must be
  // callable in both states without disturbing the calls around it.
  encoder->Reserved();
  CHECK_EQ(encoder->Reset(), E_ACCESSDENIED);
  CHECK_EQ(encoder->Uninitialize(), E_ACCESSDENIED);
  // A whole frame is offered, so the refusal can only come from the missing initialisation; both
  // outputs must keep their fill values.
  EncodeCall call = Encode(encoder, input.data(), 6144, false, 0);
  CHECK_EQ(call.result, E_ACCESSDENIED);
  CHECK_EQ(call.burstBytes, kUnwritten);
  CHECK_EQ(call.remaining, kUnwritten);

  CHECK_EQ(encoder->Initialize(nullptr, nullptr), E_POINTER);
  CHECK_EQ(encoder->InitializeEx(nullptr, nullptr), E_POINTER);
  CHECK_EQ(encoder->Reset(), E_ACCESSDENIED);  // still not initialised

  uint32_t burstBytes = 0;
  // Address 1 cannot be read, so success shows that the first argument is accepted without being
  // followed.
  CHECK_EQ(encoder->InitializeEx(reinterpret_cast<void*>(1), &burstBytes), S_OK);
  CHECK_EQ(burstBytes, kBurst);
  burstBytes = 0;
  // Called with no Uninitialize in between: initialising an initialised object is allowed and
  // reports the burst size again.
  CHECK_EQ(encoder->Initialize(reinterpret_cast<void*>(1), &burstBytes), S_OK);
  CHECK_EQ(burstBytes, kBurst);
  encoder->Reserved();
  CHECK_EQ(encoder->Reset(), S_OK);
  call = Encode(encoder, input.data(), 6144, false, 0);
  CHECK_EQ(call.result, S_OK);
  CHECK_EQ(call.burstBytes, kBurst);
  CHECK(HasBurstPreamble(call.burst));
  // Takes the object back to its first state without destroying it. The calls below must then be
  // refused, a second Uninitialize included, until the next Initialize.
  CHECK_EQ(encoder->Uninitialize(), S_OK);
  CHECK_EQ(encoder->Uninitialize(), E_ACCESSDENIED);
  CHECK_EQ(encoder->Reset(), E_ACCESSDENIED);
  CHECK_EQ(Encode(encoder, input.data(), 6144, false, 0).result, E_ACCESSDENIED);

  // Destroyed while initialised and holding gathered input: the object lets go of its
  // engine and frame store itself (leak checkers see it) and the module may unload.
  CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  // 100 of the 6144 bytes of a frame, so they are gathered and no burst is written.
  CHECK_EQ(Encode(encoder, input.data(), 100, false, 0).burstBytes, 0);
  CHECK_EQ(encoder->Release(), 0);
  CHECK_EQ(exports.canUnloadNow(), S_OK);
}

void CheckFraming(const Exports& exports) {
  tally->group = "framing";
  const std::vector<uint8_t> input = MakeInput(0, 2, 2);
  const std::vector<std::vector<uint8_t>> reference = WholeFrameBursts(exports, input, 0);
  CHECK_EQ(reference.size(), 2);
  // The cases below index both reference bursts, so they cannot run with fewer.
  if (reference.size() != 2) return;
  CHECK(HasBurstPreamble(reference[0]));
  CHECK(HasBurstPreamble(reference[1]));
  CHECK(reference[0] != reference[1]);  // the comparisons below can tell frames apart

  // One Encode call: which part of the input it passes and what it must report. Remaining bytes
  // were not consumed, so the next step has to offer them again.
  struct Step {
    uint32_t offset, count;
    uint32_t burstBytes, remaining;
    int burstIndex;  // which reference burst it must equal, or -1
  };
  struct Case {
    const char* name;
    Step steps[3];
    int stepCount;
  };
  // In "frame and a half", 10000 - 6144 = 3856 bytes remain. In "100 then 6100", 6044 bytes
  // complete the frame and 56 remain. In "gather, complete, continue", 144 of the 6200 bytes
  // complete the frame, 6056 remain, and the third step resumes at 6000 + 144 = 6144.
  const Case cases[] = {
      {"one whole frame", {{0, 6144, kBurst, 0, 0}}, 1},
      {"frame and a half", {{0, 10000, kBurst, 3856, 0}}, 1},
      {"100 then 6100", {{0, 100, 0, 0, -1}, {100, 6100, kBurst, 56, 0}}, 2},
      {"gather, complete, continue",
       {{0, 6000, 0, 0, -1}, {6000, 6200, kBurst, 6056, 0}, {6144, 6144, kBurst, 0, 1}},
       3},
      {"one byte short, then one byte", {{0, 6143, 0, 0, -1}, {6143, 1, kBurst, 0, 0}}, 2},
      {"byte count 0 gathers nothing", {{0, 0, 0, 0, -1}, {0, 6144, kBurst, 0, 0}}, 2},
  };
  for (const Case& c : cases) {
    OnFreshThread([&] {
      IZRDTSIEnc* encoder = NewEncoder(exports);
      if (!encoder) {
        CHECK(encoder != nullptr);
        return;
      }
      // Compared after the steps, so that the case's name is printed only when one of its own
      // checks failed.
      const int failedBefore = tally->failed;
      for (int i = 0; i < c.stepCount; ++i) {
        const Step& s = c.steps[i];
        EncodeCall call = Encode(encoder, input.data() + s.offset, s.count, false, 0);
        CHECK_EQ(call.result, S_OK);
        CHECK_EQ(call.burstBytes, s.burstBytes);
        CHECK_EQ(call.remaining, s.remaining);
        if (s.burstIndex >= 0) CHECK(call.burst == reference[s.burstIndex]);
      }
      if (tally->failed != failedBefore) std::printf("  case \"%s\"\n", c.name);
      encoder->Uninitialize();
      encoder->Release();
    });
  }
}

void CheckEndOfStream(const Exports& exports) {
  tally->group = "end of stream";
  // Format 2: 100 bytes gathered, then a flush with no input, then another flush.
  const std::vector<uint8_t> input = MakeInput(2, 1, 3);
  // Two frames of format 2: 100 bytes of input followed by zeros, then a frame of zeros. 100 bytes
  // are twelve and a half samples, so the padding is by bytes and completes a sample that was cut
  // in half.
  std::vector<uint8_t> padded(2 * 24576, 0);
  std::memcpy(padded.data(), input.data(), 100);
  const std::vector<std::vector<uint8_t>> reference = WholeFrameBursts(exports, padded, 2);
  CHECK_EQ(reference.size(), 2);
  if (reference.size() != 2) return;
  // Even the silent frame has a burst of its own, so the comparisons below can tell the two
  // flushes apart.
  CHECK(reference[0] != reference[1]);

  OnFreshThread([&] {
    IZRDTSIEnc* encoder = NewEncoder(exports);
    if (!encoder) {
      CHECK(encoder != nullptr);
      return;
    }
    EncodeCall call = Encode(encoder, input.data(), 100, false, 2);
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, 0);
    CHECK_EQ(call.remaining, 0);
    // A null input is accepted here because the byte count is 0. The end flag does not close the
    // stream: the next call is answered as well.
    call = Encode(encoder, nullptr, 0, true, 2);
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, kBurst);
    CHECK_EQ(call.remaining, 0);
    CHECK(call.burst == reference[0]);  // bytes 100 to 24575 zero
    call = Encode(encoder, nullptr, 0, true, 2);  // nothing gathered: a frame of silence
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, kBurst);
    CHECK_EQ(call.remaining, 0);
    CHECK(call.burst == reference[1]);
    encoder->Uninitialize();
    encoder->Release();
  });

  // Only the low 8 bits of endOfStream count; and a flush straight from the caller's buffer.
  OnFreshThread([&] {
    IZRDTSIEnc* encoder = NewEncoder(exports);
    if (!encoder) {
      CHECK(encoder != nullptr);
      return;
    }
    EncodeCall call;
    // Called directly, because the helper passes only 0 or 1. 0x100 has zero low bits and so just
    // gathers the 100 bytes; 0x1FF has low bits 0xFF and flushes them.
    call.result = encoder->Encode(input.data(), 100, 0x100, 2, call.burst.data(),
                                  &call.burstBytes, &call.remaining);
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, 0);  // 0x100: not the end
    call.result = encoder->Encode(nullptr, 0, 0x1FF, 2, call.burst.data(), &call.burstBytes,
                                  &call.remaining);
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, kBurst);
    CHECK(call.burst == reference[0]);
    encoder->Uninitialize();
    encoder->Release();
  });
  OnFreshThread([&] {
    IZRDTSIEnc* encoder = NewEncoder(exports);
    if (!encoder) return;
    // Data and end flag in one call must give the same burst as gathering first and flushing
    // afterwards.
    EncodeCall call = Encode(encoder, input.data(), 100, true, 2);  // nothing gathered
    CHECK_EQ(call.result, S_OK);
    CHECK_EQ(call.burstBytes, kBurst);
    CHECK_EQ(call.remaining, 0);
    CHECK(call.burst == reference[0]);
    encoder->Uninitialize();
    encoder->Release();
  });
}

// Calls that must be refused with nothing consumed: after each, the 100 gathered bytes are
// still there and exactly 6044 more complete the reference frame.
void CheckRefusals(const Exports& exports) {
  tally->group = "refusals";
  const std::vector<uint8_t> input = MakeInput(0, 1, 4);
  const std::vector<uint8_t> floats = MakeInput(1, 1, 4);
  const std::vector<std::vector<uint8_t>> reference = WholeFrameBursts(exports, input, 0);
  CHECK_EQ(reference.size(), 1);
  if (reference.size() != 1) return;

  struct Refusal {
    const char* name;
    HRESULT expected;
    // Borrowed from input and floats, which outlive the loop over the table.
    const uint8_t* input;
    uint32_t byteCount;
    int32_t end;
    uint32_t format;
    bool nullBurst, nullBurstBytes, nullRemaining;
  };
  // The byte counts are ones that would otherwise complete a frame, except in the end-of-stream
  // rows and the one that only gathers: 100 + 6044 = 6144, and 100 + 12188 = 12288 in format 1. A
  // null input is refused here for a non-zero count only; with count 0 an end of stream accepts
  // it.
  const Refusal refusals[] = {
      {"format 3", E_INVALIDARG, input.data() + 100, 6044, 0, 3, false, false, false},
      {"format 0xFFFFFFFF", E_INVALIDARG, input.data() + 100, 6044, 0, 0xFFFFFFFFu, false, false,
       false},
      {"format of the gathered bytes changes", E_INVALIDARG, floats.data(), 12188, 0, 1, false,
       false, false},
      {"format changes at end of stream", E_INVALIDARG, nullptr, 0, 1, 2, false, false, false},
      {"null input", E_INVALIDARG, nullptr, 6044, 0, 0, false, false, false},
      {"null input at end of stream", E_INVALIDARG, nullptr, 10, 1, 0, false, false, false},
      {"null burst completing a frame", E_INVALIDARG, input.data() + 100, 6044, 0, 0, true,
       false, false},
      {"null burst while gathering", E_INVALIDARG, input.data() + 100, 10, 0, 0, true, false,
       false},
      {"null burstBytes", E_POINTER, input.data() + 100, 6044, 0, 0, false, true, false},
      {"null remaining", E_POINTER, input.data() + 100, 6044, 0, 0, false, false, true},
  };
  for (const Refusal& r : refusals) {
    OnFreshThread([&] {
      IZRDTSIEnc* encoder = NewEncoder(exports);
      if (!encoder) {
        CHECK(encoder != nullptr);
        return;
      }
      const int failedBefore = tally->failed;
      EncodeCall gather = Encode(encoder, input.data(), 100, false, 0);
      CHECK_EQ(gather.burstBytes, 0);

      // A new EncodeCall holds the fill patterns, so the checks below show that a refused call
      // wrote neither the counts nor the burst.
      EncodeCall call;
      call.result = encoder->Encode(r.input, r.byteCount, r.end, r.format,
                                    r.nullBurst ? nullptr : call.burst.data(),
                                    r.nullBurstBytes ? nullptr : &call.burstBytes,
                                    r.nullRemaining ? nullptr : &call.remaining);
      CHECK_EQ(call.result, r.expected);
      CHECK_EQ(call.burstBytes, kUnwritten);
      CHECK_EQ(call.remaining, kUnwritten);
      CHECK(call.burst == std::vector<uint8_t>(kBurst, 0xEE));

      // Had the refused call consumed a byte or dropped the gathered ones, these 6044 bytes would
      // not end exactly at the frame or would not give the reference burst.
      EncodeCall rest = Encode(encoder, input.data() + 100, 6044, false, 0);
      CHECK_EQ(rest.result, S_OK);
      CHECK_EQ(rest.burstBytes, kBurst);
      CHECK_EQ(rest.remaining, 0);
      CHECK(rest.burst == reference[0]);
      if (tally->failed != failedBefore) std::printf("  refusal \"%s\"\n", r.name);
      encoder->Uninitialize();
      encoder->Release();
    });
  }

  // The three sequences below share this encoder, each on a fresh thread, so what one leaves in it
  // is the starting point of the next.
  IZRDTSIEnc* encoder = NewEncoder(exports);
  if (!encoder) return;
  uint32_t burstBytes = 0;
  // Reset keeps a partly gathered frame.
  OnFreshThread([&] {
    CHECK_EQ(Encode(encoder, input.data(), 100, false, 0).burstBytes, 0);
    // Called between the two parts of a frame. The 100 bytes must survive, or the 6044 bytes below
    // would be too few for a burst.
    CHECK_EQ(encoder->Reset(), S_OK);
    EncodeCall rest = Encode(encoder, input.data() + 100, 6044, false, 0);
    CHECK_EQ(rest.remaining, 0);
    CHECK(rest.burst == reference[0]);
  });
  // A second Initialize drops it and starts a fresh stream.
  OnFreshThread([&] {
    CHECK_EQ(Encode(encoder, input.data(), 100, false, 0).burstBytes, 0);
    // The encoder has already coded a frame in the sequence before, so a match with the first
    // reference burst means that neither gathered bytes nor earlier signal carry over.
    CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
    EncodeCall whole = Encode(encoder, input.data(), 6144, false, 0);
    CHECK_EQ(whole.remaining, 0);
    CHECK(whole.burst == reference[0]);
  });
  // So do Uninitialize and the Initialize after it.
  OnFreshThread([&] {
    CHECK_EQ(Encode(encoder, input.data(), 100, false, 0).burstBytes, 0);
    CHECK_EQ(encoder->Uninitialize(), S_OK);
    CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
    EncodeCall whole = Encode(encoder, input.data(), 6144, false, 0);
    CHECK_EQ(whole.remaining, 0);
    CHECK(whole.burst == reference[0]);
  });
  encoder->Uninitialize();
  encoder->Release();
}

void CheckMissingSse2(const Exports& exports) {
  tally->group = "no SSE2";
  // A module without the hook counts as skipped, not failed, and the totals do not change.
  if (!exports.setSse2Missing) {
    std::printf("skipped [no SSE2]: the module has no test hooks\n");
    return;
  }
  IZRDTSIEnc* encoder = NewEncoder(exports, false);
  if (!encoder) {
    CHECK(encoder != nullptr);
    return;
  }
  // The setting lives in the module and not in the object, so it has to be put back to 0 before
  // other checks initialise an encoder.
  exports.setSse2Missing(1);
  uint32_t burstBytes = kUnwritten;
  CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), CO_E_NOT_SUPPORTED);
  CHECK_EQ(encoder->InitializeEx(nullptr, &burstBytes), CO_E_NOT_SUPPORTED);
  // One check covers both refused calls, since neither may write the burst size.
  CHECK_EQ(burstBytes, kUnwritten);
  CHECK_EQ(encoder->Reset(), E_ACCESSDENIED);
  exports.setSse2Missing(0);

  // A failed re-initialisation leaves an initialised object not initialised.
  CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  exports.setSse2Missing(1);
  // The object was initialised before this call, and the failure takes that away: the calls below
  // are refused as on a new object, until an Initialize succeeds.
  CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), CO_E_NOT_SUPPORTED);
  exports.setSse2Missing(0);
  std::vector<uint8_t> input = MakeInput(0, 1, 5);
  CHECK_EQ(Encode(encoder, input.data(), 6144, false, 0).result, E_ACCESSDENIED);
  CHECK_EQ(encoder->Uninitialize(), E_ACCESSDENIED);
  CHECK_EQ(encoder->Initialize(nullptr, &burstBytes), S_OK);
  CHECK_EQ(burstBytes, kBurst);
  CHECK_EQ(encoder->Uninitialize(), S_OK);
  encoder->Release();
}

// Buffers of pseudo-random sizes give the same bursts as whole frames, in every format, and
// the zero-padded last frame at the end of the stream.
void CheckRandomBuffers(const Exports& exports) {
  tally->group = "random buffers";
  // Fewer frames for the wider formats keep the inputs of similar size: 55296, 61440 and 73728
  // bytes.
  const uint32_t frameCounts[3] = {9, 5, 3};
  for (uint32_t format = 0; format < 3; ++format) {
    const uint32_t frame = kFrameBytes[format];
    std::vector<uint8_t> input = MakeInput(format, frameCounts[format], 10 + format);
    // In format 0 this leaves off 2048 bytes, so 53248 are sent and the last frame holds 4096. The
    // total is not a multiple of a frame, so the end flag has a partial frame to pad and cannot
    // add a burst of silence.
    const size_t used = input.size() - frame / 3;  // the last frame is partial
    std::vector<uint8_t> padded(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
    // Builds by hand the zero padding that the encoder is expected to apply itself at the end of
    // the stream.
    padded.resize(input.size(), 0);
    const std::vector<std::vector<uint8_t>> reference = WholeFrameBursts(exports, padded, format);
    CHECK_EQ(reference.size(), frameCounts[format]);

    std::vector<std::vector<uint8_t>> bursts;
    bool healthy = true;
    OnFreshThread([&] {
      IZRDTSIEnc* encoder = NewEncoder(exports);
      if (!encoder) {
        healthy = false;
        return;
      }
      uint32_t random = 0x9E3779B9u + format;
      size_t offset = 0;
      while (healthy && offset < used) {
        random = random * 1103515245u + 12345u;
        // Sizes from 0 to a little over two frames, with small pieces more frequent.
        uint32_t size = (random >> 8) % (2 * frame + 7);
        // The multiplier and the increment are both 1 modulo 4, so the two low bits advance by one
        // on each draw and exactly every fourth size is cut down to 0 to 96.
        if ((random & 3) == 0) size %= 97;
        if (size > used - offset) size = static_cast<uint32_t>(used - offset);
        // Worked out once per buffer: every call of the loop below repeats the flag while parts of
        // the last buffer remain, and the final one pads the frame. An empty buffer cannot set it,
        // as offset is still below used.
        const bool end = offset + size == used;
        uint32_t left = size;
        do {  // the caller's loop: continue from input + byteCount - remaining
          EncodeCall call = Encode(encoder, input.data() + offset, left, end, format);
          // A remainder larger than the input would make the subtraction below wrap round. A
          // remainder without a burst would mean that the encoder stopped with room still in its
          // frame.
          healthy = call.result == S_OK && call.remaining <= left &&
                    (call.burstBytes == kBurst || (call.burstBytes == 0 && call.remaining == 0));
          if (!healthy) break;
          if (call.burstBytes == kBurst) bursts.push_back(call.burst);
          // Advances by what was consumed only, so after the loop offset has moved by exactly the
          // size of this buffer.
          offset += left - call.remaining;
          left = call.remaining;
        } while (left > 0);
      }
      encoder->Uninitialize();
      encoder->Release();
    });
    CHECK(healthy);
    CHECK_EQ(bursts.size(), reference.size());
    // Counted so that each format adds one check, whatever the number of bursts. A missing burst
    // lowers the count just as a different one does.
    size_t equal = 0;
    for (size_t i = 0; i < bursts.size() && i < reference.size(); ++i) {
      if (bursts[i] == reference[i]) ++equal;
    }
    CHECK_EQ(equal, reference.size());
  }
  CHECK_EQ(exports.canUnloadNow(), S_OK);
}

}  // namespace

// Returns the number of failed checks, so 0 means success. A module that cannot be loaded counts
// as one failure.
int RunHostChecks(const char* modulePath) {
  Tally local;
  tally = &local;
  std::printf("module %s\n", modulePath);
  {
    // The inner scope ends the life of the module object before the totals are printed. The
    // function pointers share that scope, so they cannot be called after it.
    LoadedModule module(modulePath);
    if (!module.loaded()) {
      std::printf("FAILED: cannot load %s: %s\n0 passed, 1 failed\n", modulePath, module.error());
      tally = nullptr;
      return 1;
    }
    Exports exports;
    exports.getClassObject = module.Find<GetClassObjectFunction>("DllGetClassObject");
    exports.canUnloadNow = module.Find<SimpleExportFunction>("DllCanUnloadNow");
    // The two registration functions are looked up and tested for presence but not called, so a
    // run does not register anything.
    exports.registerServer = module.Find<SimpleExportFunction>("DllRegisterServer");
    exports.unregisterServer = module.Find<SimpleExportFunction>("DllUnregisterServer");
    exports.assign = module.Find<AssignFunction>(kAssignName);
    exports.setSse2Missing = module.Find<SetSse2MissingFunction>("ZRTestSetSse2Missing");
    CheckExports(exports);
    // The groups below call both exports without testing them, so they run only when both were
    // found. The missing export has already been counted as a failure.
    if (exports.getClassObject && exports.canUnloadNow) {
      CheckClassObject(exports);
      CheckCreateInstance(exports);
      CheckAggregation(exports);
      CheckLifecycle(exports);
      CheckFraming(exports);
      CheckEndOfStream(exports);
      CheckRefusals(exports);
      CheckMissingSse2(exports);
      CheckRandomBuffers(exports);
    }
  }
  std::printf("%d passed, %d failed\n", local.passed, local.failed);
  // The tally is a local of this function, so the global pointer must not outlast it.
  tally = nullptr;
  return local.failed;
}
