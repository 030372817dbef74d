/*
 * Steps a linear congruential generator kept per thread, or one that a scope has put in its place
 * through a thread-local pointer, so a draw takes no lock.
 */
#include "packing/hfreq_random.h"

namespace zrdts {

namespace {
thread_local HfreqGenerator g_threadGenerator;
thread_local HfreqGenerator* g_activeGenerator = nullptr;  // null: g_threadGenerator
}  // namespace

uint32_t NextHfreqRandom() {
  HfreqGenerator& generator = g_activeGenerator ? *g_activeGenerator : g_threadGenerator;
  generator.state = generator.state * 214013u + 2531011u;
  // From state 1 the new state is 2745024, so the first value is 41.
  return (generator.state >> 16) & 0x7FFFu;
}

uint32_t NextHfreqIndex() { return NextHfreqRandom() % 1024u; }

HfreqGeneratorScope::HfreqGeneratorScope(HfreqGenerator* generator)
    : previous_(g_activeGenerator) {
  // Inside another scope, null leaves that outer scope's generator active.
  if (generator) g_activeGenerator = generator;
}

HfreqGeneratorScope::~HfreqGeneratorScope() { g_activeGenerator = previous_; }

}  // namespace zrdts
