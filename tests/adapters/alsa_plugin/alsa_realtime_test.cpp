// The dca PCM in front of a slave that plays only when the test says so (the zrclock test
// PCM): the delay counts the slave's frames too, an underrun stops between two bursts and
// reaches the application, pause lets the slave play out whole bursts, and a failing slave
// is reported, not hidden.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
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
  // slave holds 3 bursts (1536 frames).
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

TEST_F(DcaRealtimeTest, UnderrunStopsBetweenBurstsReachesTheApplicationAndRecovers) {
  zralsatest::OnFreshThread([&] {
    ASSERT_TRUE(OpenStream());
    ASSERT_EQ(WriteTones(0, 2048), 2048);
    // The frames move on at the next pointer update: the four bursts take all 2048 frames
    // from the buffer, three of them in the slave, the fourth waiting for room.
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048);
    EXPECT_EQ(clock_.queued(), 1536u);
    EXPECT_EQ(Delay(), 2048);
    ASSERT_EQ(WriteTones(2048, 100), 100);
    EXPECT_EQ(Delay(), 100 + 512 + 1536);
    // Room in the slave: the waiting burst goes, the 100 frames join the next frame.
    clock_.play(512);
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048);
    EXPECT_EQ(clock_.queued(), 1536u);
    EXPECT_EQ(Delay(), 1536 + 100);
    // A burst made and waiting; the other 288 frames stay in the buffer meanwhile.
    ASSERT_EQ(WriteTones(2148, 700), 700);
    EXPECT_EQ(Delay(), 1536 + 700 + 100) << "not moved on yet";
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048 - 288);
    EXPECT_EQ(snd_pcm_rewindable(pcm_), 288);
    EXPECT_EQ(Delay(), 1536 + 512 + 288);
    // The slave plays past its data: it runs dry after its last whole burst.
    clock_.play(2000);
    EXPECT_EQ(snd_pcm_avail(pcm_), -EPIPE);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_XRUN);
    EXPECT_EQ(WriteTones(2848, 100), -EPIPE);
    ASSERT_EQ(snd_pcm_prepare(pcm_), 0);
    ASSERT_EQ(WriteTones(10000, 1024), 1024);
    Finish();
  });
  ASSERT_EQ(clock_.dryCount(), 1u);
  EXPECT_EQ(clock_.dryAt(0), 4u * 2048) << "dry after four whole bursts";
  std::string written = clock_.Written();
  EXPECT_EQ(written.size() % 2048, 0u);
  // The plugin encoded five bursts of the first stream (the fifth was waiting and went with
  // the prepare), then two of the second with a new encoder.
  std::string reference = zralsatest::ReferenceBurstsInSequence({SlotTones(2560), SlotTones(1024, 10000)}, 0);
  ASSERT_EQ(reference.size(), 7u * 2048);
  std::string expected = reference.substr(0, 4 * 2048) + reference.substr(5 * 2048);
  EXPECT_TRUE(written == expected);
}

TEST_F(DcaRealtimeTest, PauseLetsTheSlavePlayOutWholeBurstsAndResumeGoesOn) {
  zralsatest::OnFreshThread([&] {
    ASSERT_TRUE(OpenStream());
    ASSERT_EQ(WriteTones(0, 2048), 2048);
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048);
    ASSERT_EQ(snd_pcm_pause(pcm_, 1), 0);
    // While paused the slave plays what it has and runs dry, between bursts.
    clock_.play(1536 + 300);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_PAUSED);
    EXPECT_EQ(Delay(), 512) << "the waiting burst";
    ASSERT_EQ(snd_pcm_pause(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(clock_.queued(), 512u);
    EXPECT_EQ(Delay(), 512);
    ASSERT_EQ(WriteTones(2048, 1000), 1000);
    Finish();
  });
  ASSERT_EQ(clock_.dryCount(), 1u);
  EXPECT_EQ(clock_.dryAt(0), 3u * 2048);
  EXPECT_TRUE(clock_.Written() == zralsatest::ReferenceBursts(SlotTones(3048), 0)) << "nothing lost or repeated";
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
      fill(kBuffer - static_cast<snd_pcm_uframes_t>(avail));
    }
    ASSERT_EQ(snd_pcm_nonblock(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_drain(pcm_), 0);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  });
  EXPECT_EQ(underruns, 0);
  EXPECT_EQ(clock_.dryCount(), 0u);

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
