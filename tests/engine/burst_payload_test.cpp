// The burst's payload is the first 2040 bytes of the serialised frame buffer: the 2031
// bytes of the core frame and then nine bytes of whatever the buffer holds behind the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "engine/intake_kernels.h"

using namespace zrdts;

namespace {

TEST(BurstPayload, CarriesTheFrameAndTheNineBytesBehindIt) {
  EncoderHandle handle;
  ASSERT_EQ(handle.Open(), EngineOk);
  EncoderState* state = handle.core->state;
  std::vector<int16_t> pcm(512 * 6);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  uint8_t burst[2048];
  for (int frame = 0; frame < 3; ++frame) {
    // Words behind the frame are not the packer's: they keep what they held.
    state->frameBuffer[508] = 0x11223344u;
    state->frameBuffer[509] = 0x55667788u;
    state->frameBuffer[510] = 0x99AABBCCu;
    ASSERT_EQ(handle.EncodeBurst(pcm.data(), SampleFormatInt16, burst), EngineOk);
    uint8_t serialised[2048];
    SerializeWordsScalar(state->frameBuffer, 512, serialised);
    EXPECT_EQ(std::memcmp(burst + 8, serialised, 2040), 0) << "frame " << frame;
    // Byte 2031 onwards comes from words 507 and later, serialised as 16-bit words stored
    // low byte first: word 508 = 11223344 is the bytes 22 11 44 33.
    const uint8_t behind[8] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77};
    EXPECT_EQ(std::memcmp(burst + 8 + 2032, behind, 8), 0) << "frame " << frame;
  }
}

}  // namespace
