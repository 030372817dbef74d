// The record behind the C API's opaque zrdtsenc handle.
#pragma once
#include <cstdint>

#include "engine/encoder_handle.h"
#include "engine/stream_framer.h"
#include "packing/hfreq_random.h"
#include "zrdtsenc.h"

struct zrdtsenc {
  zrdts::StreamFramer framer;    // open for the encoder's whole life
  zrdts::HfreqGenerator hfreq;   // the encoder's own; framer.hfreq points here
  uint32_t format = 0;           // SampleFormat of every input, fixed at creation
  uint8_t burst[zrdts::kBurstBytes];  // the burst handed to the callback
};

// Engine result to API result: 0 OK, 2 OUT_OF_MEMORY, 5 UNSUPPORTED_CPU, anything else
// FAILED (the engine refuses only what the API has checked before).
int ResultFromEngine(zrdts::EngineResult result);
