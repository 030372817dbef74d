// The ALSA PCM type "dca": six-channel 48 kHz PCM in, one 2048-byte DTS burst per 512 sample
// frames out to a slave PCM opened for 48 kHz S16_LE stereo (normally the card's IEC958
// output with the non-audio status bit).
//
// Data path. The application's frames land in a ring of buffer_size frames, already in the
// encoder's slot order. From there they go to the encoder only while no burst is waiting
// for the slave; a finished burst is written to the slave only when the slave has room for
// all of it, so the slave (and the receiver behind it) only ever sees whole bursts, also
// when it runs dry. The hardware pointer this PCM reports is the count of frames handed to
// the encoder, so the frames still in the ring are the ones an application may rewind;
// the delay adds the frame being gathered, the waiting burst and the slave's own delay.
// Frames go from the ring to the encoder only in the pointer callback (and in drain): alsa-lib
// takes the value it returns as the hardware pointer, so what it lets an application rewind
// is never more than what is still in the ring.
//
// The slave is opened non-blocking; the plugin never sleeps except in drain. Its poll
// descriptors are this PCM's: room in the slave is what lets the data move on.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "alsa_plugin/burst_encoder.h"
#include "alsa_plugin/frame_intake.h"

namespace zralsa {
namespace {

constexpr unsigned kDefaultBursts = 3;
constexpr unsigned kMinBursts = 2;
constexpr unsigned kMaxBursts = 64;
constexpr unsigned kChmap[kChannels] = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL,
                                        SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};

struct DcaPcm {
  snd_pcm_ioplug_t io;  // first: the callbacks get &io back
  snd_pcm_t* slave = nullptr;
  snd_config_t* slaveTree = nullptr;  // kept while the slave is open when we built it
  std::string slaveName;
  unsigned bursts = kDefaultBursts;

  BurstEncoder encoder;
  IntakeFormat intake;
  std::vector<uint8_t> ring;
  snd_pcm_uframes_t ringFrames = 0;
  size_t frameBytes = 0;
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_uframes_t availMin = 1;

  snd_pcm_uframes_t consumed = 0;  // frames handed to the encoder, modulo boundary
  uint8_t burst[kBurstBytes];
  unsigned pendingFrames = 0;      // stereo frames of `burst` not yet with the slave
  bool slaveStartPending = false;  // start the slave once it holds data
  bool wroteToSlave = false;
  bool paused = false;
  bool configured = false;         // between hw_params and hw_free
  int error = 0;                   // a sticky failure of our own (the encoder)
};

DcaPcm* From(snd_pcm_ioplug_t* io) { return static_cast<DcaPcm*>(io->private_data); }

snd_pcm_uframes_t RingUsed(const DcaPcm* p) {
  return (p->io.appl_ptr + p->boundary - p->consumed) % p->boundary;
}

// Moves data on as far as the slave allows: the waiting burst to the slave (whole, never a
// part), then, with `feed`, ring frames into the encoder until the next burst is ready.
// Returns 0 or the slave's error.
int Pump(DcaPcm* p, bool feed) {
  if (p->error < 0) return p->error;
  // Asked every time, so that a failing slave shows even while nothing waits for it.
  snd_pcm_sframes_t room = snd_pcm_avail_update(p->slave);
  if (room < 0) return static_cast<int>(room);
  for (;;) {
    if (p->pendingFrames > 0) {
      if (static_cast<snd_pcm_uframes_t>(room) < p->pendingFrames) {
        room = snd_pcm_avail_update(p->slave);
        if (room < 0) return static_cast<int>(room);
      }
      if (static_cast<snd_pcm_uframes_t>(room) < p->pendingFrames) break;
      const uint8_t* from = p->burst + (kFrameSamples - p->pendingFrames) * 4;
      snd_pcm_sframes_t n = snd_pcm_writei(p->slave, from, p->pendingFrames);
      if (n == -EAGAIN) break;
      if (n < 0) return static_cast<int>(n);
      p->pendingFrames -= static_cast<unsigned>(n);
      room -= n;
      p->wroteToSlave = true;
      continue;
    }
    snd_pcm_uframes_t used = feed ? RingUsed(p) : 0;
    if (used == 0) break;
    snd_pcm_uframes_t pos = p->consumed % p->ringFrames;
    snd_pcm_uframes_t n = used;
    if (n > p->encoder.FramesToBurst()) n = p->encoder.FramesToBurst();
    if (n > p->ringFrames - pos) n = p->ringFrames - pos;
    bool ready = false;
    HRESULT hr = p->encoder.Add(p->ring.data() + pos * p->frameBytes, static_cast<uint32_t>(n),
                                p->burst, &ready);
    if (ZR_FAILED(hr)) {
      SNDERR("dca: the encoder failed (0x%08X)", static_cast<unsigned>(hr));
      p->error = -EIO;
      return p->error;
    }
    p->consumed = (p->consumed + n) % p->boundary;
    if (ready) p->pendingFrames = kFrameSamples;
  }
  if (p->slaveStartPending && p->wroteToSlave) {
    int err = snd_pcm_start(p->slave);
    if (err < 0) return err;
    p->slaveStartPending = false;
  }
  return 0;
}

bool Flowing(const DcaPcm* p) {
  return !p->paused &&
         (p->io.state == SND_PCM_STATE_RUNNING || p->io.state == SND_PCM_STATE_DRAINING);
}

// ---- callbacks ------------------------------------------------------------------------

int DcaStart(snd_pcm_ioplug_t* io) {
  // The slave starts once the first burst is in it (at the next pointer update).
  From(io)->slaveStartPending = true;
  return 0;
}

int DcaStop(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  p->pendingFrames = 0;
  p->slaveStartPending = false;
  p->paused = false;
  snd_pcm_drop(p->slave);
  return 0;
}

snd_pcm_sframes_t DcaPointer(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  if (p->error < 0) return p->error;
  if (Flowing(p)) {
    int err = Pump(p, true);
    if (err < 0) return err;
  }
  return static_cast<snd_pcm_sframes_t>(p->consumed);
}

snd_pcm_sframes_t DcaTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  DcaPcm* p = From(io);
  if (p->error < 0) return p->error;
  // The caller keeps size within the free part of the buffer, so the ring has room.
  CopyIntoRing(areas, offset, size, io->format, p->ring.data(), p->ringFrames,
               io->appl_ptr % p->ringFrames);
  // A failure of the slave shows at the next pointer update; these frames are taken.
  if (Flowing(p)) Pump(p, false);
  return static_cast<snd_pcm_sframes_t>(size);
}

int DcaHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* /*params*/) {
  DcaPcm* p = From(io);
  p->intake = IntakeFormatOf(io->format);
  if (!p->intake.supported || io->channels != kChannels || io->rate != kRate) {
    SNDERR("dca: needs %u channels at %u Hz in S16_LE, S32_LE, S24_LE, FLOAT_LE or FLOAT64_LE",
           kChannels, kRate);
    return -EINVAL;
  }
  p->frameBytes = static_cast<size_t>(p->intake.sampleBytes) * kChannels;
  p->ringFrames = io->buffer_size;
  try {
    p->ring.assign(p->ringFrames * p->frameBytes, 0);
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  p->boundary = io->buffer_size;
  while (p->boundary * 2 <= LONG_MAX - io->buffer_size) p->boundary *= 2;
  p->availMin = io->period_size;

  snd_pcm_t* s = p->slave;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(s, hw);
  if (err >= 0) snd_pcm_hw_params_set_rate_resample(s, hw, 0);
  if (err >= 0) err = snd_pcm_hw_params_set_access(s, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(s, hw, SND_PCM_FORMAT_S16_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(s, hw, 2);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(s, hw, kRate, 0);
  if (err < 0) {
    SNDERR("dca: slave PCM %s refuses 48000 Hz S16_LE stereo: %s", p->slaveName.c_str(),
           snd_strerror(err));
    return err;
  }
  snd_pcm_uframes_t period = kFrameSamples;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(s, hw, &period, &dir);
  snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(p->bursts) * kFrameSamples;
  err = snd_pcm_hw_params_set_buffer_size_near(s, hw, &buffer);
  if (err >= 0) err = snd_pcm_hw_params(s, hw);
  if (err < 0) {
    SNDERR("dca: cannot set up slave PCM %s: %s", p->slaveName.c_str(), snd_strerror(err));
    return err;
  }
  snd_pcm_uframes_t slaveBuffer = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &slaveBuffer);
  if (slaveBuffer < kFrameSamples) {
    SNDERR("dca: slave PCM %s has a buffer of %lu frames, less than one burst (512)",
           p->slaveName.c_str(), static_cast<unsigned long>(slaveBuffer));
    snd_pcm_hw_free(s);
    return -EINVAL;
  }

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t slaveBoundary = 0;
  err = snd_pcm_sw_params_current(s, sw);
  if (err >= 0) err = snd_pcm_sw_params_get_boundary(sw, &slaveBoundary);
  // Started by hand once it holds data; stopped (an underrun) when it runs dry; woken when a
  // whole burst fits.
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(s, sw, slaveBoundary);
  if (err >= 0) err = snd_pcm_sw_params_set_stop_threshold(s, sw, slaveBuffer);
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(s, sw, kFrameSamples);
  if (err >= 0) err = snd_pcm_sw_params(s, sw);
  if (err < 0) {
    SNDERR("dca: cannot set up slave PCM %s: %s", p->slaveName.c_str(), snd_strerror(err));
    snd_pcm_hw_free(s);
    return err;
  }
  p->configured = true;
  return 0;
}

int DcaHwFree(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  p->configured = false;
  return snd_pcm_hw_free(p->slave);
}

int DcaSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  DcaPcm* p = From(io);
  snd_pcm_uframes_t value = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &value) >= 0) p->availMin = value ? value : 1;
  if (snd_pcm_sw_params_get_boundary(params, &value) >= 0 && value != 0) p->boundary = value;
  return 0;
}

