// Test-only ALSA PCM type "zrclock": a playback PCM for 48 kHz (or `rate`) S16_LE stereo
// that plays only when the test says so, so that underruns, pauses and slave errors can be
// made to happen at known points. It records every byte written to it and the byte offsets
// at which it ran dry. The test reaches its state through the C functions below (the test
// loads this module itself before alsa-lib does, so both share one instance).
//
// With `realtime true` it plays instead at the rate of the monotonic clock from its start,
// as a sound card does, wakes its poller every millisecond through a timer, and runs dry
// (an underrun) when the clock passes the written data. With `file PATH` it also appends
// every byte written to that file, so that a sound server that loads it can be checked
// from outside.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ClockState {
  std::vector<uint8_t> written;     // everything ever written, across prepares
  std::vector<size_t> dryAt;        // offsets in `written` where playing ran past the data
  snd_pcm_uframes_t played = 0;     // frames played since the last prepare
  snd_pcm_uframes_t queuedEnd = 0;  // frames written since the last prepare
  snd_pcm_uframes_t availMin = 1;
  bool running = false;
  bool xrun = false;
  bool autoplay = false;
  int failWith = 0;
};

ClockState g;

struct ClockPcm {
  snd_pcm_ioplug_t io;
  int fd = -1;
  long rate = 48000;
  bool realtime = false;
  FILE* file = nullptr;
  timespec startedAt{};
  snd_pcm_uframes_t playedAtStart = 0;
};

ClockPcm* From(snd_pcm_ioplug_t* io) { return static_cast<ClockPcm*>(io->private_data); }

// Real time: the frames the clock has played since the start, up to the written data; past
// it the stream has run dry.
void FollowTheClock(ClockPcm* p, bool draining = false) {
  if (!p->realtime || !g.running || g.xrun) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  double seconds = static_cast<double>(now.tv_sec - p->startedAt.tv_sec) +
                   1e-9 * static_cast<double>(now.tv_nsec - p->startedAt.tv_nsec);
  auto target = p->playedAtStart + static_cast<snd_pcm_uframes_t>(seconds * static_cast<double>(p->rate));
  if (target > g.queuedEnd && draining) {
    g.played = g.queuedEnd;
  } else if (target > g.queuedEnd) {
    g.played = g.queuedEnd;
    g.xrun = true;
    g.running = false;
    g.dryAt.push_back(g.written.size());
  } else {
    g.played = target;
  }
}

int ClockStart(snd_pcm_ioplug_t* io) {
  ClockPcm* p = From(io);
  g.running = true;
  clock_gettime(CLOCK_MONOTONIC, &p->startedAt);
  p->playedAtStart = g.played;
  return 0;
}
int ClockStop(snd_pcm_ioplug_t*) {
  g.running = false;
  return 0;
}
snd_pcm_sframes_t ClockPointer(snd_pcm_ioplug_t* io) {
  if (g.failWith < 0) return g.failWith;
  FollowTheClock(From(io));
  if (g.xrun) return -EPIPE;
  if (g.autoplay && g.running) g.played = g.queuedEnd;
  return static_cast<snd_pcm_sframes_t>(g.played);
}
snd_pcm_sframes_t ClockTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  ClockPcm* clock = From(io);
  FollowTheClock(clock);
  const size_t before = g.written.size();
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const uint8_t* p = static_cast<const uint8_t*>(areas[ch].addr) +
                         (areas[ch].first + (offset + i) * areas[ch].step) / 8;
      g.written.insert(g.written.end(), p, p + 2);
    }
  }
  g.queuedEnd += size;
  if (clock->file != nullptr) {
    std::fwrite(g.written.data() + before, 1, g.written.size() - before, clock->file);
    std::fflush(clock->file);
  }
  return static_cast<snd_pcm_sframes_t>(size);
}
int ClockPrepare(snd_pcm_ioplug_t*) {
  g.played = 0;
  g.queuedEnd = 0;
  g.xrun = false;
  g.running = false;
  return 0;
}
int ClockDrain(snd_pcm_ioplug_t* io) {
  ClockPcm* p = From(io);
  while (p->realtime && g.running && !g.xrun && g.played < g.queuedEnd) {
    usleep(1000);
    FollowTheClock(p, true);
  }
  g.played = g.queuedEnd;
  return 0;
}
int ClockSwParams(snd_pcm_ioplug_t*, snd_pcm_sw_params_t* params) {
  snd_pcm_uframes_t v = 1;
  snd_pcm_sw_params_get_avail_min(params, &v);
  g.availMin = v ? v : 1;
  return 0;
}
int ClockPollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
  ClockPcm* p = From(io);
  if (p->realtime) {
    uint64_t ticks;
    if (read(p->fd, &ticks, sizeof ticks) < 0) ticks = 0;
  }
  FollowTheClock(p);
  if (g.autoplay && g.running) g.played = g.queuedEnd;
  snd_pcm_uframes_t queued = g.queuedEnd - g.played;
  *revents = (g.xrun || g.failWith) ? POLLERR : (io->buffer_size - queued >= g.availMin ? POLLOUT : 0);
  return 0;
}
int ClockClose(snd_pcm_ioplug_t* io) {
  ClockPcm* p = From(io);
  if (p->fd >= 0) close(p->fd);
  if (p->file != nullptr) std::fclose(p->file);
  delete p;
  return 0;
}

