// The dca PCM's output side: the slave PCM (48 kHz S16_LE stereo, normally the card's
// IEC958 or HDMI output) fed whole 2048-byte bursts, and the count of what it still holds.
//
// The slave is opened non-blocking and started by hand. Every burst written is either the
// stream's own (real) or encoded silence that keeps the receiver locked while there is
// nothing else to send; the output tells how many of the frames still queued in the slave
// are real, which is what the application's position follows. The last bursts written are
// kept, so that a slave that loses its buffer in a suspend can be given them again.
#pragma once
#include <alsa/asoundlib.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "alsa_plugin/frame_intake.h"

namespace zralsa {

struct SlaveOutput {
  snd_pcm_t* pcm = nullptr;
  std::string name;
  snd_pcm_uframes_t bufferFrames = 0;  // the slave's buffer, after SetUpSlave

  uint64_t written = 0;         // frames written since the slave was last prepared
  uint64_t notOursEnd = 0;      // frames before this `written` belong to an earlier stream
  snd_pcm_uframes_t lastQueued = 0;  // what UpdateSlave last reported
  std::deque<uint64_t> silence; // `written` at the start of silence bursts perhaps unplayed
  uint8_t pending[kBurstBytes]; // a burst the slave has taken only part of
  unsigned pendingFrames = 0;   // its frames still to write
  bool pendingIsSilence = false;
  bool startPending = false;    // start the slave once it holds a burst
  bool clocked = false;         // seen holding data while running: it can run dry
  // The most recent bursts written, oldest first (at most a slave buffer of them).
  std::vector<uint8_t> history;
  size_t historyBursts = 0;     // capacity in bursts
  size_t historyNext = 0;       // burst slot written next
  uint64_t historyCount = 0;    // bursts ever written into the history
};

// Sets the slave up for bursts with a buffer of at least `minFrames` frames (rounded up to
// whole bursts; `fixedBursts` > 0 asks for exactly that many bursts instead), periods of one
// burst, started by hand and stopped only when empty. Returns 0 or a negative errno, with
// the reason logged.
int SetUpSlave(SlaveOutput* s, snd_pcm_uframes_t minFrames, unsigned fixedBursts);

// Sets the slave's wake-up level: its poll descriptors signal once `frames` frames of its
// buffer are free (clamped to one burst .. the whole buffer).
void SetSlaveWakeUp(SlaveOutput* s, snd_pcm_uframes_t frames);

// Prepares the slave afresh: it holds nothing and starts again with the next burst.
int RestartSlave(SlaveOutput* s);

// Frames still queued in the slave (bursts written and not yet played, the pending part
// included) into *queued. A slave that ran dry is prepared again (it played all it had);
// one that was suspended is resumed, or prepared and given back the bursts it had not
// played. Returns 0, -EAGAIN while a resume is still under way, or the slave's error.
int UpdateSlave(SlaveOutput* s, snd_pcm_uframes_t* queued);

// Of `queued` frames (as UpdateSlave reported), those that are encoded silence or not of
// the current stream.
snd_pcm_uframes_t QueuedSilence(const SlaveOutput* s, snd_pcm_uframes_t queued);

// Counts everything queued so far as not of the current stream (after the application
// prepared a new stream while the slave plays on): QueuedSilence includes it.
void MarkQueuedAsNotOurs(SlaveOutput* s);

// Whether a whole burst fits now (the pending part written first).
bool SlaveHasRoomForBurst(SlaveOutput* s);

// Writes `burst` (kBurstBytes bytes) as far as the slave takes it; the rest stays pending.
// Returns -EAGAIN without writing when a part is still pending (see SlaveHasRoomForBurst).
// Starts the slave when it waits for its start. Returns 0 or the slave's error.
int WriteBurst(SlaveOutput* s, const uint8_t* burst, bool isSilence);
// Writes what is pending as far as the slave takes it. Returns 0 or the slave's error.
int WritePending(SlaveOutput* s);
// Starts the slave when it waits for its start and holds data. Returns 0 or its error.
int StartSlaveIfDue(SlaveOutput* s);

}  // namespace zralsa
