// The dca PCM in front of a slave that plays only when the test says so (the zrclock test
// PCM), or in real time: the delay counts the slave's frames too, a starved or paused
// stream keeps the slave fed with encoded silence, an underrun of the application loses
// nothing, a failing slave is reported, not hidden, and a timer-driven client that keeps
// a large buffer partly full never underruns.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alsa_test_support.h"

namespace {

using zralsatest::SampleFormat;

struct Clock {
  void (*reset)();
  void (*play)(unsigned long);
  void (*autoplay)(int);
  void (*fail)(int);
  const uint8_t* (*data)(size_t*);
  size_t (*dryCount)();
  size_t (*dryAt)(size_t);
  unsigned long (*queued)();

  std::string Written() const {
    size_t bytes = 0;
    const uint8_t* p = data(&bytes);
    return std::string(reinterpret_cast<const char*>(p), bytes);
  }
};

class DcaRealtimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zralsatest::UseTestConfig();
    // Loaded here first, so that alsa-lib's dlopen finds the same instance.
    handle_ = dlopen(ZR_CLOCK_PCM_PATH, RTLD_NOW);
  }
  void SetUp() override {
    ASSERT_NE(handle_, nullptr) << dlerror();
    clock_.reset = reinterpret_cast<void (*)()>(dlsym(handle_, "zrclock_reset"));
    clock_.play = reinterpret_cast<void (*)(unsigned long)>(dlsym(handle_, "zrclock_play"));
    clock_.autoplay = reinterpret_cast<void (*)(int)>(dlsym(handle_, "zrclock_autoplay"));
    clock_.fail = reinterpret_cast<void (*)(int)>(dlsym(handle_, "zrclock_fail"));
    clock_.data = reinterpret_cast<const uint8_t* (*)(size_t*)>(dlsym(handle_, "zrclock_data"));
    clock_.dryCount = reinterpret_cast<size_t (*)()>(dlsym(handle_, "zrclock_dry_count"));
    clock_.dryAt = reinterpret_cast<size_t (*)(size_t)>(dlsym(handle_, "zrclock_dry_at"));
    clock_.queued = reinterpret_cast<unsigned long (*)()>(dlsym(handle_, "zrclock_queued"));
    ASSERT_TRUE(clock_.reset && clock_.play && clock_.autoplay && clock_.fail && clock_.data &&
                clock_.dryCount && clock_.dryAt && clock_.queued);
    clock_.reset();
  }
  void TearDown() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  // Non-blocking, S16_LE, periods of 512 in a buffer of 2048, started at 512 frames; the
  // slave's buffer is sized from it (2048 + 1024 frames).
  ::testing::AssertionResult OpenStream() {
    int err = snd_pcm_open(&pcm_, "dca:SLAVE=zrclock", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return ::testing::AssertionFailure() << "open: " << snd_strerror(err);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    err = snd_pcm_hw_params_any(pcm_, hw);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm_, hw, 6);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm_, hw, 48000, 0);
    if (err >= 0) err = snd_pcm_hw_params_set_period_size(pcm_, hw, 512, 0);
    if (err >= 0) err = snd_pcm_hw_params_set_buffer_size(pcm_, hw, 2048);
    if (err >= 0) err = snd_pcm_hw_params(pcm_, hw);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (err >= 0) err = snd_pcm_sw_params_current(pcm_, sw);
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, 512);
    if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
    if (err < 0) return ::testing::AssertionFailure() << "setup: " << snd_strerror(err);
    return ::testing::AssertionSuccess();
  }

  // Tone frames [start, start + frames) in ALSA order; the count written or an error.
  snd_pcm_sframes_t WriteTones(size_t start, size_t frames) {
    std::vector<uint8_t> bytes = zralsatest::ToneFrames(frames, SampleFormat::kS16, false, start);
    return snd_pcm_writei(pcm_, bytes.data(), frames);
  }
  snd_pcm_sframes_t Delay() {
    snd_pcm_sframes_t d = -1;
    int err = snd_pcm_delay(pcm_, &d);
    return err < 0 ? err : d;
  }
  void Finish() {
    clock_.autoplay(1);
    EXPECT_EQ(snd_pcm_nonblock(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_drain(pcm_), 0);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    clock_.autoplay(0);
  }

  static void* handle_;
  Clock clock_;
  snd_pcm_t* pcm_ = nullptr;
};

