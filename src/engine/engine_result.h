// Result codes of every engine operation. The encoder object maps them to HRESULTs.
#pragma once
#include <cstdint>

namespace zrdts {

using EngineResult = int32_t;

enum : EngineResult {
  EngineOk = 0,               // success
  EngineFailed = 1,           // general failure (no engine path raises it today)
  EngineOutOfMemory = 2,      // an allocation at Open failed
  EngineInvalidArgument = 3,  // null input or burst, or a sample format other than 0, 1, 2
  EngineNotReady = 4,         // no core, no state, or the handle is not ready
  EngineUnsupported = 5,      // the processor lacks SSE2
};

}  // namespace zrdts
