// Float-to-int32 conversions of the coder. A plain cast of a value outside the int32 range
// is undefined, and on x86 yields INT32_MIN even for a huge positive value, so these
// saturate by sign first; NaN gives 0. Callers clamp to their quantiser's range afterwards.
#pragma once
#include <cmath>
#include <cstdint>

namespace zrdts {

inline int32_t SaturateToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0) return INT32_MAX;
  if (value < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// floor(value) as int32, in single precision: the quantisers' floor(v * I + 0.5).
inline int32_t FloorToInt32(float value) { return SaturateToInt32(static_cast<double>(std::floor(value))); }

}  // namespace zrdts
