// The pseudo-random source of the high-frequency VQ indexes (HFREQ) of the subbands above
// the bit-allocation range. The decoder fills those subbands from the VQ vector an index
// names, scaled by the subband's scale factor, so the content is random but the level is
// the measured one.
#pragma once
#include <cstdint>

namespace zrdts {

// One generator's 32-bit state. A default one starts where every thread's own starts.
struct HfreqGenerator {
  uint32_t state = 1;
};

// The next 15-bit value (0..32767) of the calling thread's active generator: the state
// becomes state * 214013 + 2531011 (mod 2^32) and the value is bits 16..30 of the new
// state. Unless a HfreqGeneratorScope names another, the active generator is the thread's
// own, starting at 1 on the thread's first draw and never reseeded, so engines that encode
// on one thread share one sequence.
uint32_t NextHfreqRandom();

// One HFREQ index, 0..1023: the next value of NextHfreqRandom() mod 1024.
uint32_t NextHfreqIndex();

// While alive, the calling thread draws from `generator` (an encoder that owns its
// sequence, independent of the thread it runs on); null keeps the thread's own. Scopes
// nest: the previous generator is active again when the scope ends. The generator must
// outlive the scope; the scope stays on the thread that made it.
class HfreqGeneratorScope {
 public:
  explicit HfreqGeneratorScope(HfreqGenerator* generator);
  ~HfreqGeneratorScope();
  HfreqGeneratorScope(const HfreqGeneratorScope&) = delete;
  HfreqGeneratorScope& operator=(const HfreqGeneratorScope&) = delete;

 private:
  HfreqGenerator* previous_;
};

}  // namespace zrdts
