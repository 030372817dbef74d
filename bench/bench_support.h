// What every benchmark reports: one iteration is one frame of 512 samples, 10.667 ms of
// audio at 48 kHz.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

namespace zrdts {

constexpr double kFrameSeconds = 512.0 / 48000.0;

// Started just before the timed loop; Report adds "ns_per_frame" and "x_realtime", the
// multiple of real time that one core reaches at that speed, from the loop's wall time.
class FrameClock {
 public:
  FrameClock() : start_(std::chrono::steady_clock::now()) {}
  void Report(benchmark::State& state) const {
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    const double frames = static_cast<double>(state.iterations());
    if (frames <= 0.0 || ns <= 0.0) return;
    state.counters["ns_per_frame"] = ns / frames;
    state.counters["x_realtime"] = frames * kFrameSeconds * 1e9 / ns;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zrdts
