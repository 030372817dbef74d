/*
 * Generates six-channel float test signals at 48 kHz, computed frame by frame as they are read.
 * Ident and Pink split the length into six equal turns and sound one channel in each, followed by
 * a pause, while Sweep plays the same tone on all channels at once. Read clears a frame and lets
 * the chosen generator fill it from position_, which carries over between calls, so the block size
 * does not change the signal.
 */
#include "cli/test_signal.h"

#include <cmath>
#include <cstring>

namespace zrcli {

// Indexed by turn, whereas kIdentFrequency is indexed by slot. Taken in this order the tones rise
// through 500, 630, 800, 1000 and 1250 Hz, and the LFE's 50 Hz comes last.
const int kIdentOrder[SlotCount] = {SlotL, SlotC, SlotR, SlotRs, SlotLs, SlotLfe};
const double kIdentFrequency[SlotCount] = {500.0, 800.0, 630.0, 50.0, 1250.0, 1000.0};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr double kToneLevel = 0.25;      // -12 dBFS
constexpr double kFadeSeconds = 0.010;

// Raised-cosine gain over 480 samples at each end: 0 at the first and last sample, 0.5 at sample
// 240, 1 from sample 480. In a signal too short for both ramps the smaller one holds, so full
// level is not reached.
double Fade(int64_t n, int64_t length) {
  const double fade = kFadeSeconds * kRate;
  double in = static_cast<double>(n) / fade, out = static_cast<double>(length - 1 - n) / fade;
  double x = std::fmin(1.0, std::fmin(in, out));
  if (x <= 0.0) return 0.0;
  return 0.5 - 0.5 * std::cos(kPi * x);
}

// Pink noise from white noise through Paul Kellet's economy filter (within 0.5 dB of
// -3 dB/octave above 10 Hz), on a 64-bit LCG so that every run gives the same signal.
class PinkNoise {
 public:
  explicit PinkNoise(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits fit a double exactly; divided by 2^52 less 1 they give values from -1 up to
    // just below 1.
    double white = static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    b0_ = 0.99765 * b0_ + white * 0.0990460;
    b1_ = 0.96300 * b1_ + white * 0.2965164;
    b2_ = 0.57000 * b2_ + white * 1.0526913;
    return b0_ + b1_ + b2_ + white * 0.1848;
  }

 private:
  uint64_t state_;
  double b0_ = 0, b1_ = 0, b2_ = 0;
};

// Second-order Butterworth low-pass (bilinear transform), run twice for 24 dB/octave.
class LowPass {
 public:
  explicit LowPass(double cutoff) {
    double k = std::tan(kPi * cutoff / kRate), q = std::sqrt(0.5);
    double norm = 1.0 / (1.0 + k / q + k * k);
    a0_ = k * k * norm;
    a1_ = 2.0 * a0_;
    a2_ = a0_;
    b1_ = 2.0 * (k * k - 1.0) * norm;
    b2_ = (1.0 - k / q + k * k) * norm;
  }
  double Run(double x) {
    double y = a0_ * x + z1_;
    // z1_ takes the old z2_, so it must be updated before z2_ is.
    z1_ = a1_ * x - b1_ * y + z2_;
    z2_ = a2_ * x - b2_ * y;
    return y;
  }

 private:
  double a0_, a1_, a2_, b1_, b2_, z1_ = 0, z2_ = 0;
};

class TestSignalInput final : public InputReader {
 public:
  TestSignalInput(TestSignal signal, double seconds) : signal_(signal) {
    total_ = static_cast<int64_t>(std::llround(seconds * kRate));
    if (total_ < 1) total_ = 1;
    // Rounded up so that it is at least 1 and position_ / turn_ stays below six. 12 seconds are
    // 576000 frames, or 96000 a turn: 72000 of sound, then 24000 of silence.
    turn_ = (total_ + SlotCount - 1) / SlotCount;
    info_.description = signal == TestSignal::Ident   ? "test signal: channel identification"
                        : signal == TestSignal::Sweep ? "test signal: sweep 20 Hz - 20 kHz"
                                                      : "test signal: pink noise per channel";
    info_.channels = SlotCount;
    info_.sampleRate = 48000;
    info_.frames = total_;
    info_.nativeKind = SampleKind::Float32;
    info_.positions = {ChannelPosition::FrontLeft,  ChannelPosition::FrontRight,
                       ChannelPosition::FrontCenter, ChannelPosition::Lfe,
                       ChannelPosition::SideLeft,   ChannelPosition::SideRight};
  }

