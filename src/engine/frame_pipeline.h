// The engine's frame pipeline: interleaved PCM in (the intake), then the analysis, the
// coder, the packer with its sync check, and one 2048-byte IEC 61937 burst out.
// EncoderCore::EncodeBurst (encoder_handle.h) is defined with these.
#pragma once
#include <cstdint>

namespace zrdts {

struct EncoderState;

// IEC 61937 burst preamble for one DTS type I frame: Pa F872, Pb 4E1F, Pc 000B (data type
// 11, 512 samples per frame), Pd 3F78 (16248 bits, the 2031-byte core frame), each 16-bit
// word stored low byte first.
constexpr uint8_t kBurstPreamble[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, 0x78, 0x3F};
constexpr uint32_t kBurstPayloadBytes = 2040;

// Converts one input frame (512 sample frames of six interleaved samples L, R, C, LFE, Ls,
// Rs) into state->planes (C, L, R, Ls, Rs, LFE) on the 24-bit scale. format 0: int16
// shifted left by 8; 1: float widened to double; 2: double; floats are multiplied by
// 8388607.0 and truncated toward zero, after NaN is taken as 0 and values are clamped to
// -1.0..+1.0 (so every result lies in -8388607..8388607). Samples are read in native byte
// order from any alignment. A null state or input, or another format, does nothing.
void ConvertInput(EncoderState* state, const void* input, uint32_t format);

// Encodes the frame in state->planes: clears the body bits of the word shared with the
// header, analyses the full-band planes and with LFF 2 decimates the LFE plane in the same
// pass (AnalyzeFrame), makes the frame's decisions
// (CodeFrame), packs the body behind the header keeping the sync word out of it
// (PackFrameBody) and serialises the 512 words of the bit buffer into state->output (each
// word as its high 16 bits, then its low 16 bits, each low byte first), setting
// outputLength to 2048. Returns the frame length in bits from PackFrameBody; a null state
// does nothing and returns 0.
int32_t EncodeFrame(EncoderState* state);

}  // namespace zrdts
