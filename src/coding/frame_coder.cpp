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
  // Leaves this frame's last four reconstructed samples as the next frame's ADPCM history.
  QuantizeSubbands(params, state, scaleValue);
}

}  // namespace zrdts