int DcaPrepare(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  int err = snd_pcm_prepare(p->slave);
  if (err < 0) return err;
  HRESULT hr = p->encoder.Start(p->intake.encoderFormat);
  if (ZR_FAILED(hr)) {
    SNDERR("dca: the encoder cannot start (0x%08X)%s", static_cast<unsigned>(hr),
           hr == CO_E_NOT_SUPPORTED ? ": this processor lacks SSE2" : "");
    return hr == E_OUTOFMEMORY ? -ENOMEM : -EIO;
  }
  p->consumed = 0;
  p->pendingFrames = 0;
  p->slaveStartPending = false;
  p->wroteToSlave = false;
  p->paused = false;
  p->error = 0;
  return 0;
}

// Waits until the slave can take more, starting it first if it is full and still waiting
// for its start.
int WaitForSlave(DcaPcm* p) {
  if (snd_pcm_state(p->slave) == SND_PCM_STATE_PREPARED) {
    int err = snd_pcm_start(p->slave);
    if (err < 0) return err;
    p->slaveStartPending = false;
  }
  int err = snd_pcm_wait(p->slave, 1000);
  if (err == 0) return -EIO;  // a second without room: the slave does not play
  return err < 0 ? err : 0;
}

// Encodes everything, the last partial frame padded with silence, and waits until the slave
// has played it. It waits also for a non-blocking PCM: the partial frame has to be flushed
// before the stream stops, and it only ever waits for the slave's own buffer.
int DcaDrain(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  bool flushed = false;
  for (;;) {
    int err = Pump(p, true);
    if (err < 0) return err;
    if (p->pendingFrames > 0) {
      err = WaitForSlave(p);
      if (err < 0) return err;
      continue;
    }
    if (RingUsed(p) > 0) continue;  // Pump stops at an empty ring or a waiting burst
    if (flushed || p->encoder.Gathered() == 0) break;
    HRESULT hr = p->encoder.Flush(p->burst);
    if (ZR_FAILED(hr)) {
      SNDERR("dca: the encoder failed (0x%08X)", static_cast<unsigned>(hr));
      p->error = -EIO;
      return p->error;
    }
    p->pendingFrames = kFrameSamples;
    flushed = true;
  }
  if (snd_pcm_state(p->slave) == SND_PCM_STATE_PREPARED && p->wroteToSlave) {
    int err = snd_pcm_start(p->slave);
    if (err < 0) return err;
  }
  p->slaveStartPending = false;
  if (snd_pcm_state(p->slave) != SND_PCM_STATE_RUNNING) return 0;
  snd_pcm_nonblock(p->slave, 0);
  int err = snd_pcm_drain(p->slave);
  snd_pcm_nonblock(p->slave, 1);
  return err < 0 ? err : 0;
}

// Pausing lets the slave play out the whole bursts it holds and then run dry, instead of
// halting it in the middle of a burst, which the receiver would take for a broken frame.
int DcaPause(snd_pcm_ioplug_t* io, int enable) {
  DcaPcm* p = From(io);
  if (enable) {
    p->paused = true;
    return 0;
  }
  p->paused = false;
  snd_pcm_state_t state = snd_pcm_state(p->slave);
  if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP) {
    int err = snd_pcm_prepare(p->slave);
    if (err < 0) return err;
    state = SND_PCM_STATE_PREPARED;
  }
  if (state == SND_PCM_STATE_PREPARED) {
    p->slaveStartPending = true;
    p->wroteToSlave = false;
  }
  int err = Pump(p, false);
  return err < 0 ? err : 0;
}

