// The encoder object driven by random call sequences, as a careless or hostile host would
// drive it: Initialize and InitializeEx with and without their out pointer, Encode with any
// format, byte count, alignment, null pointers and end-of-stream flag, Reset, Uninitialize,
// re-Initialize, Release while initialised, QueryInterface, AddRef and Release. After every
// call the target checks what the interface documents (izrdtsienc.h, encoder_object.h): the
// result, the out arguments, the bytes taken, and a burst for every whole frame and for
// every flush. Each input runs on a thread of its own; its streams are then encoded again,
// frame by frame and in the same order, by fresh objects on a fresh thread, and must give
// the same bursts byte for byte. (The same order because the high-frequency noise of a
// burst comes from a generator that each thread starts afresh and all its encoders share.)
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"
#include "fuzz/require.h"

namespace {

constexpr uint32_t kBurstBytes = 2048;
constexpr uint32_t kFrameBytes[3] = {6144, 12288, 24576};  // format 0, 1, 2
constexpr size_t kMaxCallBytes = 3 * 24576;
constexpr uint32_t kUnwritten = 0xDEADBEEF;
constexpr uint8_t kBurstFill = 0xA5;

using Burst = std::array<uint8_t, kBurstBytes>;

// What went into one stream, in order: each frame as the object encoded it (zero-padded
// when flushed) and each Reset between frames; and the bursts that came out.
struct Stream {
  struct Event {
    bool reset;
    uint32_t format;
    std::vector<uint8_t> frame;
  };
  std::vector<Event> events;
  std::vector<Burst> bursts;
};

IZRDTSIEnc* NewEncoder() {
  IClassFactory* factory = nullptr;
  REQUIRE(DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK);
  IZRDTSIEnc* encoder = nullptr;
  REQUIRE(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder)) == S_OK);
  REQUIRE(factory->Release() == 0);
  REQUIRE(encoder != nullptr);
  return encoder;
}

// Encodes the streams' frames again in order, each stream with a new object, all on a new
// thread, whole frames only; every burst must be the same.
void CheckAgainstFreshEncoders(const std::vector<Stream>& streams) {
  std::thread([&] {
    for (const Stream& stream : streams) {
      if (stream.bursts.empty()) continue;
      IZRDTSIEnc* encoder = NewEncoder();
      uint32_t burstBytes = 0;
      REQUIRE(encoder->Initialize(nullptr, &burstBytes) == S_OK);
      size_t next = 0;
      for (const Stream::Event& event : stream.events) {
        if (event.reset) {
          REQUIRE(encoder->Reset() == S_OK);
          continue;
        }
        Burst burst{};
        uint32_t remaining = kUnwritten;
        REQUIRE(encoder->Encode(event.frame.data(), static_cast<uint32_t>(event.frame.size()), 0,
                                event.format, burst.data(), &burstBytes, &remaining) == S_OK);
        REQUIRE(burstBytes == kBurstBytes && remaining == 0);
        REQUIRE(next < stream.bursts.size() && burst == stream.bursts[next]);
        ++next;
      }
      REQUIRE(next == stream.bursts.size());
      REQUIRE(encoder->Uninitialize() == S_OK);
      REQUIRE(encoder->Release() == 0);
    }
  }).join();
}

// The object under test and what its documented behaviour says its state is.
class Session {
 public:
  explicit Session(FuzzedDataProvider* data) : data_(data), input_(kMaxCallBytes + 8) {}

  // Runs the calls on the calling thread, then checks every stream they encoded.
  void Run(int maxSteps) {
    for (int step = 0; step < maxSteps && data_->remaining_bytes() > 0; ++step) Step();
    EndStream();
    ReleaseAll();
    REQUIRE(DllCanUnloadNow() == S_OK);
    CheckAgainstFreshEncoders(streams_);
  }

 private:

  void Step() {
    switch (data_->ConsumeIntegralInRange(0, 12)) {
      case 0:
      case 1:
        InitializeStep();
        break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        EncodeStep();
        break;
      case 7:
        ResetStep();
        break;
      case 8:
        UninitializeStep();
        break;
      case 9:
        // Release while initialised (or not): a client that skips Uninitialize.
        EndStream();
        ReleaseAll();
        break;
      case 10:
        QueryInterfaceStep();
        break;
      case 11:
        RequireObject()->Reserved();
        break;
      default:
        REQUIRE(static_cast<uint32_t>(RequireObject()->AddRef()) == ++refs_);
        REQUIRE(static_cast<uint32_t>(object_->Release()) == --refs_);
        break;
    }
  }

  IZRDTSIEnc* RequireObject() {
    if (!object_) {
      object_ = NewEncoder();
      refs_ = 1;
      initialised_ = false;
      fill_ = 0;
    }
    return object_;
  }

  void ReleaseAll() {
    if (!object_) return;
    while (refs_ > 1) REQUIRE(static_cast<uint32_t>(object_->Release()) == --refs_);
    REQUIRE(object_->Release() == 0);
    object_ = nullptr;
    refs_ = 0;
  }

