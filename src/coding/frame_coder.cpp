#include "coding/frame_coder.h"

#include "coding/allocation_buckets.h"
#include "coding/allocation_steps.h"
#include "coding/bit_allocation.h"
#include "coding/coding_state.h"
#include "coding/frame_workspace.h"
#include "coding/prediction.h"
#include "coding/quantization.h"
#include "coding/scale_index.h"
#include "coding/transients_scale_factors.h"
#include "format/stream_params.h"

namespace zrdts {

void PrepareFrameCoder() {
  static_cast<void>(ScaleIndexBucketTable());
  static_cast<void>(AllocationStepEffects());
  PrepareAllocationBuckets();
  static_cast<void>(LfeScaleIndexOf(0.0f));  // any number: the first call forms the steps
}

void CodeFrame(int32_t headerBits, const StreamParams& params, CodingState& state) {
  // The frame's working data lives on the stack: nothing is allocated per frame. Not
  // cleared here: MeasureSubbands writes every entry.
  ScaleValues scaleValue;
  AllocationPriorities allocationPriority;

  const int32_t transientCount = MeasureSubbands(params, state, scaleValue, allocationPriority);
  const int32_t predictionCount = SelectPrediction(params, state, scaleValue, allocationPriority);
  QuantizeScaleFactors(params, state, scaleValue);
  if (params.lff == 2) ScaleLfe(params, state);
  AllocateBits(headerBits, params, state, transientCount, predictionCount, allocationPriority);
  QuantizeSubbands(params, state, scaleValue);

  // This frame's last four reconstructed samples become the next frame's ADPCM history.
  for (int32_t ch = 0; ch < params.channelCount; ++ch) {
    for (int32_t sb = 0; sb < params.vqsub; ++sb) {
      float* r = state.reconstruction[ch][sb];
      r[0] = r[16];
      r[1] = r[17];
      r[2] = r[18];
      r[3] = r[19];
    }
  }
}

}  // namespace zrdts
