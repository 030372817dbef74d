// Progress on stderr while encoding, when stderr is a terminal, and the one-line summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zrcli {

class Progress {
 public:
  // `enabled` false makes Update a no-op. `totalFrames` is the input's length in its own
  // sample frames at `inputRate`, or -1 when not known (then no percent and no remaining).
  Progress(bool enabled, int64_t totalFrames, int inputRate);

  // `framesDone` input sample frames read so far. Redraws at most five times a second.
  void Update(int64_t framesDone);
  // Clears the progress line (before the summary or an error message).
  void Clear();

  double ElapsedSeconds() const;

  // "42% 0:03 elapsed, 0:04 remaining, 57.1x real time" (without percent and remaining
  // when the length is unknown).
  static std::string Line(int64_t framesDone, int64_t totalFrames, int inputRate, double elapsed);

 private:
  bool enabled_;
  bool drawn_ = false;
  int64_t total_;
  int rate_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

// ", 0.4x real time" (one decimal below 10x, none from there), for the summary: a live
// run shows about 1.0x, not a rounded-down 0x.
std::string FormatSpeed(double ratio);

// "1:02:03" / "2:03" for a count of seconds.
std::string FormatClock(double seconds);

}  // namespace zrcli