  // The stream so far is over; a new one starts.
  void EndStream() {
    if (!stream_.bursts.empty()) streams_.push_back(std::move(stream_));
    stream_ = Stream{};
    gathered_.clear();
    fill_ = 0;
  }

  void InitializeStep() {
    IZRDTSIEnc* object = RequireObject();
    const bool extended = data_->ConsumeBool();
    const bool withOut = data_->ConsumeIntegralInRange(0, 7) != 0;
    void* context = data_->ConsumeBool() ? this : nullptr;  // never interpreted
    uint32_t burstBytes = kUnwritten;
    uint32_t* out = withOut ? &burstBytes : nullptr;
    HRESULT hr = extended ? object->InitializeEx(context, out) : object->Initialize(context, out);
    if (!withOut) {
      REQUIRE(hr == E_POINTER);  // and nothing changes
      return;
    }
    REQUIRE(hr == S_OK && burstBytes == kBurstBytes);
    EndStream();
    initialised_ = true;
  }

  // Fills `count` bytes of the input in one of a few ways: the fuzzer's own bytes (any bit
  // pattern, NaN and infinities included), a bounded signal, or silence.
  void FillInput(uint8_t* input, uint32_t count, uint32_t format) {
    switch (data_->ConsumeIntegralInRange(0, 2)) {
      case 0: {
        std::vector<uint8_t> bytes = data_->ConsumeBytes<uint8_t>(count);
        if (bytes.empty()) bytes.push_back(data_->ConsumeIntegral<uint8_t>());
        for (uint32_t i = 0; i < count; ++i) input[i] = bytes[i % bytes.size()];
        break;
      }
      case 1: {
        uint32_t seed = data_->ConsumeIntegral<uint32_t>() | 1u;
        const double scale = data_->ConsumeIntegralInRange(0, 4) * 0.5;  // up to 2x full scale
        auto next = [&seed] {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          return (static_cast<double>(seed) / 2147483648.0 - 1.0);
        };
        if (format == 0) {
          for (uint32_t i = 0; i + 2 <= count; i += 2) {
            int16_t sample = static_cast<int16_t>(seed >> 16);
            next();
            std::memcpy(input + i, &sample, 2);
          }
        } else if (format == 1) {
          for (uint32_t i = 0; i + 4 <= count; i += 4) {
            float sample = static_cast<float>(next() * scale);
            std::memcpy(input + i, &sample, 4);
          }
        } else {
          for (uint32_t i = 0; i + 8 <= count; i += 8) {
            double sample = next() * scale;
            std::memcpy(input + i, &sample, 8);
          }
        }
        break;
      }
      default:
        std::memset(input, 0, count);
        break;
    }
  }

  uint32_t PickFormat() {
    switch (data_->ConsumeIntegralInRange(0, 15)) {
      case 0:
        return data_->ConsumeIntegral<uint32_t>();  // mostly no format at all
      case 1:
        return 3;
      default:
        // Mostly the format of what is gathered, so that streams grow.
        return fill_ != 0 && data_->ConsumeIntegralInRange(0, 7) != 0 ? format_
                                                                       : data_->ConsumeIntegralInRange(0u, 2u);
    }
  }

  uint32_t PickCount(uint32_t format) {
    const uint32_t frame = format <= 2 ? kFrameBytes[format] : 6144;
    const uint32_t missing = fill_ != 0 && format == format_ ? frame - fill_ : frame;
    const uint32_t choices[] = {0, 1, missing - 1, missing, missing + 1, frame, 2 * frame + 7};
    uint32_t count = data_->ConsumeBool() ? choices[data_->ConsumeIntegralInRange<size_t>(0, 6)]
                                          : data_->ConsumeIntegralInRange<uint32_t>(0, kMaxCallBytes);
    return count > kMaxCallBytes ? kMaxCallBytes : count;
  }

