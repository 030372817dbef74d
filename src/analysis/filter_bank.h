// The 32-band polyphase analysis filter bank of the full-band channels.
#pragma once
#include <cstdint>

namespace zrdts {

struct AnalysisState;

// Analyses channels 0 .. channelCount - 1 of `planes` (each 512 24-bit samples), channel by
// channel, each for the whole frame: 16 blocks of 32 samples give 16 samples in each of the
// 32 subbands, stored in analysisState.subbandSamples[ch][b / 8][k][b % 8]; the channel's
// analysisHistory carries over to the next frame. channelCount <= 0 does nothing; more than
// 5 must not be passed (a larger count is treated as 5, the record holds no more
// histories). Unity gain in the units of the 24-bit input. Allocates nothing.
void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], AnalysisState& analysisState);

// The same, and in the same pass the LFE filter and decimation of the 512 samples of
// `lfePlane` (DecimateLfe with kLfeFilterCoefficients: state in analysisState.lfeFilterState,
// the kept outputs in analysisState.lfeSamples), which the AVX2 version runs between the
// filter bank's independent work to hide the filter's latency. A null lfePlane is the call
// above. The results are those of AnalyzeFrame followed by DecimateLfe, bit for bit.
void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                  AnalysisState& analysisState);

// Steps 2 to 4 of a block without the shift: `view` is the block's 512 history values,
// oldest first (a window into any longer run of samples). Writes subbands 0..31 to `out`.
void AnalyzeBlockView(const float* view, const float* window, float out[32]);

}  // namespace zrdts
