// zrdts_soak: many encoder objects at once for a long stretch, as a busy host runs them.
//
// N encoder objects (default 15), each on a thread of its own, encode a set number of frames
// of a signal of their own (sines and noise on six channels), in a sample format and in
// caller buffers of a size of their own, so that every path of the input framing is taken.
// Each burst's digest is kept. Afterwards every stream is encoded again alone, on a fresh
// thread, a whole frame per call, and each burst is compared with the soak's. At the end the
// program reports the streams, the frames, the bursts that differ, the allocations made
// while encoding after each stream's first frame, and the resident memory before, during
// and after. It exits 1 when a burst differs or encoding allocated.
//
//   zrdts_soak [--streams N] [--frames N]
//
// Allocations are counted by wrapping the C allocator of this program (operator new goes
// through it), per thread, so that only the encoding threads' own allocations count.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"

// ---- counting allocator ----------------------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local uint64_t t_allocations = 0;
}

extern "C" {
void* malloc(size_t size) {
  ++t_allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++t_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  ++t_allocations;
  return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  ++t_allocations;
  void* block = __libc_memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}
void free(void* block) { __libc_free(block); }
}

namespace {

constexpr uint32_t kBurstBytes = 2048;
constexpr uint32_t kSampleFrames = 512;
constexpr uint32_t kChannels = 6;
constexpr uint32_t kSampleBytes[3] = {2, 4, 8};
constexpr const char* kFormatNames[3] = {"s16", "f32", "f64"};

uint32_t FrameBytes(uint32_t format) { return kSampleFrames * kChannels * kSampleBytes[format]; }

// Two independent 64-bit digests of a burst: a difference in any byte shows in both.
struct Digest {
  uint64_t a;
  uint64_t b;
  bool operator==(const Digest& other) const { return a == other.a && b == other.b; }
};

Digest DigestOf(const uint8_t* burst) {
  uint64_t a = 1469598103934665603ull;  // FNV-1a
  uint64_t b = 0x9E3779B97F4A7C15ull;
  for (uint32_t i = 0; i < kBurstBytes; ++i) {
    a = (a ^ burst[i]) * 1099511628211ull;
    b = (b + burst[i] + 1) * 0xBF58476D1CE4E5B9ull;
    b ^= b >> 31;
  }
  return {a, b};
}

// One stream's input: a pure function of the stream, the sample frame and the channel, so
// that the soak and the check produce the same bytes whatever their buffer sizes.
struct StreamInput {
  uint32_t stream;
  uint32_t format;

  double Sample(uint64_t frame, uint32_t channel) const {
    const double pi = 3.14159265358979323846;
    const double frequency = (channel == 3 ? 40.0 : 180.0 * (channel + 1)) * (1.0 + stream / 16.0);
    const double tone = 0.3 * std::sin(2.0 * pi * frequency * static_cast<double>(frame) / 48000.0);
    uint64_t x = (frame * 6 + channel) * 0x9E3779B97F4A7C15ull + stream * 0xD1B54A32D192ED03ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * 0.1;
    return tone + noise;
  }

  // Writes the bytes [offset, offset + count) of the stream's interleaved samples.
  void Fill(uint64_t offset, uint32_t count, uint8_t* out) const {
    const uint32_t size = kSampleBytes[format];
    uint64_t position = offset;
    const uint64_t end = offset + count;
    while (position < end) {
      const uint64_t index = position / size;
      const uint32_t within = static_cast<uint32_t>(position % size);
      uint8_t bytes[8];
      const double value = Sample(index / kChannels, static_cast<uint32_t>(index % kChannels));
      if (format == 0) {
        int16_t s = static_cast<int16_t>(std::lround(value * 32767.0));
        std::memcpy(bytes, &s, 2);
      } else if (format == 1) {
        float s = static_cast<float>(value);
        std::memcpy(bytes, &s, 4);
      } else {
        std::memcpy(bytes, &value, 8);
      }
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(size - within, end - position));
      std::memcpy(out, bytes + within, take);
      out += take;
      position += take;
    }
  }
};

