#include "packing/hfreq_random.h"

namespace zrdts {

namespace {
thread_local uint32_t hfreqState = 1;
}  // namespace

uint32_t NextHfreqRandom() {
  hfreqState = hfreqState * 214013u + 2531011u;
  return (hfreqState >> 16) & 0x7FFFu;
}

uint32_t NextHfreqIndex() { return NextHfreqRandom() % 1024u; }

}  // namespace zrdts