// After a system suspend: the slave resumes where it was, or, when it cannot, is prepared
// and started again with the next burst.
int DcaResume(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  int err = -EAGAIN;
  for (int attempt = 0; attempt < 100 && err == -EAGAIN; ++attempt) {
    err = snd_pcm_resume(p->slave);
    if (err == -EAGAIN) usleep(10000);
  }
  if (err >= 0) return 0;
  err = snd_pcm_prepare(p->slave);
  if (err < 0) return err;
  p->slaveStartPending = true;
  p->wroteToSlave = false;
  return 0;
}

int DcaDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
  DcaPcm* p = From(io);
  if (p->error < 0) return p->error;
  if (Flowing(p)) {
    int err = Pump(p, false);
    if (err < 0) return err;
  }
  snd_pcm_sframes_t slaveDelay = 0;
  // Brings the slave's state up to date (a slave that ran dry while paused is empty).
  snd_pcm_sframes_t room = snd_pcm_avail_update(p->slave);
  if (room < 0 && !(p->paused && room == -EPIPE)) return static_cast<int>(room);
  snd_pcm_state_t state = snd_pcm_state(p->slave);
  if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED) {
    int err = snd_pcm_delay(p->slave, &slaveDelay);
    if (err < 0) return err;
    if (slaveDelay < 0) slaveDelay = 0;
  } else if (state == SND_PCM_STATE_XRUN && !p->paused) {
    return -EPIPE;
  }
  *delay = static_cast<snd_pcm_sframes_t>(RingUsed(p) + p->encoder.Gathered() + p->pendingFrames) +
           slaveDelay;
  return 0;
}

int DcaPollCount(snd_pcm_ioplug_t* io) { return snd_pcm_poll_descriptors_count(From(io)->slave); }

int DcaPollDescriptors(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int space) {
  return snd_pcm_poll_descriptors(From(io)->slave, pfd, space);
}

int DcaPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                   unsigned short* revents) {
  DcaPcm* p = From(io);
  unsigned short slaveEvents = 0;
  int err = snd_pcm_poll_descriptors_revents(p->slave, pfd, nfds, &slaveEvents);
  if (err < 0) return err;
  *revents = 0;
  if (p->paused) return 0;
  if (slaveEvents & (POLLERR | POLLNVAL)) {
    *revents = POLLERR;
    return 0;
  }
  if (Flowing(p) && Pump(p, false) < 0) {
    *revents = POLLERR;
    return 0;
  }
  // Ready when there is room, and also when the ring has frames the encoder could take now:
  // the application's next pointer update moves them on.
  snd_pcm_uframes_t used = RingUsed(p);
  bool canFeed = Flowing(p) && used > 0 && p->pendingFrames == 0;
  if (io->buffer_size - used >= p->availMin || canFeed) *revents = POLLOUT | POLLWRNORM;
  return 0;
}

snd_pcm_chmap_query_t** DcaQueryChmaps(snd_pcm_ioplug_t* /*io*/) {
  auto** maps = static_cast<snd_pcm_chmap_query_t**>(std::calloc(2, sizeof(snd_pcm_chmap_query_t*)));
  if (maps == nullptr) return nullptr;
  maps[0] = static_cast<snd_pcm_chmap_query_t*>(
      std::malloc(sizeof(snd_pcm_chmap_query_t) + kChannels * sizeof(unsigned)));
  if (maps[0] == nullptr) {
    std::free(maps);
    return nullptr;
  }
  maps[0]->type = SND_CHMAP_TYPE_FIXED;
  maps[0]->map.channels = kChannels;
  for (unsigned c = 0; c < kChannels; ++c) maps[0]->map.pos[c] = kChmap[c];
  return maps;
}

snd_pcm_chmap_t* DcaGetChmap(snd_pcm_ioplug_t* /*io*/) {
  auto* map = static_cast<snd_pcm_chmap_t*>(std::malloc(sizeof(snd_pcm_chmap_t) + kChannels * sizeof(unsigned)));
  if (map == nullptr) return nullptr;
  map->channels = kChannels;
  for (unsigned c = 0; c < kChannels; ++c) map->pos[c] = kChmap[c];
  return map;
}

