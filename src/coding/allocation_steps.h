// What one greedy allocation step does to a subband: the bits it adds to the frame and the
// factor its priority takes, for every ABITS before the step and every step size.
#pragma once
#include <cstdint>
#include <cstring>

namespace zrdts {

constexpr int32_t kMaxAbits = 26;           // reaching it excludes the subband
constexpr int32_t kAllocationStepLimit = 1000;
constexpr int32_t kFrameBitTarget = 16233;  // the loop runs while the estimate is below this
constexpr float kExcludedPriority = -1.0f;  // also the value every winner must beat

// Step size by the estimate before the step.
inline int32_t StepSize(int32_t estimate) {
  if (estimate < 10000) return 4;
  if (estimate < 12000) return 3;
  if (estimate < 14000) return 2;
  return 1;
}

// factor: the product of the per-ABITS gains from the old ABITS up, multiplied in increasing
// ABITS order; bits: the sum of their costs. A step that would pass 26 stops there.
struct StepEffect {
  float factor;
  int32_t bits;
};

// of[old][s] for old 0..25, s 1..4 (s 0 unused); formed once from the constant tables.
struct StepEffects {
  StepEffect of[kMaxAbits][5];
};
const StepEffects& AllocationStepEffects();

// The priority's IEEE bits as a sign-magnitude integer turned two's complement (both zeros
// give 0), then biased so that unsigned order is the priorities' order. NaN has no place in
// that order: callers keep it out.
inline uint32_t OrderedKey(float priority) {
  uint32_t bits;
  std::memcpy(&bits, &priority, sizeof bits);
  const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31);
  return (((bits & 0x7FFFFFFFu) ^ sign) - sign) ^ 0x80000000u;
}

}  // namespace zrdts
