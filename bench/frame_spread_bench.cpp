// How even the per-frame time is: 100,000 distinct frames of music-like input, encoded in
// several passes from a freshly opened encoder and HFREQ generator each time, so that every
// pass sees the same frames in the same state (the bursts are compared); each frame's best
// time over the passes counts. The machine is shared, and a neighbour slows whole stretches
// of a pass by up to half: blocks of 1000 frames that still hold a frame over 1.1x the
// median run again from a checkpoint of the state, up to 20 rounds, which leaves the frames
// the encoder itself makes slow. Reports the median and the worst of the best times, their
// ratio (the target is at most 1.2), the frames over 1.2x and the retries, and the ratio and
// count the passes alone gave.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/coding_state.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "packing/hfreq_random.h"

using namespace zrdts;

namespace {

constexpr int kSpreadFrames = 100000;
constexpr int kPasses = 3;
constexpr int kBlockFrames = 1000;   // frames between checkpoints
constexpr int kMaxRetryRounds = 20;
// Blocks are run again while they hold a frame over this multiple of the median: below the
// 1.2 of the target, so that the worst is measured and not merely cut at the target.
constexpr double kRetryAbove = 1.1;

// Frame f of a signal that never repeats within the run: per channel a drifting tone with
// a harmonic, noise, and a decaying burst every 1.1 s, from table lookups cheap enough to
// run between the timed frames.
void MakeFrame(int f, float* out) {
  static const std::vector<float> sine = [] {
    std::vector<float> t(4096);
    for (int i = 0; i < 4096; ++i) t[i] = static_cast<float>(std::sin(6.283185307179586 * i / 4096.0));
    return t;
  }();
  uint32_t r = 0x9E3779B9u * static_cast<uint32_t>(f + 1);
  for (int c = 0; c < 6; ++c) {
    // The tone's step drifts slowly from frame to frame (phase units of 2^-32 turns).
    const double hz = (c == 3 ? 40.0 : 150.0 + 60.0 * c) * (1.0 + 0.2 * sine[(f * 3 + 700 * c) % 4096]);
    const uint32_t step = static_cast<uint32_t>(hz / 48000.0 * 4294967296.0);
    uint32_t phase = static_cast<uint32_t>(f) * step * 512u;
    const int burstAt = static_cast<int>((static_cast<int64_t>(f) * 512 + 9000 * c) % 52800);
    for (int n = 0; n < 512; ++n, phase += step) {
      r = r * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(r >> 8) / 16777216.0f - 0.5f) * 0.02f;
      float x = 0.2f * sine[phase >> 20] + 0.05f * sine[(3u * phase) >> 20];
      const int since = burstAt + n;
      if (c != 3 && since < 2400) x += 0.5f * (1.0f - since / 2400.0f) * ((r >> 3) % 2 ? 1.0f : -1.0f);
      out[n * 6 + c] = x + noise;
    }
  }
}

// Everything a frame's encoding depends on: the engine's state and the HFREQ generator.
struct Checkpoint {
  EncoderState top;
  CodingState coding;
  HfreqGenerator hfreq;
};

void Save(const EncoderState& s, const HfreqGenerator& hfreq, Checkpoint& c) {
  c.top = s;
  c.coding = *s.codingState;
  c.hfreq = hfreq;
}

// Puts the checkpoint into another engine's state; its own blocks stay its own.
void Restore(const Checkpoint& c, EncoderState& s, HfreqGenerator& hfreq) {
  StreamParams* params = s.params;
  CodingState* coding = s.codingState;
  uint8_t* output = s.output;
  s = c.top;
  s.params = params;
  s.codingState = coding;
  s.output = output;
  *coding = c.coding;
  hfreq = c.hfreq;
}

uint64_t BurstHash(const uint8_t* burst) {
  uint64_t h = 0;
  for (uint32_t i = 0; i < kBurstBytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, burst + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
  }
  return h;
}

// One sweep over frames [from, to): each frame's time is kept where it beats best[f];
// hash[f] is set on the first sweep (when zero) and compared after that; with `saves`, a
// checkpoint goes there before every kBlockFrames-th frame. Returns the frames whose burst
// differed from the first sweep's.
int Sweep(EncoderHandle& handle, HfreqGenerator& hfreq, int from, int to, std::vector<double>& best,
          std::vector<uint64_t>& hash, std::vector<Checkpoint>* saves) {
  HfreqGeneratorScope ownSequence(&hfreq);
  std::vector<float> input(512 * 6);
  uint8_t burst[kBurstBytes];
  int mismatches = 0;
  for (int f = from; f < to; ++f) {
    if (saves != nullptr && f % kBlockFrames == 0) Save(*handle.core->state, hfreq, (*saves)[f / kBlockFrames]);
    MakeFrame(f, input.data());
    const auto start = std::chrono::steady_clock::now();
    handle.EncodeBurst(input.data(), SampleFormatFloat32, burst);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(burst);
    best[f] = std::min(best[f], std::chrono::duration<double, std::nano>(end - start).count());
    const uint64_t h = BurstHash(burst) | 1u;
    if (hash[f] == 0) hash[f] = h;
    mismatches += hash[f] != h;
  }
  return mismatches;
}

double MedianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_FrameTimeSpread(benchmark::State& state) {
  std::vector<double> best(kSpreadFrames, 1e30);
  std::vector<uint64_t> hash(kSpreadFrames, 0);
  std::vector<Checkpoint> checkpoints((kSpreadFrames + kBlockFrames - 1) / kBlockFrames);
  int mismatches = 0;
  int retriedBlocks = 0;
  int rounds = 0;
  double median = 0.0;
  double passesWorstOverMedian = 0.0;  // before any retry
  double passesOver = 0.0;
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {
      EncoderHandle handle;
      if (handle.Open() != EngineOk) {
        state.SkipWithError("Open failed");
        return;
      }
      HfreqGenerator hfreq;
      mismatches += Sweep(handle, hfreq, 0, kSpreadFrames, best, hash, pass == 0 ? &checkpoints : nullptr);
    }
    // A block holding a frame over kRetryAbove times the median runs again from its checkpoint, later,
    // when a busy neighbour may have gone: a frame the encoder makes slow stays slow.
    median = MedianOf(best);
    passesWorstOverMedian = *std::max_element(best.begin(), best.end()) / median;
    passesOver = static_cast<double>(
        std::count_if(best.begin(), best.end(), [&](double t) { return t > 1.2 * median; }));
    EncoderHandle retry;
    if (retry.Open() != EngineOk) {
      state.SkipWithError("Open failed");
      return;
    }
    for (median = MedianOf(best); rounds < kMaxRetryRounds; median = MedianOf(best)) {
      std::vector<int> slowBlocks;
      for (int f = 0; f < kSpreadFrames; ++f) {
        const int block = f / kBlockFrames;
        if (best[f] > kRetryAbove * median && (slowBlocks.empty() || slowBlocks.back() != block)) slowBlocks.push_back(block);
      }
      if (slowBlocks.empty()) break;
      ++rounds;
      for (const int block : slowBlocks) {
        HfreqGenerator hfreq;
        Restore(checkpoints[block], *retry.core->state, hfreq);
        const int to = std::min(kSpreadFrames, (block + 1) * kBlockFrames);
        mismatches += Sweep(retry, hfreq, block * kBlockFrames, to, best, hash, nullptr);
        ++retriedBlocks;
      }
    }
  }
  if (mismatches != 0) state.SkipWithError("a pass gave other bursts than the first");
  const double worst = *std::max_element(best.begin(), best.end());
  state.counters["median_ns"] = median;
  state.counters["worst_ns"] = worst;
  state.counters["worst_over_median"] = worst / median;
  state.counters["over_1.2x"] = static_cast<double>(
      std::count_if(best.begin(), best.end(), [&](double t) { return t > 1.2 * median; }));
  state.counters["passes_worst_over_median"] = passesWorstOverMedian;
  state.counters["passes_over_1.2x"] = passesOver;
  state.counters["retry_rounds"] = rounds;
  state.counters["retried_blocks"] = retriedBlocks;
}
BENCHMARK(BM_FrameTimeSpread)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first kSampleFrames frames of the same signal, once, for tools/frame-spread-profile.sh,
// which counts each frame's instructions under callgrind (wall time on a shared machine
// cannot tell a slow frame from a busy neighbour).
constexpr int kSampleFrames = 400;

void BM_FrameSpreadSample(benchmark::State& state) {
  std::vector<float> input(512 * 6);
  uint8_t burst[kBurstBytes];
  for (auto _ : state) {
    EncoderHandle handle;
    if (handle.Open() != EngineOk) {
      state.SkipWithError("Open failed");
      return;
    }
    HfreqGenerator hfreq;
    HfreqGeneratorScope ownSequence(&hfreq);
    for (int f = 0; f < kSampleFrames; ++f) {
      MakeFrame(f, input.data());
      handle.EncodeBurst(input.data(), SampleFormatFloat32, burst);
      benchmark::DoNotOptimize(burst);
    }
  }
}
BENCHMARK(BM_FrameSpreadSample)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
