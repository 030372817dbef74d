// The coder's LFE steps from the LFE plane, for the tests and benchmarks that run them on
// their own: the decimation (which the frame path runs inside the analysis pass), then
// ScaleLfe.
#pragma once
#include <cstdint>

#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "coding/transients_scale_factors.h"
#include "format/frame_dimensions.h"
#include "format/stream_params.h"

namespace zrdts {

// Only for LFF 2: decimates the LFE plane (plane number channelCount, held to 0..5), then
// ScaleLfe.
inline void CodeLfe(const int32_t planes[][512], const StreamParams& params, CodingState& state) {
  if (params.lff != 2) return;
  const int32_t count = params.channelCount;
  const int lfePlane = count < 0 ? 0 : count > kMaxPrimaryChannels ? kMaxPrimaryChannels : static_cast<int>(count);
  DecimateLfe(kLfeFilterCoefficients, planes[lfePlane], state);
  ScaleLfe(params, state);
}

}  // namespace zrdts
