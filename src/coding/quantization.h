// Quantisation of the subbands below VQSUB into block codes and linear codes, with the
// closed-loop ADPCM of predicted subbands.
#pragma once

#include "coding/frame_workspace.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Channel-major over subbands 0 .. VQSUB - 1: writes the codes each subband's ABITS names
// (coding/code_layout.h), joined in frame order into state.codeStrings for the packer, and
// the reconstruction elements 4..19 as far as each ABITS / PMODE case writes them. Each
// subband's reconstruction[0..3] (read as the history of a predicted subband first)
// becomes this frame's last four reconstructed samples, zero at ABITS 0: the next frame's
// history. ABITS 0..26 (the allocation's range). The scale values of coded subbands are
// entries of kScaleFactorTable, as QuantizeScaleFactors leaves them (any value of
// magnitude 2^-100 .. 2^100, 0, an infinity or NaN gives the same steps as well).
// state.codeWords is left alone.
void QuantizeSubbands(const StreamParams& params, CodingState& state, const ScaleValues scaleValue);

}  // namespace zrdts
