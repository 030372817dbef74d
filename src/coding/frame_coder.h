// The per-frame coder: every decision for one frame, ready for the packer.
#pragma once
#include <cstdint>

namespace zrdts {

struct StreamParams;
struct CodingState;

// Runs the coding steps in their fixed order on the frame's subband samples (the analysis
// part of `state`, already filled, and with LFF 2 its decimated LFE samples too, as
// AnalyzeFrame with the LFE plane leaves them): transients and scale factors, prediction,
// the LFE scale when LFF is 2, the bit allocation for a frame
// whose header takes `headerBits`, and the quantisation; then keeps this frame's last four
// reconstructed samples as the next frame's ADPCM history. Allocates nothing.
// Builds the tables the coder forms once per process (the scale-factor buckets, the
// allocation step effects and moves, the LFE scale steps), so that the first frame costs what the
// others do instead of some 45k instructions more. Any thread, any number of times.
void PrepareFrameCoder();

void CodeFrame(int32_t headerBits, const StreamParams& params, CodingState& state);

}  // namespace zrdts
