/*
 * Feeds fixed-size bursts of 48 kHz 16-bit stereo to an ALSA slave PCM and keeps track of how much
 * it has still to play. A burst goes from WriteBurst into the history ring and the pending buffer,
 * then WritePending moves it to the slave, in parts if need be, and starts the slave when that is
 * due. UpdateSlave recovers from suspends and underruns and works out the queue length that
 * QueuedSilence takes. The positions (written, notOursEnd, the silence starts) are frame counts
 * since the last RestartSlave, which resets them together. SetUpSlave has to come first, as it
 * sizes the buffer and the history.
 */
#include "alsa_plugin/slave_output.h"

#include <cstring>

namespace zralsa {

namespace {

// A slot holds the burst plus one flag byte for silence. historyNext is the slot to fill next, so
// once the ring is full it is also the oldest.
void Remember(SlaveOutput* s, const uint8_t* burst, bool isSilence) {
  if (s->historyBursts == 0) return;
  std::memcpy(s->history.data() + s->historyNext * (kBurstBytes + 1), burst, kBurstBytes);
  s->history[s->historyNext * (kBurstBytes + 1) + kBurstBytes] = isSilence ? 1 : 0;
  s->historyNext = (s->historyNext + 1) % s->historyBursts;
  ++s->historyCount;
}

// Overwrites the pending buffer, so that must be empty; written is then exactly where the burst's
// first frame will land.
void Queue(SlaveOutput* s, const uint8_t* burst, bool isSilence) {
  if (isSilence) s->silence.push_back(s->written);
  std::memcpy(s->pending, burst, kBurstBytes);
  s->pendingFrames = kFrameSamples;
  s->pendingIsSilence = isSilence;
}

// After a suspend the slave could not resume from: prepared afresh, it gets back the
// bursts it had not played when it was last asked (whole bursts, so a part may repeat).
int GiveBackUnplayed(SlaveOutput* s) {
  // Has to be read before RestartSlave zeroes lastQueued. Rounded up to whole bursts: 1300 frames
  // give (1300 + 511) / 512 = 3.
  uint64_t bursts = (s->lastQueued + kFrameSamples - 1) / kFrameSamples;
  if (bursts > s->historyCount) bursts = s->historyCount;
  if (bursts > s->historyBursts) bursts = s->historyBursts;
  const bool hadPending = s->pendingFrames > 0;
  int err = RestartSlave(s);
  if (err < 0) return err;
  // The pending burst is the newest in the history; it is written again whole.
  s->pendingFrames = 0;
  if (hadPending && bursts == 0) bursts = 1;
  // Oldest first. With 5 slots, historyNext 1 and 3 bursts, the slots are 3, 4 and 0. They are
  // queued without Remember, since the ring already holds them.
  for (uint64_t i = bursts; i > 0; --i) {
    size_t slot = (s->historyNext + s->historyBursts - static_cast<size_t>(i)) % s->historyBursts;
    const uint8_t* burst = s->history.data() + slot * (kBurstBytes + 1);
    Queue(s, burst, burst[kBurstBytes] != 0);
    err = WritePending(s);
    if (err < 0) return err;
    if (s->pendingFrames > 0) break;  // cannot happen: they were in the same buffer
  }
  return 0;
}

}  // namespace

int SetUpSlave(SlaveOutput* s, snd_pcm_uframes_t minFrames, unsigned fixedBursts) {
  snd_pcm_t* pcm = s->pcm;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, 2);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0);
  if (err < 0) {
    SNDERR("dca: slave PCM %s refuses 48000 Hz S16_LE stereo: %s", s->name.c_str(), snd_strerror(err));
    return err;
  }
  snd_pcm_uframes_t period = kFrameSamples;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  // Without a fixed count, minFrames is rounded up to whole bursts: 1200 frames become 1536.
  snd_pcm_uframes_t buffer = fixedBursts > 0
                                 ? static_cast<snd_pcm_uframes_t>(fixedBursts) * kFrameSamples
                                 : (minFrames + kFrameSamples - 1) / kFrameSamples * kFrameSamples;
  // At least that much when the slave allows it, else as close as it comes.
  if (fixedBursts == 0) {
    // Tried on a copy, so that a refused minimum leaves hw as it was for the nearest-size call
    // below.
    snd_pcm_hw_params_t* tried;
    snd_pcm_hw_params_alloca(&tried);
    snd_pcm_hw_params_copy(tried, hw);
    if (snd_pcm_hw_params_set_buffer_size_min(pcm, tried, &buffer) >= 0) snd_pcm_hw_params_copy(hw, tried);
  }
  err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    SNDERR("dca: cannot set up slave PCM %s: %s", s->name.c_str(), snd_strerror(err));
    return err;
  }
  snd_pcm_uframes_t slaveBuffer = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &slaveBuffer);
  // With 1023 frames, one queued burst would leave room for 511, not enough for a second.
  if (slaveBuffer < 2 * kFrameSamples) {
    SNDERR("dca: slave PCM %s has a buffer of %lu frames, less than two bursts (1024)",
           s->name.c_str(), static_cast<unsigned long>(slaveBuffer));
    snd_pcm_hw_free(pcm);
    return -EINVAL;
  }
  s->bufferFrames = slaveBuffer;

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  err = snd_pcm_sw_params_current(pcm, sw);
  // No fill level reaches the boundary, so as start threshold it keeps writes from starting the
  // slave; StartSlaveIfDue does that.
  if (err >= 0) err = snd_pcm_sw_params_get_boundary(sw, &boundary);
  // Started by hand once it holds a burst; stopped (an underrun) only when it has run dry.
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
  if (err >= 0) err = snd_pcm_sw_params_set_stop_threshold(pcm, sw, slaveBuffer);
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, kFrameSamples);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err < 0) {
    SNDERR("dca: cannot set up slave PCM %s: %s", s->name.c_str(), snd_strerror(err));
    snd_pcm_hw_free(pcm);
    return err;
  }
  // One slot more than the whole bursts that fit, for the pending one: 2048 frames give 4 + 1 = 5.
  s->historyBursts = slaveBuffer / kFrameSamples + 1;
  try {
    s->history.assign(s->historyBursts * (kBurstBytes + 1), 0);
  } catch (...) {
    snd_pcm_hw_free(pcm);
    return -ENOMEM;
  }
  s->historyNext = 0;
  s->historyCount = 0;
  return 0;
}

