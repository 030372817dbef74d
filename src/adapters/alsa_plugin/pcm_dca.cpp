// The ALSA PCM type "dca": six-channel 48 kHz PCM in, one 2048-byte DTS burst per 512 sample
// frames out to a slave PCM opened for 48 kHz S16_LE stereo (normally the card's IEC958 or
// HDMI output with the non-audio status bits).
//
// Data path. The application's frames land in a ring of buffer_size frames, already in the
// encoder's slot order. While the PCM runs, every whole frame of 512 goes to the encoder at
// once and its burst to the slave, whose buffer is sized from the application's (its
// buffer plus two bursts), so that what the application has queued plays without further
// calls, as it would from a sound card: a timer-driven sound server that wakes rarely and
// keeps its buffer partly full never runs dry. Only the last partial frame waits in the
// ring (and, before the start, everything written). The hardware pointer this PCM reports
// is the count of the stream's frames the slave has played, so avail and delay follow what
// the slave still holds; the delay adds the frames in the ring and the 480-frame codec
// delay. Rewinding replaces the frames still in the ring; frames already encoded play as
// they were.
//
// Keeping the receiver locked. Once the slave is seen to play in real time, whenever it is
// about to run dry with nothing of the stream to send (the application starves it, pauses,
// or is recovering from an underrun), it is sent bursts of encoded silence, at most two
// bursts ahead. A slave that runs dry anyway has played everything and is started again
// with the next burst; one that was suspended is resumed or, failing that, prepared and
// given back the bursts it had not played.
//
// Drain encodes the last partial frame and the codec delay, so that every frame the
// application wrote decodes. The slave is opened non-blocking; the plugin never sleeps
// except in drain. Its poll descriptors are this PCM's.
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
#include "alsa_plugin/slave_output.h"

namespace zralsa {
namespace {

constexpr unsigned kMinBursts = 2;
constexpr unsigned kMaxBursts = 64;
constexpr snd_pcm_uframes_t kCodecDelay = 480;
// How far ahead of the slave's play position encoded silence is kept.
constexpr snd_pcm_uframes_t kSilenceAhead = kFrameSamples;
constexpr unsigned kChmap[kChannels] = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL,
                                        SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};

struct DcaPcm {
  snd_pcm_ioplug_t io;  // first: the callbacks get &io back
  SlaveOutput out;
  snd_config_t* slaveTree = nullptr;  // kept while the slave is open when we built it
  const char* kind = "dca";           // the name messages and the dump use
  unsigned bursts = 0;                // a fixed slave buffer in bursts; 0: from the application

  BurstEncoder encoder;
  uint8_t silenceBurst[kBurstBytes];
  IntakeFormat intake;
  std::vector<uint8_t> ring;
  snd_pcm_uframes_t ringFrames = 0;
  size_t frameBytes = 0;
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_uframes_t availMin = 1;
  snd_pcm_uframes_t stopThreshold = 0;