int DcaSetChmap(snd_pcm_ioplug_t* /*io*/, const snd_pcm_chmap_t* map) {
  if (map->channels != kChannels) return -EINVAL;
  for (unsigned c = 0; c < kChannels; ++c) {
    if ((map->pos[c] & SND_CHMAP_POSITION_MASK) != kChmap[c]) return -EINVAL;
  }
  return 0;
}

void DcaDump(snd_pcm_ioplug_t* io, snd_output_t* out) {
  DcaPcm* p = From(io);
  snd_output_printf(out, "DTS 5.1 encoder to IEC958 (dca), slave buffer of %u bursts\n", p->bursts);
  if (p->configured) {
    snd_output_printf(out, "Its setup is:\n");
    snd_pcm_dump_setup(io->pcm, out);
  }
  snd_output_printf(out, "Slave: %s\n", p->slaveName.c_str());
  snd_pcm_dump(p->slave, out);
}

void Destroy(DcaPcm* p) {
  if (p->slave) snd_pcm_close(p->slave);
  if (p->slaveTree) snd_config_delete(p->slaveTree);
  delete p;
}

int DcaClose(snd_pcm_ioplug_t* io) {
  Destroy(From(io));
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c;
  std::memset(&c, 0, sizeof(c));
  c.start = DcaStart;
  c.stop = DcaStop;
  c.pointer = DcaPointer;
  c.transfer = DcaTransfer;
  c.close = DcaClose;
  c.hw_params = DcaHwParams;
  c.hw_free = DcaHwFree;
  c.sw_params = DcaSwParams;
  c.prepare = DcaPrepare;
  c.drain = DcaDrain;
  c.pause = DcaPause;
  c.resume = DcaResume;
  c.poll_descriptors_count = DcaPollCount;
  c.poll_descriptors = DcaPollDescriptors;
  c.poll_revents = DcaPollRevents;
  c.dump = DcaDump;
  c.delay = DcaDelay;
  c.query_chmaps = DcaQueryChmaps;
  c.get_chmap = DcaGetChmap;
  c.set_chmap = DcaSetChmap;
  return c;
}();

// Opens the slave named by a string, or defined in place by a compound (which is given a
// name in a copy of the configuration so that it may refer to other definitions).
int OpenSlave(DcaPcm* p, snd_config_t* root, snd_config_t* pcmConf, const char* override) {
  const char* name = override;
  if (name == nullptr && snd_config_get_string(pcmConf, &name) < 0) name = nullptr;
  if (name != nullptr) {
    p->slaveName = name;
    return snd_pcm_open_lconf(&p->slave, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, root);
  }
  if (snd_config_get_type(pcmConf) != SND_CONFIG_TYPE_COMPOUND) {
    SNDERR("dca: slave.pcm must be a PCM name or definition");
    return -EINVAL;
  }
  static const char kSlaveId[] = "__zrdts_dca_slave";
  snd_config_t* tree = nullptr;
  snd_config_t* pcms = nullptr;
  snd_config_t* copy = nullptr;
  int err = snd_config_copy(&tree, root);
  if (err >= 0 && snd_config_search(tree, "pcm", &pcms) < 0) {
    err = snd_config_make_compound(&pcms, "pcm", 0);
    if (err >= 0) err = snd_config_add(tree, pcms);
  }
  if (err >= 0) err = snd_config_copy(&copy, pcmConf);
  if (err >= 0) err = snd_config_set_id(copy, kSlaveId);
  if (err >= 0) err = snd_config_add(pcms, copy);
  if (err < 0) {
    if (tree) snd_config_delete(tree);
    return err;
  }
  p->slaveTree = tree;
  p->slaveName = "(slave.pcm definition)";
  return snd_pcm_open_lconf(&p->slave, kSlaveId, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, tree);
}