// Clamped, because waiting for more free frames than the buffer has would not be satisfied by
// playback.
void SetSlaveWakeUp(SlaveOutput* s, snd_pcm_uframes_t frames) {
  if (frames < kFrameSamples) frames = kFrameSamples;
  if (frames > s->bufferFrames) frames = s->bufferFrames;
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(s->pcm, sw) < 0) return;
  if (snd_pcm_sw_params_set_avail_min(s->pcm, sw, frames) < 0) return;
  snd_pcm_sw_params(s->pcm, sw);
}

// Pending frames are kept, so the rest of a half-written burst follows into the emptied slave. If
// prepare fails, the counters stay unchanged.
int RestartSlave(SlaveOutput* s) {
  snd_pcm_drop(s->pcm);
  int err = snd_pcm_prepare(s->pcm);
  if (err < 0) return err;
  s->written = 0;
  s->notOursEnd = 0;
  s->silence.clear();
  s->startPending = true;
  s->lastQueued = 0;
  return 0;
}

// Sets *queued, pending part included, only when it returns 0.
int UpdateSlave(SlaveOutput* s, snd_pcm_uframes_t* queued) {
  snd_pcm_sframes_t avail = snd_pcm_avail_update(s->pcm);
  if (avail == -ESTRPIPE) {
    int err = snd_pcm_resume(s->pcm);
    // The resume is still under way; nothing has been changed, so the call can be repeated.
    if (err == -EAGAIN) return err;
    err = err < 0 ? GiveBackUnplayed(s) : 0;
    if (err < 0) return err;
    avail = snd_pcm_avail_update(s->pcm);
  }
  if (avail == -EPIPE) {
    // It ran dry: everything written has played. A part still pending follows.
    int err = RestartSlave(s);
    if (err < 0) return err;
    avail = snd_pcm_avail_update(s->pcm);
  }
  if (avail < 0) return static_cast<int>(avail);
  snd_pcm_state_t state = snd_pcm_state(s->pcm);
  uint64_t inSlave = 0;
  if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING) {
    // avail is free space: 2048 frames of buffer with 1500 free leave 548 to play.
    inSlave = static_cast<snd_pcm_uframes_t>(avail) < s->bufferFrames ? s->bufferFrames - avail : 0;
    if (inSlave > 0) s->clocked = true;
  } else if (state == SND_PCM_STATE_PREPARED) {
    inSlave = s->written;
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (inSlave > s->written) inSlave = s->written;
  // With 2048 written and 548 left, 1500 have played: a silent burst from 512 to 1024 is dropped,
  // one from 1024 to 1536 stays.
  const uint64_t played = s->written - inSlave;
  while (!s->silence.empty() && s->silence.front() + kFrameSamples <= played) s->silence.pop_front();
  *queued = static_cast<snd_pcm_uframes_t>(inSlave) + s->pendingFrames;
  s->lastQueued = *queued;
  return 0;
}