  snd_pcm_uframes_t encodedEnd = 0;  // frames handed to the encoder, modulo boundary
  uint64_t encodedTotal = 0;         // the same since the prepare, not wrapped
  snd_pcm_uframes_t accepting = 0;   // frames of the transfer under way (appl_ptr moves after it)
  bool streamHasFrames = false;      // the encoder has frames of this stream
  uint8_t burst[kBurstBytes];
  bool paused = false;
  bool configured = false;           // between hw_params and hw_free
  int error = 0;                     // a sticky failure of our own (the encoder)
};

DcaPcm* From(snd_pcm_ioplug_t* io) { return static_cast<DcaPcm*>(io->private_data); }

// Frames written and not yet encoded. After a rewind behind what was encoded: none.
snd_pcm_uframes_t RingUsed(const DcaPcm* p) {
  snd_pcm_uframes_t used = (p->io.appl_ptr + p->accepting + p->boundary - p->encodedEnd) % p->boundary;
  return used <= p->ringFrames ? used : 0;
}

bool Flowing(const DcaPcm* p) {
  return !p->paused &&
         (p->io.state == SND_PCM_STATE_RUNNING || p->io.state == SND_PCM_STATE_DRAINING);
}

// States in which the slave plays on and is kept from running dry.
bool KeepsTheSlaveFed(const DcaPcm* p) {
  return p->io.state == SND_PCM_STATE_RUNNING || p->io.state == SND_PCM_STATE_PAUSED ||
         p->io.state == SND_PCM_STATE_XRUN || p->paused;
}

int EncoderFailed(DcaPcm* p) {
  SNDERR("%s: the encoder failed", p->kind);
  p->error = -EIO;
  return p->error;
}

// Hands `frames` frames from the ring to the encoder; a completed burst is in p->burst and
// sets *ready. Precondition: frames <= RingUsed, frames <= the encoder's FramesToBurst().
int FeedFromRing(DcaPcm* p, snd_pcm_uframes_t frames, bool* ready) {
  snd_pcm_uframes_t left = frames;
  *ready = false;
  while (left > 0) {
    snd_pcm_uframes_t pos = p->encodedEnd % p->ringFrames;
    snd_pcm_uframes_t n = left < p->ringFrames - pos ? left : p->ringFrames - pos;
    if (p->encoder.Add(p->ring.data() + pos * p->frameBytes, static_cast<uint32_t>(n), p->burst, ready) < 0)
      return EncoderFailed(p);
    p->encodedEnd = (p->encodedEnd + n) % p->boundary;
    p->encodedTotal += n;
    left -= n;
  }
  if (frames > 0) p->streamHasFrames = true;
  return 0;
}

// Whether the ring and the encoder together hold a whole frame.
bool FrameReady(const DcaPcm* p) { return RingUsed(p) >= p->encoder.FramesToBurst(); }

// Encodes the next whole frame, completing what the encoder gathered, into p->burst.
// Precondition: FrameReady.
int EncodeFrameFromRing(DcaPcm* p) {
  bool ready = false;
  int err = FeedFromRing(p, p->encoder.FramesToBurst(), &ready);
  if (err < 0) return err;
  return ready ? 0 : EncoderFailed(p);
}

// Moves data on as far as the slave allows: the stream's whole frames while it flows, then
// silence when the slave is about to run dry. *queued gets what the slave then holds.
// Returns 0 or an error of the slave or the encoder.
int Advance(DcaPcm* p, snd_pcm_uframes_t* queued) {
  if (p->error < 0) return p->error;
  int err = UpdateSlave(&p->out, queued);
  if (err == -EAGAIN) return 0;  // resuming: nothing moves yet
  if (err < 0) return err;
  err = WritePending(&p->out);
  if (err < 0) return err;
  bool wrote = false;
  if (Flowing(p)) {
    while (FrameReady(p) && SlaveHasRoomForBurst(&p->out)) {
      err = EncodeFrameFromRing(p);
      if (err == 0) err = WriteBurst(&p->out, p->burst, false);
      if (err < 0) return err;
      wrote = true;
    }
    // An application buffer smaller than a frame cannot hold a whole one: once it is full,
    // its frames go to the encoder to gather there (they are no longer rewindable).
    if (RingUsed(p) == p->ringFrames && !FrameReady(p)) {
      bool ready = false;
      err = FeedFromRing(p, RingUsed(p), &ready);
      if (err < 0) return err;
    }
  }
  if (wrote) {
    err = UpdateSlave(&p->out, queued);
    if (err < 0 && err != -EAGAIN) return err;
  }
  if (KeepsTheSlaveFed(p) && p->out.clocked && !(Flowing(p) && FrameReady(p))) {
    while (*queued < kSilenceAhead && SlaveHasRoomForBurst(&p->out)) {
      err = WriteBurst(&p->out, p->silenceBurst, true);
      if (err < 0) return err;
      err = UpdateSlave(&p->out, queued);
      if (err < 0 && err != -EAGAIN) return err;
    }
  }
  return StartSlaveIfDue(&p->out);
}

// The stream's frames the slave has not played yet.
snd_pcm_uframes_t StreamQueued(const DcaPcm* p, snd_pcm_uframes_t queued) {
  uint64_t real = queued - QueuedSilence(&p->out, queued);
  return static_cast<snd_pcm_uframes_t>(real < p->encodedTotal ? real : p->encodedTotal);
}

// The hardware pointer, modulo boundary: frames of the stream played, and those handed to
// the encoder to gather (only when the application's buffer is smaller than a frame), which
// leave the application's buffer as they would a sound card's.
snd_pcm_uframes_t HwPointer(const DcaPcm* p, snd_pcm_uframes_t queued) {
  return (p->encodedEnd + p->boundary - StreamQueued(p, queued)) % p->boundary;
}

// The application has let the stream run dry, as its stop threshold defines it. A slave
// that plays whatever it gets at once (a file) has no clock to run dry against.
bool Underrun(const DcaPcm* p, snd_pcm_uframes_t hw) {
  if (p->io.state != SND_PCM_STATE_RUNNING || p->stopThreshold > p->io.buffer_size || !p->out.clocked)
    return false;
  snd_pcm_uframes_t queued = (p->io.appl_ptr + p->boundary - hw) % p->boundary;
  snd_pcm_uframes_t avail = queued <= p->io.buffer_size ? p->io.buffer_size - queued : 0;
  return avail >= p->stopThreshold;
}

// ---- callbacks ------------------------------------------------------------------------

int DcaStart(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  p->out.startPending = true;
  snd_pcm_uframes_t queued = 0;
  // Whole frames written before the start go at once; ioplug sets RUNNING after us.
  snd_pcm_state_t state = io->state;
  io->state = SND_PCM_STATE_RUNNING;
  int err = Advance(p, &queued);
  io->state = state;
  return err < 0 ? err : 0;
}

int DcaStop(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  p->paused = false;
  p->out.pendingFrames = 0;
  snd_pcm_drop(p->out.pcm);
  p->out.written = 0;
  p->out.silence.clear();
  p->out.notOursEnd = 0;
  p->out.startPending = false;
  return 0;
}

snd_pcm_sframes_t DcaPointer(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  snd_pcm_uframes_t queued = 0;
  int err = Advance(p, &queued);
  if (err < 0) return err;
  snd_pcm_uframes_t hw = HwPointer(p, queued);
  if (Underrun(p, hw)) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(hw);
}

snd_pcm_sframes_t DcaTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  DcaPcm* p = From(io);
  if (p->error < 0) return p->error;
  // The caller keeps size within the free part of the buffer, so the ring has room.
  CopyIntoRing(areas, offset, size, io->format, p->ring.data(), p->ringFrames,
               io->appl_ptr % p->ringFrames);
  // alsa-lib moves appl_ptr only after we return; whole frames go to the slave now, so that
  // a client that sleeps after writing has them playing. A failure of the slave shows at
  // the next pointer update; these frames are taken.
  if (Flowing(p)) {
    snd_pcm_uframes_t queued = 0;
    p->accepting = size;
    Advance(p, &queued);
    p->accepting = 0;
  }
  return static_cast<snd_pcm_sframes_t>(size);
}

int DcaHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* /*params*/) {
  DcaPcm* p = From(io);
  p->intake = IntakeFormatOf(io->format);
  if (!p->intake.supported || io->channels != kChannels || io->rate != kRate) {
    SNDERR("%s: needs %u channels at %u Hz in S16_LE, S32_LE, S24_LE, FLOAT_LE or FLOAT64_LE",
           p->kind, kChannels, kRate);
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
  p->stopThreshold = io->buffer_size;
  // Room for all the application may queue, the frame completed while it does, and the
  // silence kept ahead.
  int err = SetUpSlave(&p->out, io->buffer_size + 2 * kFrameSamples, p->bursts);
  if (err < 0) return err;
  p->configured = true;
  return 0;
}

int DcaHwFree(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  p->configured = false;
  return snd_pcm_hw_free(p->out.pcm);
}

int DcaSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  DcaPcm* p = From(io);
  snd_pcm_uframes_t value = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &value) >= 0) p->availMin = value ? value : 1;
  if (snd_pcm_sw_params_get_boundary(params, &value) >= 0 && value != 0) p->boundary = value;
  if (snd_pcm_sw_params_get_stop_threshold(params, &value) >= 0) p->stopThreshold = value;
  // The slave wakes the poller once this PCM has avail_min free: the slave then has room
  // for what its buffer holds beyond ours, avail_min, and the frame being gathered.
  snd_pcm_uframes_t extra = p->out.bufferFrames > io->buffer_size ? p->out.bufferFrames - io->buffer_size : 0;
  SetSlaveWakeUp(&p->out, extra + p->availMin + kFrameSamples - 1);
  return 0;
}