  void EncodeStep() {
    IZRDTSIEnc* object = RequireObject();
    const uint32_t format = PickFormat();
    const uint32_t count = PickCount(format);
    const size_t offset = data_->ConsumeIntegralInRange(0, 7);  // any alignment
    const bool nullInput = data_->ConsumeIntegralInRange(0, 15) == 0;
    const bool nullBurst = data_->ConsumeIntegralInRange(0, 31) == 0;
    const bool nullBurstBytes = data_->ConsumeIntegralInRange(0, 31) == 0;
    const bool nullRemaining = data_->ConsumeIntegralInRange(0, 31) == 0;
    const int32_t endOfStream = data_->ConsumeBool() ? 0 : data_->ConsumeIntegral<int32_t>();
    uint8_t* input = input_.data() + offset;
    FillInput(input, count, format);

    Burst burst;
    burst.fill(kBurstFill);
    uint32_t burstBytes = kUnwritten;
    uint32_t remaining = kUnwritten;
    HRESULT hr = object->Encode(nullInput ? nullptr : input, count, endOfStream, format,
                                nullBurst ? nullptr : burst.data(), nullBurstBytes ? nullptr : &burstBytes,
                                nullRemaining ? nullptr : &remaining);

    // Refusals, in the documented order, before any effect.
    HRESULT refusal = S_OK;
    if (!initialised_) {
      refusal = E_ACCESSDENIED;
    } else if (format > 2) {
      refusal = E_INVALIDARG;
    } else if (nullBurstBytes || nullRemaining) {
      refusal = E_POINTER;
    } else if (fill_ != 0 && format != format_) {
      refusal = E_INVALIDARG;
    } else if ((count != 0 && nullInput) || nullBurst) {
      refusal = E_INVALIDARG;
    }
    if (refusal != S_OK) {
      REQUIRE(hr == refusal);
      REQUIRE(burstBytes == kUnwritten && remaining == kUnwritten);
      return;
    }

    const uint32_t frame = kFrameBytes[format];
    const uint32_t missing = frame - fill_;
    const bool flush = (static_cast<uint32_t>(endOfStream) & 0xFFu) != 0;
    REQUIRE(hr == S_OK);
    if (count < missing && !flush) {
      // Gathered towards the next frame: no burst, everything taken.
      REQUIRE(burstBytes == 0 && remaining == 0);
      for (uint8_t b : burst) REQUIRE(b == kBurstFill);
      gathered_.insert(gathered_.end(), input, input + count);
      fill_ += count;
      format_ = format;
      return;
    }
    // One frame completed (or flushed zero-padded): one burst, the rest given back.
    const uint32_t taken = count < missing ? count : missing;
    REQUIRE(burstBytes == kBurstBytes);
    REQUIRE(remaining == count - taken);
    Stream::Event event{false, format, gathered_};
    event.frame.insert(event.frame.end(), input, input + taken);
    event.frame.resize(frame, 0);
    stream_.events.push_back(std::move(event));
    stream_.bursts.push_back(burst);
    // Every burst starts with the IEC 61937 sync words.
    REQUIRE(burst[0] == 0x72 && burst[1] == 0xF8 && burst[2] == 0x1F && burst[3] == 0x4E);
    gathered_.clear();
    fill_ = 0;
  }

  void ResetStep() {
    HRESULT hr = RequireObject()->Reset();
    if (!initialised_) {
      REQUIRE(hr == E_ACCESSDENIED);
      return;
    }
    REQUIRE(hr == S_OK);  // a partly gathered frame survives
    stream_.events.push_back(Stream::Event{true, 0, {}});
  }

  void UninitializeStep() {
    HRESULT hr = RequireObject()->Uninitialize();
    if (!initialised_) {
      REQUIRE(hr == E_ACCESSDENIED);
      return;
    }
    REQUIRE(hr == S_OK);
    EndStream();
    initialised_ = false;
  }

  void QueryInterfaceStep() {
    IZRDTSIEnc* object = RequireObject();
    IID iid = IID_IUnknown;
    const int which = data_->ConsumeIntegralInRange(0, 4);
    if (which == 1) iid = IID_IZRDTSIEnc;
    if (which == 2) iid = IID_IClassFactory;
    if (which == 3) {
      std::vector<uint8_t> bytes = data_->ConsumeBytes<uint8_t>(sizeof iid);
      bytes.resize(sizeof iid, 0);
      std::memcpy(&iid, bytes.data(), sizeof iid);
    }
    if (which == 4) {
      REQUIRE(object->QueryInterface(IID_IZRDTSIEnc, nullptr) == E_POINTER);
      return;
    }
    const bool known = IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IZRDTSIEnc);
    void* out = &out;
    HRESULT hr = object->QueryInterface(iid, &out);
    if (!known) {
      REQUIRE(hr == E_NOINTERFACE && out == nullptr);
      return;
    }
    REQUIRE(hr == S_OK && out != nullptr);
    ++refs_;
    if (IsEqualGUID(iid, IID_IZRDTSIEnc)) REQUIRE(out == object);
    // COM identity: the IUnknown of the object is one pointer, whatever it is asked through.
    void* identity = nullptr;
    REQUIRE(static_cast<IUnknown*>(out)->QueryInterface(IID_IUnknown, &identity) == S_OK);
    ++refs_;
    void* again = nullptr;
    REQUIRE(object->QueryInterface(IID_IUnknown, &again) == S_OK && again == identity);
    ++refs_;
    REQUIRE(static_cast<uint32_t>(static_cast<IUnknown*>(again)->Release()) == --refs_);
    REQUIRE(static_cast<uint32_t>(static_cast<IUnknown*>(identity)->Release()) == --refs_);
    REQUIRE(static_cast<uint32_t>(static_cast<IUnknown*>(out)->Release()) == --refs_);
  }

  FuzzedDataProvider* data_;
  std::vector<uint8_t> input_;
  IZRDTSIEnc* object_ = nullptr;
  uint32_t refs_ = 0;
  bool initialised_ = false;
  uint32_t fill_ = 0;    // bytes gathered towards the next frame
  uint32_t format_ = 0;  // their format while fill_ > 0
  std::vector<uint8_t> gathered_;
  Stream stream_;
  std::vector<Stream> streams_;  // ended, in order
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::thread([&data] { Session(&data).Run(64); }).join();
  return 0;
}