// Counts queued frames that are silence or lie before notOursEnd. With 2048 written, 1536 queued,
// nothing pending, notOursEnd 700 and silence from 512 to 1024, that is 188 + 324 = 512.
snd_pcm_uframes_t QueuedSilence(const SlaveOutput* s, snd_pcm_uframes_t queued) {
  const uint64_t inSlave = queued > s->pendingFrames ? queued - s->pendingFrames : 0;
  const uint64_t played = s->written > inSlave ? s->written - inSlave : 0;
  uint64_t frames = s->pendingIsSilence ? s->pendingFrames : 0;
  if (s->notOursEnd > played) frames += s->notOursEnd - played;
  for (uint64_t start : s->silence) {
    uint64_t lo = start > played ? start : played;
    // Frames before notOursEnd are already counted above.
    if (lo < s->notOursEnd) lo = s->notOursEnd;
    // A burst's unwritten rest is counted through pendingIsSilence instead.
    uint64_t hi = start + kFrameSamples < s->written ? start + kFrameSamples : s->written;
    if (hi > lo) frames += hi - lo;
  }
  return frames < queued ? static_cast<snd_pcm_uframes_t>(frames) : queued;
}

void MarkQueuedAsNotOurs(SlaveOutput* s) {
  // A pending part is written before anything of the new stream and counts the same way.
  s->notOursEnd = s->written + s->pendingFrames;
}

// Flushes the pending part first, as WriteBurst refuses a burst while one is left. Errors simply
// read as no room.
bool SlaveHasRoomForBurst(SlaveOutput* s) {
  if (WritePending(s) < 0 || s->pendingFrames > 0) return false;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(s->pcm);
  if (avail < 0) return false;
  snd_pcm_uframes_t room = static_cast<snd_pcm_uframes_t>(avail);
  if (snd_pcm_state(s->pcm) == SND_PCM_STATE_PREPARED)
    room = s->written < s->bufferFrames ? s->bufferFrames - s->written : 0;
  return room >= kFrameSamples;
}

int WriteBurst(SlaveOutput* s, const uint8_t* burst, bool isSilence) {
  // Checked before Remember, so a refused burst leaves no trace in the history and can be offered
  // again.
  if (s->pendingFrames > 0) return -EAGAIN;
  Remember(s, burst, isSilence);
  Queue(s, burst, isSilence);
  return WritePending(s);
}

int WritePending(SlaveOutput* s) {
  while (s->pendingFrames > 0) {
    // Four bytes per frame: with 200 frames left, writing goes on at byte (512 - 200) * 4 = 1248.
    const uint8_t* from = s->pending + (kFrameSamples - s->pendingFrames) * 4;
    snd_pcm_sframes_t n = snd_pcm_writei(s->pcm, from, s->pendingFrames);
    // The slave takes no more for now; the rest stays pending for a later call, and what did go in
    // may still need the start below.
    if (n == -EAGAIN || n == 0) break;
    if (n == -EPIPE) {
      // Ran dry since it was last asked: it played all it had.
      int err = RestartSlave(s);
      if (err < 0) return err;
      continue;
    }
    // A suspend ends up here too, with the pending part intact; UpdateSlave does the recovery.
    if (n < 0) return static_cast<int>(n);
    s->pendingFrames -= static_cast<unsigned>(n);
    s->written += static_cast<uint64_t>(n);
  }
  return StartSlaveIfDue(s);
}

// Waits for at least one written frame, since an empty slave would underrun at once. If the start
// fails, startPending stays set and the next WritePending tries again.
int StartSlaveIfDue(SlaveOutput* s) {
  if (!s->startPending || s->written == 0) return 0;
  if (snd_pcm_state(s->pcm) == SND_PCM_STATE_PREPARED) {
    int err = snd_pcm_start(s->pcm);
    if (err < 0) return err;
  }
  s->startPending = false;
  return 0;
}

}  // namespace zralsa