  const InputInfo& Info() const override { return info_; }

  long Read(void* out, long maxFrames, SampleKind kind, std::string* error) override {
    if (kind != SampleKind::Float32) {
      *error = "test signal read in a foreign sample kind";
      return -1;
    }
    float* dst = static_cast<float*>(out);
    long n = 0;
    for (; n < maxFrames && position_ < total_; ++n, ++position_) {
      float* frame = dst + static_cast<size_t>(n) * SlotCount;
      std::memset(frame, 0, sizeof(float) * SlotCount);
      switch (signal_) {
        case TestSignal::Ident: Ident(frame); break;
        case TestSignal::Sweep: Sweep(frame); break;
        default: Pink(frame); break;
      }
    }
    return n;
  }

 private:
  void Ident(float* frame) {
    int64_t turn = position_ / turn_, within = position_ % turn_;
    if (turn >= SlotCount) return;
    int64_t toneLength = turn_ * 3 / 4;
    if (within >= toneLength) return;
    int slot = kIdentOrder[turn];
    double phase = 2.0 * kPi * kIdentFrequency[slot] * static_cast<double>(within) / kRate;
    frame[slot] = static_cast<float>(kToneLevel * Fade(within, toneLength) * std::sin(phase));
  }

  void Sweep(float* frame) {
    // Phase of an exponential sweep f(t) = f0 * (f1/f0)^(t/T).
    const double f0 = 20.0, f1 = 20000.0, T = static_cast<double>(total_) / kRate;
    const double t = static_cast<double>(position_) / kRate, r = std::log(f1 / f0);
    // The integral of f(t), so the phase runs on smoothly as the frequency rises. Halfway through,
    // the frequency is the geometric mean of the two ends, about 632 Hz.
    double phase = 2.0 * kPi * f0 * T / r * (std::exp(t * r / T) - 1.0);
    float v = static_cast<float>(kToneLevel * Fade(position_, total_) * std::sin(phase));
    for (int s = 0; s < SlotCount; ++s) frame[s] = v;
  }

  void Pink(float* frame) {
    int64_t turn = position_ / turn_, within = position_ % turn_;
    if (turn >= SlotCount) return;
    int64_t noiseLength = turn_ * 3 / 4;
    // Drawn before the check for the pause, so the noise and the LFE filters run on through
    // silence, and each turn starts at a different place in the noise.
    double x = noise_.Next();
    int slot = kIdentOrder[turn];
    if (slot == SlotLfe) x = lfe2_.Run(lfe1_.Run(x));
    if (within >= noiseLength) return;
    // The generator's output has an RMS of 1.74 (1.07 low-passed); both come to 0.1, -20 dBFS,
    // with peaks below -6 dBFS.
    const double scale = slot == SlotLfe ? 0.1 / 1.065 : 0.1 / 1.735;
    frame[slot] = static_cast<float>(scale * x * Fade(within, noiseLength));
  }

  TestSignal signal_;
  InputInfo info_;
  int64_t total_ = 0, turn_ = 1, position_ = 0;
  PinkNoise noise_{1};
  // Two objects because each pass of the filter needs its own state.
  LowPass lfe1_{120.0}, lfe2_{120.0};
};

}  // namespace

// Twelve seconds give each of the six channels a turn of two.
double DefaultDuration(TestSignal signal) { return signal == TestSignal::Sweep ? 10.0 : 12.0; }

std::unique_ptr<InputReader> OpenTestSignal(TestSignal signal, double seconds) {
  return std::unique_ptr<InputReader>(new TestSignalInput(signal, seconds));
}

}  // namespace zrcli
