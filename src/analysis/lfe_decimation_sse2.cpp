// The SSE2 version of the LFE filter (lfe_decimation_kernels.h): the pipeline of
// lfe_pipeline_sse2.h with its steps run one after the other.
#include "analysis/lfe_decimation_kernels.h"

#if ZR_HAVE_SSE2
#include "analysis/analysis_state.h"
#include "analysis/lfe_pipeline_sse2.h"

namespace zrdts {

void DecimateLfeSse2(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                     AnalysisState& analysisState) {
  LfePipelineSse2 pipeline;
  StartLfePipeline(coefficients, lfePlane, analysisState.lfeFilterState, pipeline);
  FinishLfePipeline(pipeline, analysisState.lfeFilterState, analysisState.lfeSamples);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