void* DcaRealtimeTest::handle_ = nullptr;

std::vector<uint8_t> SlotTones(size_t frames, size_t start = 0) {
  return zralsatest::ToneFrames(frames, SampleFormat::kS16, true, start);
}

// Splits what the slave got into the bursts of encoded silence (counted) and the rest.
std::string WithoutSilence(const std::string& written, size_t* silenceBursts) {
  static const std::string silence =
      zralsatest::ReferenceBursts(std::vector<uint8_t>(512 * 12, 0), 0);
  std::string rest;
  *silenceBursts = 0;
  for (size_t at = 0; at + 2048 <= written.size(); at += 2048) {
    if (written.compare(at, 2048, silence) == 0) {
      ++*silenceBursts;
    } else {
      rest.append(written, at, 2048);
    }
  }
  return rest;
}

// The application starves the slave, then lets it run dry altogether and recovers: the
// slave gets encoded silence in the gaps and never runs dry itself (the receiver stays
// locked), every accepted frame plays, and the delay counts the silence ahead.
TEST_F(DcaRealtimeTest, StarvingKeepsTheSlaveFedWithSilenceAndLosesNothing) {
  zralsatest::OnFreshThread([&] {
    ASSERT_TRUE(OpenStream());
    ASSERT_EQ(WriteTones(0, 2048), 2048);
    // Started at once with all four bursts in the slave: nothing waits for a later call.
    EXPECT_EQ(clock_.queued(), 2048u);
    EXPECT_EQ(snd_pcm_avail(pcm_), 0);
    EXPECT_EQ(Delay(), 2048 + 480);
    clock_.play(1024);
    EXPECT_EQ(snd_pcm_avail(pcm_), 1024);
    ASSERT_EQ(WriteTones(2048, 100), 100);
    EXPECT_EQ(Delay(), 1024 + 100 + 480);
    // The slave plays all it has: the next call sends a burst of silence; the 100 frames
    // wait for their frame to fill, and no underrun is reported.
    clock_.play(1024);
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048 - 100);
    EXPECT_EQ(clock_.queued(), 512u);
    EXPECT_EQ(Delay(), 100 + 512 + 480);
    clock_.play(512);
    EXPECT_EQ(Delay(), 100 + 512 + 480) << "silence again";
    ASSERT_EQ(WriteTones(2148, 412), 412);
    EXPECT_EQ(clock_.queued(), 1024u) << "behind the silence";
    // Everything of the stream played: an underrun for the application, which prepares a
    // new stream; the slave plays on with silence meanwhile.
    clock_.play(1024);
    EXPECT_EQ(snd_pcm_avail(pcm_), -EPIPE);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_XRUN);
    ASSERT_EQ(snd_pcm_prepare(pcm_), 0);
    EXPECT_EQ(clock_.queued(), 512u);
    ASSERT_EQ(WriteTones(10000, 1024), 1024);
    Finish();
  });
  EXPECT_EQ(clock_.dryCount(), 0u) << "the slave never ran dry";
  size_t silenceBursts = 0;
  std::string stream = WithoutSilence(clock_.Written(), &silenceBursts);
  EXPECT_EQ(silenceBursts, 3u);
  std::string expected = zralsatest::ReferenceBurstsInSequence(
      {SlotTones(2560), zralsatest::WithDrainTail(SlotTones(1024, 10000), 0)}, 0);
  EXPECT_TRUE(stream == expected) << "every frame of both streams, in order";
}

