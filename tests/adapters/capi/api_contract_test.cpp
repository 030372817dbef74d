// The C API's queries and its refusals of invalid arguments.
#include <gtest/gtest.h>

#include <string>

#include "capi/capi_support.h"

using namespace capitest;

namespace {

// A callback the library accepts, so that a refusal in these tests must come from some other
// argument.
int Ignore(void*, const uint8_t*) { return 0; }

TEST(Queries, GiveTheStreamsFixedSizesAndTheVersion) {
  EXPECT_EQ(zrdtsenc_frame_samples(), 512u);
  EXPECT_EQ(zrdtsenc_burst_bytes(), 2048u);
  EXPECT_EQ(zrdtsenc_codec_delay(), 480u);
  EXPECT_STREQ(zrdtsenc_version(), ZR_PROJECT_VERSION);
  // A sample frame holds six channels, so the sizes are 6 * 2, 6 * 4 and 6 * 8 bytes. The codes 3
  // and -1 name no format and must give 0.
  const struct {
    int format;
    size_t bytes;
  } formats[] = {{ZRDTSENC_FORMAT_S16, 12}, {ZRDTSENC_FORMAT_F32, 24}, {ZRDTSENC_FORMAT_F64, 48},
                 {3, 0}, {-1, 0}};
  for (const auto& f : formats) EXPECT_EQ(zrdtsenc_sample_frame_bytes(f.format), f.bytes) << f.format;
}

TEST(Queries, EveryResultHasItsOwnText) {
  const int results[] = {ZRDTSENC_OK, ZRDTSENC_ERROR_INVALID_ARGUMENT,
                         ZRDTSENC_ERROR_OUT_OF_MEMORY, ZRDTSENC_ERROR_UNSUPPORTED_CPU,
                         ZRDTSENC_ERROR_STOPPED, ZRDTSENC_ERROR_FAILED};
  std::vector<std::string> texts;
  for (int r : results) texts.emplace_back(zrdtsenc_strerror(r));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_NE(texts[i], "unknown result");
    // Comparing each text with the earlier ones covers every pair once, so two results sharing a
    // text would fail.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(texts[i], texts[j]);
  }
  // Values that belong to no result must still give a printable string, not a null pointer.
  EXPECT_STREQ(zrdtsenc_strerror(1), "unknown result");
  EXPECT_STREQ(zrdtsenc_strerror(-6), "unknown result");
}

TEST(Errors, InvalidArgumentsAreRefusedBeforeAnyEffect) {
  // A non-null marker that is never dereferenced: it shows that a failed create overwrites the
  // caller's pointer with null, so no stale handle is left behind.
  zrdtsenc* encoder = reinterpret_cast<zrdtsenc*>(1);
  EXPECT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_S16, nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_create(3, &encoder), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(encoder, nullptr);
  ASSERT_EQ(zrdtsenc_create(ZRDTSENC_FORMAT_S16, &encoder), ZRDTSENC_OK);

  const Bytes input = MakeInput(ZRDTSENC_FORMAT_S16, 600);
  // The 99 makes the next check meaningful: even a call refused for its null encoder must set the
  // consumed count to 0.
  size_t consumed = 99;
  EXPECT_EQ(zrdtsenc_encode(nullptr, input.data(), input.size(), Ignore, nullptr, &consumed),
            ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(zrdtsenc_encode(encoder, input.data(), input.size(), nullptr, nullptr, &consumed),
            ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_encode(encoder, nullptr, 1, Ignore, nullptr, &consumed),
            ZRDTSENC_ERROR_INVALID_ARGUMENT);
  // The refused calls must not have buffered any of their input, or samples would be pending here.
  EXPECT_EQ(zrdtsenc_pending_samples(encoder), 0u);
  // Null data is refused with a size of 1 but accepted with a size of 0, so an empty buffer may be
  // passed as it is.
  EXPECT_EQ(zrdtsenc_encode(encoder, nullptr, 0, Ignore, nullptr, &consumed), ZRDTSENC_OK);
  EXPECT_EQ(zrdtsenc_flush(nullptr, Ignore, nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_flush(encoder, nullptr, nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_drain(nullptr, Ignore, nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_drain(encoder, nullptr, nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_reset(nullptr), ZRDTSENC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zrdtsenc_pending_samples(nullptr), 0u);
  zrdtsenc_destroy(encoder);
  // Destroying null must do nothing, so cleanup code can call it without a check.
  zrdtsenc_destroy(nullptr);
}

}  // namespace