const snd_pcm_ioplug_callback_t kClockCallbacks = [] {
  snd_pcm_ioplug_callback_t c;
  std::memset(&c, 0, sizeof(c));
  c.start = ClockStart;
  c.stop = ClockStop;
  c.pointer = ClockPointer;
  c.transfer = ClockTransfer;
  c.prepare = ClockPrepare;
  c.drain = ClockDrain;
  c.sw_params = ClockSwParams;
  c.poll_revents = ClockPollRevents;
  c.close = ClockClose;
  return c;
}();

}  // namespace

extern "C" {

// Forgets everything recorded.
void zrclock_reset() { g = ClockState(); }
// Plays `frames` frames; playing past the written data is an underrun at that offset.
void zrclock_play(unsigned long frames) {
  if (!g.running || g.xrun) return;
  snd_pcm_uframes_t queued = g.queuedEnd - g.played;
  if (frames > queued) {
    g.played = g.queuedEnd;
    g.xrun = true;
    g.running = false;
    g.dryAt.push_back(g.written.size());
  } else {
    g.played += frames;
  }
}
// From now on plays whatever is written at once.
void zrclock_autoplay(int on) { g.autoplay = on != 0; }
// Makes the pointer report `err` (0: stop failing).
void zrclock_fail(int err) { g.failWith = err; }
const uint8_t* zrclock_data(size_t* bytes) {
  *bytes = g.written.size();
  return g.written.data();
}
size_t zrclock_dry_count() { return g.dryAt.size(); }
size_t zrclock_dry_at(size_t i) { return i < g.dryAt.size() ? g.dryAt[i] : 0; }
unsigned long zrclock_queued() { return g.queuedEnd - g.played; }

SND_PCM_PLUGIN_DEFINE_FUNC(zrclock) {
  ClockPcm* p = new ClockPcm;
  std::memset(&p->io, 0, sizeof(p->io));
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "rate") == 0) snd_config_get_integer(n, &p->rate);
    if (std::strcmp(id, "realtime") == 0) p->realtime = snd_config_get_bool(n) > 0;
    const char* path = nullptr;
    if (std::strcmp(id, "file") == 0 && snd_config_get_string(n, &path) >= 0 && path && *path)
      p->file = std::fopen(path, "ab");
  }
  (void)root;
  if (p->realtime) {
    p->fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    itimerspec every{{0, 1000000}, {0, 1000000}};
    timerfd_settime(p->fd, 0, &every, nullptr);
  } else {
    p->fd = eventfd(0, EFD_NONBLOCK);
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "test clock";
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  p->io.poll_fd = p->fd;
  p->io.poll_events = p->realtime ? POLLIN : POLLOUT;
  p->io.callback = &kClockCallbacks;
  p->io.private_data = p;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    close(p->fd);
    delete p;
    return err;
  }
  static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses);
  snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
  snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
  snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, static_cast<unsigned>(p->rate),
                                  static_cast<unsigned>(p->rate));
  snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 20);
  snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 512, 1 << 22);
  snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  *pcmp = p->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(zrclock)
}
