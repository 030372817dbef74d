// Working data of one CodeFrame call, on the caller's stack.
#pragma once

namespace zrdts {

// Per channel, subband and subsubframe: the RMS, then (after QuantizeScaleFactors) the value
// of the chosen scale factor; element 1 is used only where TMODE is 1.
using ScaleValues = float[5][32][2];
// What the greedy allocation maximises; -1.0 marks a subband that takes no further part.
using AllocationPriorities = float[5][32];

}  // namespace zrdts
