/*
 * Builds, on first use, the table of step effects that the allocation loops index by current ABITS
 * and step size.
 */
#include "coding/allocation_steps.h"

#include "coding/coding_tables.h"

namespace zrdts {

namespace {

StepEffect EffectOf(int32_t old, int32_t d) {
  StepEffect e;
  if (old < 8) {
    e.factor = kAbitsStepGain[old];
    e.bits = kAbitsStepCost[old];
    // From ABITS 7 a step of 4 reads entries 7 to 10 of both tables.
    for (int32_t k = old + 1; k < old + d; ++k) {
      e.factor *= kAbitsStepGain[k];
      e.bits += kAbitsStepCost[k];
    }
  } else {
    e.factor = 0.25f;
    for (int32_t k = 1; k < d; ++k) e.factor *= 0.25f;
    e.bits = 16 * d;
  }
  return e;
}

}  // namespace

const StepEffects& AllocationStepEffects() {
  static const StepEffects effects = [] {
    StepEffects e{};
    for (int32_t old = 0; old < kMaxAbits; ++old) {
      for (int32_t s = 1; s <= 4; ++s) {
        // From 24, a step of 4 stops at 26: two levels, 32 bits.
        const int32_t raised = old + s < kMaxAbits ? old + s : kMaxAbits;
        e.of[old][s] = EffectOf(old, raised - old);
      }
    }
    return e;
  }();
  return effects;
}

}  // namespace zrdts
