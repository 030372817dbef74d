/*
 * Keeps a single status line on stderr, redrawn in place while the work runs. Update limits how
 * often that happens and has Line build the text from the frames done and the time since
 * construction; Clear wipes it. A disabled Progress prints nothing.
 */
#include "cli/progress.h"

#include <cmath>
#include <cstdio>

namespace zrcli {

std::string FormatClock(double seconds) {
  // Written as a negation so that NaN becomes 0 as well as negative values.
  if (!(seconds >= 0.0)) seconds = 0.0;
  // Rounded before it is split, so 59.6 gives 1:00 and not 0:60.
  long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

std::string FormatSpeed(double ratio) {
  char text[64];
  std::snprintf(text, sizeof(text), ratio >= 10.0 ? ", %.0fx real time" : ", %.1fx real time", ratio);
  return text;
}

Progress::Progress(bool enabled, int64_t totalFrames, int inputRate)
    : enabled_(enabled), total_(totalFrames), rate_(inputRate > 0 ? inputRate : 48000) {
  start_ = std::chrono::steady_clock::now();
  lastDraw_ = start_;
}

double Progress::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::Line(int64_t done, int64_t total, int rate, double elapsed) {
  const double audio = static_cast<double>(done) / (rate > 0 ? rate : 48000);
  std::string line;
  char text[96];
  if (total > 0) {
    double fraction = std::fmin(1.0, static_cast<double>(done) / static_cast<double>(total));
    std::snprintf(text, sizeof(text), "%3d%% ", static_cast<int>(fraction * 100.0));
    line += text;
    line += FormatClock(elapsed) + " elapsed, ";
    // Assumes the pace so far holds: 25% done after 10 s leaves 10 * 0.75 / 0.25 = 30 s. At
    // fraction 0 there is no pace to divide by.
    line += fraction > 0.0 ? FormatClock(elapsed * (1.0 - fraction) / fraction) : std::string("-:--");
    line += " remaining";
  } else {
    line += FormatClock(audio) + " of audio, " + FormatClock(elapsed) + " elapsed";
  }
  if (elapsed > 0.0) {
    std::snprintf(text, sizeof(text), ", %.1fx real time", audio / elapsed);
    line += text;
  }
  return line;
}

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // The first call, or the first after Clear, draws at once.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  std::string line = Line(done, total_, rate_, ElapsedSeconds());
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace zrcli