// Refuses a slave that cannot carry bursts: they need 48000 Hz, S16_LE, two channels and
// plain interleaved writes, exactly, with no rate conversion on the way.
int CheckSlave(DcaPcm* p) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_t* s = p->slave;
  const char* what = "any configuration";
  int err = snd_pcm_hw_params_any(s, hw);
  if (err >= 0) {
    snd_pcm_hw_params_set_rate_resample(s, hw, 0);
    what = "interleaved writes";
    err = snd_pcm_hw_params_set_access(s, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  }
  if (err >= 0) {
    what = "S16_LE samples";
    err = snd_pcm_hw_params_set_format(s, hw, SND_PCM_FORMAT_S16_LE);
  }
  if (err >= 0) {
    what = "2 channels";
    err = snd_pcm_hw_params_set_channels(s, hw, 2);
  }
  if (err >= 0) {
    what = "48000 Hz";
    err = snd_pcm_hw_params_set_rate(s, hw, kRate, 0);
  }
  if (err < 0) {
    SNDERR("dca: slave PCM %s cannot take %s (bursts need 48000 Hz S16_LE stereo): %s",
           p->slaveName.c_str(), what, snd_strerror(err));
    return -EINVAL;
  }
  return 0;
}

int Open(snd_pcm_t** pcmp, const char* name, snd_config_t* root, snd_config_t* conf,
         snd_pcm_stream_t stream, int mode) {
  if (stream != SND_PCM_STREAM_PLAYBACK) {
    SNDERR("dca: %s is a playback PCM only", name);
    return -EINVAL;
  }
  snd_config_t* slavePcm = nullptr;
  const char* slaveOverride = nullptr;
  long bursts = kDefaultBursts;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
        std::strcmp(id, "hint") == 0)
      continue;
    if (std::strcmp(id, "slave") == 0) {
      if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND ||
          snd_config_search(n, "pcm", &slavePcm) < 0) {
        SNDERR("dca: slave must be a compound with a pcm field");
        return -EINVAL;
      }
      continue;
    }
    if (std::strcmp(id, "slavepcm") == 0) {
      const char* s = nullptr;
      if (snd_config_get_string(n, &s) < 0) {
        SNDERR("dca: slavepcm must be a string");
        return -EINVAL;
      }
      if (s != nullptr && *s != '\0') slaveOverride = s;
      continue;
    }
    if (std::strcmp(id, "bursts") == 0) {
      if (snd_config_get_integer(n, &bursts) < 0 || bursts < kMinBursts || bursts > kMaxBursts) {
        SNDERR("dca: bursts must be an integer from %u to %u", kMinBursts, kMaxBursts);
        return -EINVAL;
      }
      continue;
    }
    SNDERR("dca: unknown field %s", id);
    return -EINVAL;
  }
  if (slavePcm == nullptr && slaveOverride == nullptr) {
    SNDERR("dca: no slave PCM given (slave.pcm or slavepcm)");
    return -EINVAL;
  }

  DcaPcm* p = new (std::nothrow) DcaPcm;
  if (p == nullptr) return -ENOMEM;
  std::memset(&p->io, 0, sizeof(p->io));
  p->bursts = static_cast<unsigned>(bursts);

  int err = OpenSlave(p, root, slavePcm, slaveOverride);
  if (err < 0) {
    SNDERR("dca: cannot open slave PCM %s: %s", p->slaveName.c_str(), snd_strerror(err));
    p->slave = nullptr;
    Destroy(p);
    return err;
  }
  err = CheckSlave(p);
  if (err < 0) {
    Destroy(p);
    return err;
  }
  struct pollfd pfd;
  if (snd_pcm_poll_descriptors(p->slave, &pfd, 1) != 1) {
    SNDERR("dca: slave PCM %s has no poll descriptor", p->slaveName.c_str());
    Destroy(p);
    return -EINVAL;
  }

  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "ZRDTSIEn DTS 5.1 encoder to IEC958";
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  p->io.mmap_rw = 0;
  p->io.poll_fd = pfd.fd;
  p->io.poll_events = POLLOUT;
  p->io.callback = &kCallbacks;
  p->io.private_data = p;
  err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    Destroy(p);
    return err;
  }

  static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED,
                                      SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                      SND_PCM_ACCESS_MMAP_NONINTERLEAVED};
  static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE,
                                     SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_LE,
                                     SND_PCM_FORMAT_FLOAT64_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 4, accesses)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, 5, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels, kChannels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16 * 12, 1u << 22)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 32 * 12, 1u << 23)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
    snd_pcm_ioplug_delete(&p->io);  // closes through DcaClose
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

}  // namespace
}  // namespace zralsa

extern "C" {
SND_PCM_PLUGIN_DEFINE_FUNC(dca) {
  try {
    return zralsa::Open(pcmp, name, root, conf, stream, mode);
  } catch (...) {
    return -ENOMEM;
  }
}
SND_PCM_PLUGIN_SYMBOL(dca)
}