int DcaPrepare(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  // A slave that still plays (after an underrun of the application) plays on, kept fed with
  // silence until the new stream's first burst; what it holds is not of the new stream.
  snd_pcm_state_t state = snd_pcm_state(p->out.pcm);
  if (state == SND_PCM_STATE_RUNNING && p->out.clocked) {
    MarkQueuedAsNotOurs(&p->out);
  } else {
    int err = snd_pcm_drop(p->out.pcm);
    if (err >= 0 || state != SND_PCM_STATE_PREPARED) err = snd_pcm_prepare(p->out.pcm);
    if (err < 0) return err;
    p->out.written = 0;
    p->out.notOursEnd = 0;
    p->out.silence.clear();
    p->out.pendingFrames = 0;
    p->out.startPending = false;
  }
  int err = p->encoder.Start(p->intake.encoderFormat);
  if (err < 0) {
    SNDERR("%s: the encoder cannot start%s", p->kind, err == -ENOTSUP ? ": this processor lacks SSE2" : "");
    return err == -ENOMEM ? err : -EIO;
  }
  p->encodedEnd = 0;
  p->encodedTotal = 0;
  p->streamHasFrames = false;
  p->paused = false;
  p->error = 0;
  return 0;
}

// Waits until the slave can take more, starting it first if it still waits for its start.
int WaitForSlave(DcaPcm* p) {
  if (snd_pcm_state(p->out.pcm) == SND_PCM_STATE_PREPARED) {
    int err = snd_pcm_start(p->out.pcm);
    if (err < 0) return err;
    p->out.startPending = false;
  }
  int err = snd_pcm_wait(p->out.pcm, 1000);
  if (err == 0) return -EIO;  // a second without room: the slave does not play
  return err < 0 ? err : 0;
}

// Writes one burst, waiting for room.
int WriteBurstWaiting(DcaPcm* p, const uint8_t* burst) {
  for (;;) {
    snd_pcm_uframes_t queued = 0;
    int err = UpdateSlave(&p->out, &queued);
    if (err < 0 && err != -EAGAIN) return err;
    if (err == 0 && SlaveHasRoomForBurst(&p->out)) return WriteBurst(&p->out, burst, false);
    err = WaitForSlave(p);
    if (err < 0) return err;
  }
}

// Encodes everything, the last partial frame and the codec delay's tail included, and waits
// until the slave has played it. It waits also for a non-blocking PCM: the tail has to be
// encoded before the stream stops, and it only ever waits for the slave's own buffer.
int DcaDrain(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  if (p->error < 0) return p->error;
  int err = 0;
  while (err == 0 && FrameReady(p)) {
    err = EncodeFrameFromRing(p);
    if (err == 0) err = WriteBurstWaiting(p, p->burst);
  }
  if (err == 0 && (RingUsed(p) > 0 || p->streamHasFrames)) {
    bool ready = false;
    err = FeedFromRing(p, RingUsed(p), &ready);
    uint8_t tail[2 * kBurstBytes];
    unsigned count = 0;
    if (err == 0 && p->encoder.Drain(tail, &count) < 0) err = EncoderFailed(p);
    for (unsigned i = 0; err == 0 && i < count; ++i) err = WriteBurstWaiting(p, tail + i * kBurstBytes);
    p->streamHasFrames = false;
  }
  while (err == 0 && p->out.pendingFrames > 0) {
    err = WritePending(&p->out);
    if (err == 0 && p->out.pendingFrames > 0) err = WaitForSlave(p);
  }
  if (err < 0) return err;
  if (snd_pcm_state(p->out.pcm) == SND_PCM_STATE_PREPARED && p->out.written > 0) {
    err = snd_pcm_start(p->out.pcm);
    if (err < 0) return err;
  }
  p->out.startPending = false;
  if (snd_pcm_state(p->out.pcm) != SND_PCM_STATE_RUNNING) return 0;
  snd_pcm_nonblock(p->out.pcm, 0);
  err = snd_pcm_drain(p->out.pcm);
  snd_pcm_nonblock(p->out.pcm, 1);
  p->out.written = 0;
  p->out.silence.clear();
  p->out.notOursEnd = 0;
  return err < 0 ? err : 0;
}

// Pausing stops the stream's frames where they are; the slave plays out the whole bursts it
// holds and then gets encoded silence (whenever the application calls in), rather than
// stopping in the middle of a burst, which the receiver would take for a broken frame.
int DcaPause(snd_pcm_ioplug_t* io, int enable) {
  DcaPcm* p = From(io);
  p->paused = enable != 0;
  snd_pcm_uframes_t queued = 0;
  int err = Advance(p, &queued);
  return err < 0 ? err : 0;
}

// After a system suspend the application resumes us; the slave's own suspend is handled
// where it shows (UpdateSlave): resumed, or prepared and given back what it had not played.
int DcaResume(snd_pcm_ioplug_t* io) {
  DcaPcm* p = From(io);
  snd_pcm_uframes_t queued = 0;
  int err = -EAGAIN;
  for (int attempt = 0; attempt < 100 && err == -EAGAIN; ++attempt) {
    err = UpdateSlave(&p->out, &queued);
    if (err == -EAGAIN) usleep(10000);
  }
  return err < 0 ? err : 0;
}

