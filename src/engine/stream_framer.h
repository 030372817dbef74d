// The framing of a byte stream: gathers caller buffers of any size in one of the three
// sample formats into whole input frames of 512 six-channel sample frames, encodes each
// into a 2048-byte burst, and ends a stream either with a flush (the last partial frame
// padded with silence) or with a drain (that, plus as much silence as the codec delay needs
// for every input sample to be decodable). The COM object and the C API are adapters over
// these functions.
#pragma once
#include <cstdint>

#include "engine/engine_result.h"

namespace zrdts {

struct EncoderHandle;
struct HfreqGenerator;

// The largest input frame: 512 sample frames of six 64-bit samples.
constexpr uint32_t kFrameStoreBytes = 24576;
// Samples between an input sample and its decoded output.
constexpr uint32_t kCodecDelaySamples = 480;

struct StreamFramer {
  EncoderHandle* handle = nullptr;  // owned; null while closed
  uint8_t* frameStore = nullptr;    // owned, kFrameStoreBytes; null while closed
  uint32_t frameFill = 0;           // bytes gathered towards the next frame
  uint32_t frameFormat = 0;         // format of the gathered bytes while frameFill > 0
  // Input sample frames in the stream's last burst (512 for a whole frame, fewer for a
  // padded one, 0 for silence or when the stream has none yet): what a drain still owes.
  uint32_t lastFrameSamples = 0;
  // The generator the frames draw their HFREQ indexes from, not owned; null: the calling
  // thread's (as the COM object's frames do). Must outlive every call that encodes.
  HfreqGenerator* hfreq = nullptr;
};

// True between a successful OpenFramer and CloseFramer.
bool FramerIsOpen(const StreamFramer& framer);

// Discards any engine and gathered input, opens a new engine (EncoderHandle::Open) and
// allocates the frame store (new[], contents undefined): 0, or the engine's result (5
// without SSE2, 2 when memory ran out) / 2 when the store cannot be allocated, with the
// framer left closed. `hfreq` is kept.
EngineResult OpenFramer(StreamFramer& framer);

// Releases the engine and the frame store and drops gathered input. A closed framer is
// left as it is.
void CloseFramer(StreamFramer& framer);

// At most one burst per call. Checks before any effect: closed 4; format not 0, 1, 2, a
// format other than that of bytes already gathered, null input with byteCount != 0, null
// burst, burstBytes or remaining: 3. Then, with F the format's frame length: nothing
// gathered and byteCount >= F encodes the first F bytes of `input` in place; otherwise the
// bytes are gathered in the store and a frame they complete is encoded from there. When
// they do not complete one and endOfStream is set, the frame is padded with zero bytes and
// encoded; with nothing gathered and no input that is a frame of silence.
// *burstBytes = 2048 or 0, *remaining = bytes at the end of `input` not consumed (set
// whatever the encode returned). Returns the encode's result.
EngineResult EncodeFramed(StreamFramer& framer, const uint8_t* input, uint32_t byteCount,
                          bool endOfStream, uint32_t format, uint8_t* burst,
                          uint32_t* burstBytes, uint32_t* remaining);

// One burst of the end of a stream, or none when the tail is done: gathered input padded
// with zero bytes to a whole frame; else, when the stream's last burst held more than
// 512 - 480 input sample frames, a frame of silence, so that its last sample reaches the
// output. A stream of N >= 1 sample frames so ends after ceil((N + 480) / 512) bursts;
// one without samples gives none. *burstBytes = 2048 or 0. Returns 4 when closed, 3 for a
// null burst or burstBytes, else the encode's result. Call until *burstBytes is 0.
EngineResult DrainFramed(StreamFramer& framer, uint8_t* burst, uint32_t* burstBytes);

// Starts a new stream on the open engine: gathered input is dropped, the engine state is
// initialised again as Open leaves it (histories and header), and a generator in `hfreq`
// starts over. Allocates nothing. 4 when closed or the engine is not ready, else 0.
EngineResult RestartFramedStream(StreamFramer& framer);

// Sample frames gathered towards the next burst (0..511) for input of `format`.
uint32_t FramedPendingSamples(const StreamFramer& framer);

}  // namespace zrdts
