// One sample through one section of the LFE filter (lfe_decimation.h), the operations and
// their order that every version of the filter performs.
#pragma once

#include "analysis/lfe_decimation.h"

namespace zrdts {

// Direct form II: v = (a1 w[n-1] + a2 w[n-2]) + in, output (b1 w[n-1] + b2 w[n-2]) + v;
// then w[n-2] takes w[n-1] and w[n-1] takes v. All in double precision.
inline double RunLfeSection(const LfeFilterCoefficients::Section& c, double in, double& w1,
                            double& w2) {
  const double v = (c.a1 * w1 + c.a2 * w2) + in;
  const double y = (c.b1 * w1 + c.b2 * w2) + v;
  w2 = w1;
  w1 = v;
  return y;
}

}  // namespace zrdts