// Everything between the application's next frame and the sound: the frames in the ring,
// all the slave holds (silence included) and the codec delay.
int DcaDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
  DcaPcm* p = From(io);
  snd_pcm_uframes_t queued = 0;
  int err = Advance(p, &queued);
  if (err < 0) return err;
  if (Underrun(p, HwPointer(p, queued))) return -EPIPE;
  *delay = static_cast<snd_pcm_sframes_t>(RingUsed(p) + p->encoder.Gathered() + queued + kCodecDelay);
  return 0;
}

int DcaPollCount(snd_pcm_ioplug_t* io) { return snd_pcm_poll_descriptors_count(From(io)->out.pcm); }

int DcaPollDescriptors(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int space) {
  return snd_pcm_poll_descriptors(From(io)->out.pcm, pfd, space);
}

// Only the events asked for: POLLOUT when avail_min frames are free, POLLERR on a failure
// or an underrun.
int DcaPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                   unsigned short* revents) {
  DcaPcm* p = From(io);
  unsigned short slaveEvents = 0;
  int err = snd_pcm_poll_descriptors_revents(p->out.pcm, pfd, nfds, &slaveEvents);
  if (err < 0) return err;
  *revents = 0;
  // A slave that ran dry reports POLLERR too; Advance starts it again, so only its
  // failure counts.
  snd_pcm_uframes_t queued = 0;
  if ((slaveEvents & POLLNVAL) != 0 || Advance(p, &queued) < 0) {
    *revents = POLLERR;
    return 0;
  }
  if (p->paused) return 0;
  snd_pcm_uframes_t hw = HwPointer(p, queued);
  if (Underrun(p, hw)) {
    *revents = POLLERR;
    return 0;
  }
  snd_pcm_uframes_t used = (io->appl_ptr + p->boundary - hw) % p->boundary;
  if (used > io->buffer_size) used = io->buffer_size;
  if (io->buffer_size - used >= p->availMin) *revents = POLLOUT;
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
  if (p->bursts > 0) {
    snd_output_printf(out, "DTS 5.1 encoder to IEC958 (dca), slave buffer of %u bursts\n", p->bursts);
  } else {
    snd_output_printf(out, "DTS 5.1 encoder to IEC958 (dca), slave buffer from the application's\n");
  }
  if (p->configured) {
    snd_output_printf(out, "Its setup is:\n");
    snd_pcm_dump_setup(io->pcm, out);
  }
  snd_output_printf(out, "Slave: %s\n", p->out.name.c_str());
  snd_pcm_dump(p->out.pcm, out);
}

void Destroy(DcaPcm* p) {
  if (p->out.pcm) snd_pcm_close(p->out.pcm);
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
    p->out.name = name;
    return snd_pcm_open_lconf(&p->out.pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, root);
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
  p->out.name = "(slave.pcm definition)";
  return snd_pcm_open_lconf(&p->out.pcm, kSlaveId, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, tree);
}

// Refuses a slave that cannot carry bursts: they need 48000 Hz, S16_LE, two channels and
// plain interleaved writes, exactly, with no rate conversion on the way.
int CheckSlave(DcaPcm* p) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_t* s = p->out.pcm;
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
           p->out.name.c_str(), what, snd_strerror(err));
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
  long bursts = 0;  // from the application's buffer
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
      if (snd_config_get_integer(n, &bursts) < 0 || (bursts != 0 && (bursts < kMinBursts || bursts > kMaxBursts))) {
        SNDERR("dca: bursts must be 0 (from the application's buffer) or an integer from %u to %u", kMinBursts, kMaxBursts);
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
    SNDERR("dca: cannot open slave PCM %s: %s", p->out.name.c_str(), snd_strerror(err));
    p->out.pcm = nullptr;
    Destroy(p);
    return err;
  }
  err = CheckSlave(p);
  if (err >= 0 && BurstEncoder::SilenceBurst(p->silenceBurst) < 0) {
    SNDERR("dca: the encoder cannot start");
    err = -EIO;
  }
  if (err < 0) {
    Destroy(p);
    return err;
  }
  struct pollfd pfd;
  if (snd_pcm_poll_descriptors(p->out.pcm, &pfd, 1) != 1) {
    SNDERR("dca: slave PCM %s has no poll descriptor", p->out.name.c_str());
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
