#include "packing/hfreq_random.h"

namespace {
thread_local HfreqGenerator threadGenerator;
thread_local HfreqGenerator* activeGenerator = nullptr;  // null: threadGenerator
}  // namespace

uint32_t NextHfreqRandom() {
  HfreqGenerator& generator = activeGenerator ? *activeGenerator : threadGenerator;
  generator.state = generator.state * 214013u + 2531011u;
  return (generator.state >> 16) & 0x7FFFu;
}

uint32_t NextHfreqIndex() { return NextHfreqRandom() % 1024u; }

HfreqGeneratorScope::HfreqGeneratorScope(HfreqGenerator* generator)
    : previous_(activeGenerator) {
  if (generator) activeGenerator = generator;
}

HfreqGeneratorScope::~HfreqGeneratorScope() { activeGenerator = previous_; }
