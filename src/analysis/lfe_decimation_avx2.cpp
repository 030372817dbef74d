// The AVX2 version of the LFE filter (lfe_decimation_kernels.h): the pipeline of
// lfe_pipeline_avx2.h with its pairs of steps run one after the other.
#include "analysis/lfe_decimation_kernels.h"

#if ZR_HAVE_AVX2
#include "analysis/analysis_state.h"
#include "analysis/lfe_pipeline_avx2.h"

namespace zrdts {

void DecimateLfeAvx2(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                     AnalysisState& analysisState) {
  LfePipelineAvx2 pipeline;
  StartLfePipeline(coefficients, lfePlane, analysisState.lfeFilterState, pipeline);
  FinishLfePipeline(pipeline, analysisState.lfeFilterState, analysisState.lfeSamples);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