IZRDTSIEnc* NewEncoder() {
  IClassFactory* factory = nullptr;
  if (DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    return nullptr;
  }
  IZRDTSIEnc* encoder = nullptr;
  factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder));
  factory->Release();
  return encoder;
}

struct StreamRun {
  StreamInput input;
  uint32_t callBytes;            // size of the caller's buffers
  std::vector<Digest> digests;   // one per burst, reserved before encoding
  uint64_t allocationsToFirst = 0;  // creating and opening the encoder, and its first frame
  uint64_t allocationsAfterFirst = 0;
  uint64_t framesAfterFirst = 0;
  bool failed = false;
};

// The soak's side: buffers of callBytes, any remainder carried into the next call.
void Soak(StreamRun* run, uint32_t frames, std::atomic<uint32_t>* ready, uint32_t streams) {
  const uint64_t allocationsAtStart = t_allocations;
  IZRDTSIEnc* encoder = NewEncoder();
  uint32_t burstBytes = 0;
  if (!encoder || encoder->Initialize(nullptr, &burstBytes) != S_OK) {
    run->failed = true;
    ready->fetch_add(1);
    if (encoder) encoder->Release();
    return;
  }
  std::vector<uint8_t> buffer(run->callBytes);
  uint8_t burst[kBurstBytes];
  const uint64_t total = static_cast<uint64_t>(frames) * FrameBytes(run->input.format);
  ready->fetch_add(1);
  while (ready->load() < streams) std::this_thread::yield();  // all start together

  uint64_t fed = 0;
  uint64_t allocationsAtFirst = 0;
  while (fed < total && !run->failed) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(run->callBytes, total - fed));
    run->input.Fill(fed, count, buffer.data());
    const uint8_t* next = buffer.data();
    uint32_t left = count;
    do {
      uint32_t remaining = 0;
      if (encoder->Encode(next, left, 0, run->input.format, burst, &burstBytes, &remaining) != S_OK) {
        run->failed = true;
        break;
      }
      if (burstBytes == kBurstBytes) {
        run->digests.push_back(DigestOf(burst));  // reserved: no allocation
        if (run->digests.size() == 1) allocationsAtFirst = t_allocations;
      }
      next += left - remaining;
      left = remaining;
    } while (left > 0 && burstBytes != 0);
    fed += count;
  }
  if (!run->digests.empty()) {
    run->allocationsToFirst = allocationsAtFirst - allocationsAtStart;
    run->allocationsAfterFirst = t_allocations - allocationsAtFirst;
    run->framesAfterFirst = run->digests.size() - 1;
  }
  encoder->Uninitialize();
  encoder->Release();
}

// The check's side: the same stream alone on a fresh thread, one whole frame per call.
uint64_t DifferingBursts(const StreamRun& run, uint32_t frames) {
  uint64_t differing = 0;
  std::thread([&] {
    IZRDTSIEnc* encoder = NewEncoder();
    uint32_t burstBytes = 0;
    if (!encoder || encoder->Initialize(nullptr, &burstBytes) != S_OK) {
      differing = frames;
      return;
    }
    const uint32_t frameBytes = FrameBytes(run.input.format);
    std::vector<uint8_t> frame(frameBytes);
    uint8_t burst[kBurstBytes];
    for (uint32_t f = 0; f < frames; ++f) {
      run.input.Fill(static_cast<uint64_t>(f) * frameBytes, frameBytes, frame.data());
      uint32_t remaining = 0;
      bool ok = encoder->Encode(frame.data(), frameBytes, 0, run.input.format, burst, &burstBytes, &remaining) ==
                    S_OK &&
                burstBytes == kBurstBytes;
      if (!ok || f >= run.digests.size() || !(DigestOf(burst) == run.digests[f])) ++differing;
    }
    encoder->Uninitialize();
    encoder->Release();
  }).join();
  return differing;
}

double ResidentMegabytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  double kilobytes = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) kilobytes = std::atof(line + length);
  }
  std::fclose(status);
  return kilobytes / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t streams = 15;
  uint32_t frames = 6000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (value <= 0) break;
    if (option == "--streams") streams = static_cast<uint32_t>(value);
    if (option == "--frames") frames = static_cast<uint32_t>(value);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a pipe too
  const double rssStart = ResidentMegabytes("VmRSS:");

  std::vector<StreamRun> runs(streams);
  for (uint32_t s = 0; s < streams; ++s) {
    runs[s].input = StreamInput{s, s % 3};
    // From a few bytes (mostly gathering) to several frames per call (mostly direct).
    const uint32_t sizes[] = {7, 1000, 6143, 6144, 10000, 24577, 3 * 24576 + 5};
    runs[s].callBytes = sizes[s % 7] + s / 7;
    runs[s].digests.reserve(frames);
  }
  std::printf("soak: %u streams x %u frames, one encoder object per thread; formats and buffer sizes:", streams,
              frames);
  for (const StreamRun& run : runs) std::printf(" %s/%u", kFormatNames[run.input.format], run.callBytes);
  std::printf("\n");

  std::atomic<uint32_t> ready{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(streams);
  for (uint32_t s = 0; s < streams; ++s) threads.emplace_back(Soak, &runs[s], frames, &ready, streams);
  double rssDuring = 0;
  while (ready.load() < streams) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rssDuring = ResidentMegabytes("VmRSS:");
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rssEndOfSoak = ResidentMegabytes("VmRSS:");

  uint64_t bursts = 0;
  uint64_t differing = 0;
  uint64_t allocations = 0;
  uint64_t allocationsToFirst = 0;
  uint64_t framesAfterFirst = 0;
  bool failed = false;
  for (const StreamRun& run : runs) {
    bursts += run.digests.size();
    failed = failed || run.failed || run.digests.size() != frames;
    differing += DifferingBursts(run, frames);
    allocations += run.allocationsAfterFirst;
    allocationsToFirst += run.allocationsToFirst;
    framesAfterFirst += run.framesAfterFirst;
  }
  const double rssEnd = ResidentMegabytes("VmRSS:");

  std::printf("soak: %llu bursts in %.1f s (%.0f frames/s in all, %.1fx real time per stream)%s\n",
              static_cast<unsigned long long>(bursts), seconds, bursts / seconds,
              bursts / seconds / streams * kSampleFrames / 48000.0, failed ? "; SOME STREAMS FAILED" : "");
  std::printf("soak: each stream encoded again alone on a fresh thread: %llu of %llu bursts differ\n",
              static_cast<unsigned long long>(differing), static_cast<unsigned long long>(bursts));
  std::printf("soak: allocations: %llu in all streams up to their first burst (object, engine, buffers); "
              "after it %llu in %llu frames (%.3g per frame)\n",
              static_cast<unsigned long long>(allocationsToFirst), static_cast<unsigned long long>(allocations),
              static_cast<unsigned long long>(framesAfterFirst),
              framesAfterFirst ? static_cast<double>(allocations) / framesAfterFirst : 0.0);
  std::printf("soak: resident memory: start %.1f MB, encoding %.1f MB, end of soak %.1f MB, end %.1f MB (peak %.1f MB; "
              "the burst digests kept for the check take %.1f MB of it)\n",
              rssStart, rssDuring, rssEndOfSoak, rssEnd, ResidentMegabytes("VmHWM:"),
              static_cast<double>(streams) * frames * sizeof(Digest) / (1024.0 * 1024.0));
  std::printf("soak: %s\n", (failed || differing || allocations) ? "FAILED" : "passed");
  return (failed || differing || allocations) ? 1 : 0;
}