// Pause holds the frames not yet encoded; the bursts already with the slave play out, then
// it gets silence. Released, the stream goes on: nothing lost or repeated.
TEST_F(DcaRealtimeTest, PauseSendsSilenceOnceTheQueuedBurstsHavePlayed) {
  zralsatest::OnFreshThread([&] {
    ASSERT_TRUE(OpenStream());
    ASSERT_EQ(WriteTones(0, 2048), 2048);
    clock_.play(1024);
    ASSERT_EQ(WriteTones(2048, 1000), 1000);
    ASSERT_EQ(snd_pcm_pause(pcm_, 1), 0);
    clock_.play(1536);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_PAUSED);
    EXPECT_EQ(Delay(), 3048 - 2560 + 512 + 480) << "the frames held, the silence, the codec";
    clock_.play(512);
    EXPECT_EQ(Delay(), 3048 - 2560 + 512 + 480);
    ASSERT_EQ(snd_pcm_pause(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_RUNNING);
    ASSERT_EQ(WriteTones(3048, 1000), 1000);
    Finish();
  });
  EXPECT_EQ(clock_.dryCount(), 0u);
  size_t silenceBursts = 0;
  std::string stream = WithoutSilence(clock_.Written(), &silenceBursts);
  EXPECT_EQ(silenceBursts, 2u);
  EXPECT_TRUE(stream == zralsatest::ReferenceBursts(zralsatest::WithDrainTail(SlotTones(4048), 0), 0))
      << "nothing lost or repeated";
}

TEST_F(DcaRealtimeTest, SlaveErrorsReachTheApplication) {
  ASSERT_TRUE(OpenStream());
  ASSERT_EQ(WriteTones(0, 1024), 1024);
  clock_.fail(-ENODEV);
  EXPECT_LT(snd_pcm_avail(pcm_), 0);
  EXPECT_LT(WriteTones(1024, 512), 0);
  EXPECT_LT(Delay(), 0);
  clock_.fail(0);
}

// A poller that asked for POLLOUT gets POLLOUT alone when there is room, and POLLERR when
// the slave fails: a sound server takes any other bit for an error of the device.
TEST_F(DcaRealtimeTest, PollReportsOnlyTheEventsAskedFor) {
  ASSERT_TRUE(OpenStream());
  ASSERT_EQ(WriteTones(0, 1024), 1024);
  int count = snd_pcm_poll_descriptors_count(pcm_);
  ASSERT_GT(count, 0);
  std::vector<pollfd> fds(static_cast<size_t>(count));
  ASSERT_EQ(snd_pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(count)), count);
  ASSERT_GT(poll(fds.data(), fds.size(), 1000), 0);
  unsigned short revents = 0xFFFF;
  ASSERT_EQ(snd_pcm_poll_descriptors_revents(pcm_, fds.data(), fds.size(), &revents), 0);
  EXPECT_EQ(revents, POLLOUT);
  clock_.fail(-ENODEV);
  ASSERT_GT(poll(fds.data(), fds.size(), 1000), 0);
  revents = 0;
  ASSERT_EQ(snd_pcm_poll_descriptors_revents(pcm_, fds.data(), fds.size(), &revents), 0);
  EXPECT_EQ(revents, POLLERR);
  clock_.fail(0);
}

// What a timer-driven sound server does (PipeWire at a quantum of 2048): mmap access, a
// large buffer, woken every 2048 frames and kept 8192 frames full, over a slave that plays
// in real time. Everything it queued must play without further calls: no underrun, and the
// tone decodes at its whole length without a gap.
TEST_F(DcaRealtimeTest, TimerDrivenClientOverARealTimeSlaveGetsNoUnderrun) {
  constexpr snd_pcm_uframes_t kBuffer = 16384, kWake = 2048, kKeep = 8192;
  constexpr size_t kTotal = 48000 + 700;
  std::vector<uint8_t> tone = zralsatest::ToneFrames(kTotal, SampleFormat::kS16, false);
  size_t written = 0;
  int underruns = 0;
  // What the delay adds to the frames the application has queued, beyond the codec delay.
  snd_pcm_sframes_t addedMin = 1 << 30, addedMax = -(1 << 30);
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(snd_pcm_open(&pcm_, "dca:SLAVE=zrclockrt", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    ASSERT_GE(snd_pcm_hw_params_any(pcm_, hw), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_channels(pcm_, hw, 6), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_rate(pcm_, hw, 48000, 0), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_period_size(pcm_, hw, kWake, 0), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_buffer_size(pcm_, hw, kBuffer), 0);
    ASSERT_EQ(snd_pcm_hw_params(pcm_, hw), 0);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t boundary = 0;
    ASSERT_EQ(snd_pcm_sw_params_current(pcm_, sw), 0);
    ASSERT_EQ(snd_pcm_sw_params_get_boundary(sw, &boundary), 0);
    ASSERT_EQ(snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary), 0);
    ASSERT_EQ(snd_pcm_sw_params(pcm_, sw), 0);

    // Tops the queue up to kKeep frames through mmap_begin/commit.
    auto fill = [&](snd_pcm_uframes_t queued) {
      snd_pcm_uframes_t want = queued < kKeep ? kKeep - queued : 0;
      want = std::min<snd_pcm_uframes_t>(want, kTotal - written);
      while (want > 0) {
        const snd_pcm_channel_area_t* areas;
        snd_pcm_uframes_t offset, frames = want;
        ASSERT_GE(snd_pcm_mmap_begin(pcm_, &areas, &offset, &frames), 0);
        auto* dst = static_cast<uint8_t*>(areas[0].addr) + areas[0].first / 8 + offset * 12;
        std::memcpy(dst, tone.data() + written * 12, frames * 12);
        ASSERT_EQ(snd_pcm_mmap_commit(pcm_, offset, frames), static_cast<snd_pcm_sframes_t>(frames));
        written += frames;
        want -= frames;
      }
    };
    ASSERT_EQ(snd_pcm_prepare(pcm_), 0);
    fill(0);
    ASSERT_EQ(snd_pcm_start(pcm_), 0);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (written < kTotal) {
      next.tv_nsec += static_cast<long>(kWake * 1000000000ull / 48000);
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) {
        ++underruns;
        ASSERT_EQ(snd_pcm_prepare(pcm_), 0);
        fill(0);
        ASSERT_EQ(snd_pcm_start(pcm_), 0);
        continue;
      }
      snd_pcm_sframes_t delay = 0;
      ASSERT_EQ(snd_pcm_delay(pcm_, &delay), 0);
      snd_pcm_sframes_t added = delay - (static_cast<snd_pcm_sframes_t>(kBuffer) - avail) - 480;
      addedMin = std::min(addedMin, added);
      addedMax = std::max(addedMax, added);
      fill(kBuffer - static_cast<snd_pcm_uframes_t>(avail));
    }
    ASSERT_EQ(snd_pcm_nonblock(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_drain(pcm_), 0);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  });
  EXPECT_EQ(underruns, 0);
  EXPECT_EQ(clock_.dryCount(), 0u);
  EXPECT_GE(addedMin, -48) << "no more than the clock moves between avail and delay";
  EXPECT_LE(addedMax, 1024) << "latency beyond the queued frames and the codec delay";
  std::printf("added latency %ld..%ld frames, %d underruns\n", static_cast<long>(addedMin),
              static_cast<long>(addedMax), underruns);

  std::string dir = zrtest::MakeTestDir();
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/timer.spdif";
  std::string bursts = clock_.Written();
  ASSERT_TRUE(zrtest::WriteBinaryFile(path, bursts.data(), bursts.size()));
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_GE(decoded.FrameCount(), kTotal + 480) << "every frame played";
  // No gap: every stretch of 240 frames of the front-left tone carries it.
  std::vector<float> left = decoded.Channel(zralsatest::kDecodedIndexOfAlsa[0]);
  size_t quiet = 0;
  for (size_t start = 480 + 240; start + 240 <= std::min(left.size(), kTotal + 480 - 240); start += 240) {
    double energy = 0.0;
    for (size_t i = start; i < start + 240; ++i) energy += static_cast<double>(left[i]) * left[i];
    if (std::sqrt(energy / 240.0) < 0.5 * zralsatest::kAmplitude / std::sqrt(2.0)) ++quiet;
  }
  EXPECT_EQ(quiet, 0u) << "stretches of 240 frames without the tone";
}

TEST_F(DcaRealtimeTest, RefusesAtOpenASlaveWithoutFortyEightKilohertz) {
  EXPECT_EQ(snd_pcm_open(&pcm_, "dca:SLAVE=zrclock44", SND_PCM_STREAM_PLAYBACK, 0), -EINVAL);
  EXPECT_EQ(pcm_, nullptr);
}

}  // namespace
