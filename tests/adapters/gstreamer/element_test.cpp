// The element in-process through GstHarness (registered statically, so no plugin scan
// loads it): what it gives for known input against the library's own bursts, its timing,
// the drained tail, flushing and latency; and its two helpers, the channel slots and the
// core frame.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_slots.h"
#include "core_frame.h"
#include "support/ffmpeg_decode.h"
#include "zrdts_enc.h"
#include "zrdtsenc.h"

namespace {

// Samples per channel in one frame, 512. The expected buffer counts and times below are worked out
// from it.
constexpr size_t kFrame = ZRDTSENC_FRAME_SAMPLES;

// The static initialiser runs once per process, however many harnesses are built, and its result
// is checked again on each call. The function returns void because ASSERT_TRUE needs that.
void EnsureElement() {
  static const bool registered = [] {
    gst_init(nullptr, nullptr);
    return gst_zrdts_enc_register(nullptr) == TRUE;
  }();
  ASSERT_TRUE(registered);
}

// The returned pointer points into a static string, so it holds only until the next call. The
// callers here use it at once, as a Harness constructor argument. Any format other than S16 and
// F32 is named as F64LE.
const char* SinkCaps(int format, const char* mask) {
  static std::string caps;
  const char* name = format == ZRDTSENC_FORMAT_S16 ? "S16LE" : format == ZRDTSENC_FORMAT_F32 ? "F32LE" : "F64LE";
  caps = std::string("audio/x-raw, format=") + name +
         ", layout=interleaved, rate=48000, channels=6, channel-mask=(bitmask)" + mask;
  return caps.c_str();
}

// What the harness accepts downstream selects the element's output form: with these caps it gives
// bare core frames, with the stereo PCM caps below it gives whole bursts.
constexpr const char* kCoreCaps = "audio/x-dts, framed=(boolean)true, rate=48000, channels=6";
constexpr const char* kBurstCaps = "audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=2";

// `frames` sample frames of noise (+-0.5 full scale) in `format`'s bytes.
std::vector<uint8_t> Noise(int format, size_t frames, uint64_t seed) {
  std::vector<double> x = zrtest::WhiteNoise(0.5, frames * 6, seed);
  std::vector<uint8_t> out(frames * zrdtsenc_sample_frame_bytes(format));
  for (size_t i = 0; i < x.size(); ++i) {
    if (format == ZRDTSENC_FORMAT_S16) {
      // Scaled by 32767 and cut toward zero, so 0.5 becomes 16383 and no value in the noise range
      // can overflow 16 bits.
      int16_t v = static_cast<int16_t>(x[i] * 32767.0);
      std::memcpy(&out[i * 2], &v, 2);
    } else if (format == ZRDTSENC_FORMAT_F32) {
      float v = static_cast<float>(x[i]);
      std::memcpy(&out[i * 4], &v, 4);
    } else {
      std::memcpy(&out[i * 8], &x[i], 8);
    }
  }
  return out;
}

// The library's bursts for `input` as one stream, drained at the end.
std::vector<std::vector<uint8_t>> LibraryBursts(int format, const std::vector<uint8_t>& input) {
  std::vector<std::vector<uint8_t>> bursts;
  zrdtsenc* encoder = nullptr;
  // EXPECT rather than ASSERT, because this function returns a value. The null check after it
  // therefore has to stop the calls that need an encoder.
  EXPECT_EQ(zrdtsenc_create(format, &encoder), ZRDTSENC_OK);
  if (encoder == nullptr) return bursts;
  // The lambda captures nothing, so that it can be passed as a plain function pointer; the vector
  // reaches it through `user`. It copies the bytes of each burst, so the result does not depend on
  // the library's buffer after the callback returns.
  auto keep = [](void* user, const uint8_t* burst) {
    static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(burst, burst + ZRDTSENC_BURST_BYTES);
    return 0;
  };
  // The whole input goes in with one call, while the tests push it to the element in pieces. Equal
  // results therefore also show that the buffer sizes do not affect the output.
  EXPECT_EQ(zrdtsenc_encode(encoder, input.data(), input.size(), keep, &bursts, nullptr), ZRDTSENC_OK);
  EXPECT_EQ(zrdtsenc_drain(encoder, keep, &bursts), ZRDTSENC_OK);
  zrdtsenc_destroy(encoder);
  return bursts;
}

// Takes the frame out of a burst with the same helpers that the CoreFrame test checks against
// fixed bytes. The length has to be read first, since it sizes the destination.
std::vector<uint8_t> CoreFrame(const std::vector<uint8_t>& burst) {
  std::vector<uint8_t> frame(zrdts_core_frame_length(burst.data()));
  zrdts_core_frame_copy(burst.data(), frame.size(), frame.data());
  return frame;
}

struct Output {
  std::vector<uint8_t> bytes;
  GstClockTime pts, duration;
};

// Owns one GstHarness around the element, from construction to teardown. The usual order is Push,
// Eos, then PullAll; without Eos the drained tail would be missing from what is pulled.
class Harness {
 public:
  Harness(const char* sinkCaps, const char* srcCaps) {
    // Has to come first: gst_harness_new looks the element up by its registered name.
    EnsureElement();
    h_ = gst_harness_new("zrdtsenc");
    gst_harness_set_caps_str(h_, sinkCaps, srcCaps);
  }
  ~Harness() { gst_harness_teardown(h_); }
  GstHarness* get() { return h_; }

  // Pushes `bytes` in buffers of `chunkFrames` sample frames, timestamped from `firstPts`.
  void Push(const std::vector<uint8_t>& bytes, size_t frameBytes, size_t chunkFrames, GstClockTime firstPts = 0) {
    size_t frames = bytes.size() / frameBytes;
    for (size_t at = 0; at < frames; at += chunkFrames) {
      // The last buffer may be shorter: 1636 frames in chunks of 700 go as 700, 700 and 236.
      size_t n = std::min(chunkFrames, frames - at);
      GstBuffer* b = gst_buffer_new_memdup(bytes.data() + at * frameBytes, n * frameBytes);
      // Computed from the position in the whole input rather than by adding up durations, so
      // rounding errors do not build up.
      GST_BUFFER_PTS(b) = firstPts + gst_util_uint64_scale(at, GST_SECOND, 48000);
      GST_BUFFER_DURATION(b) = gst_util_uint64_scale(n, GST_SECOND, 48000);
      // The push takes ownership of the buffer, so it is not unreferenced here, even on failure.
      ASSERT_EQ(gst_harness_push(h_, b), GST_FLOW_OK);
    }
  }
  void Eos() { ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_eos())); }

  std::vector<Output> PullAll() {
    std::vector<Output> out;
    // Does not wait: it returns null once no buffer is queued, which ends the loop. Each pulled
    // buffer belongs to the caller, hence the unref below.
    while (GstBuffer* b = gst_harness_try_pull(h_)) {
      Output o;
      o.bytes.resize(gst_buffer_get_size(b));
      gst_buffer_extract(b, 0, o.bytes.data(), o.bytes.size());
      o.pts = GST_BUFFER_PTS(b);
      o.duration = GST_BUFFER_DURATION(b);
      out.push_back(o);
      gst_buffer_unref(b);
    }
    return out;
  }

 private:
  GstHarness* h_ = nullptr;
};

// Rounds down to whole nanoseconds: 512 samples give 10666666 ns.
GstClockTime SampleTime(uint64_t samples) { return gst_util_uint64_scale(samples, GST_SECOND, 48000); }

// Each input format and either surround pair, in buffers that do not line up with frames:
// the library's frames, a drained tail making ceil((N + 480) / 512) of them, each buffer
// stamped at its frame's start and lasting 512 samples.
struct FormatCase {
  int format;
  const char* mask;
};
class ElementFrames : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ElementFrames, AreTheLibrarysCoreFramesTimedPerFrame) {
  const FormatCase c = GetParam();
  const size_t frames = 3 * kFrame + 100;  // the tail needs two more bursts
  std::vector<uint8_t> input = Noise(c.format, frames, 7);
  Harness h(SinkCaps(c.format, c.mask), kCoreCaps);
  // Starts at 4800 samples, which is 100 ms, so an element that counted its output times from zero
  // would fail.
  h.Push(input, zrdtsenc_sample_frame_bytes(c.format), 700, SampleTime(4800));
  h.Eos();
  std::vector<Output> out = h.PullAll();
  std::vector<std::vector<uint8_t>> expected = LibraryBursts(c.format, input);
  // The ceiling in integer arithmetic: (1636 + 480 + 511) / 512 = 5.
  ASSERT_EQ(out.size(), (frames + ZRDTSENC_CODEC_DELAY + kFrame - 1) / kFrame);
  ASSERT_EQ(out.size(), expected.size());
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].bytes, CoreFrame(expected[k])) << "frame " << k;
    EXPECT_EQ(out[k].bytes.size(), size_t{ZRDTSENC_CORE_FRAME_BYTES});
    // Within a nanosecond of k frames after the first input's time.
    EXPECT_NEAR(static_cast<double>(out[k].pts), static_cast<double>(SampleTime(4800 + k * kFrame)), 1.0) << k;
    EXPECT_NEAR(static_cast<double>(out[k].duration), static_cast<double>(SampleTime(kFrame)), 1.0) << k;
  }
}

// Mask 0x3f has the rear pair as surrounds and 0xc0f the side pair.
INSTANTIATE_TEST_SUITE_P(Formats, ElementFrames,
                         ::testing::Values(FormatCase{ZRDTSENC_FORMAT_S16, "0x3f"},
                                           FormatCase{ZRDTSENC_FORMAT_F32, "0xc0f"},
                                           FormatCase{ZRDTSENC_FORMAT_F64, "0x3f"}));

TEST(Element, GivesTheBurstsWhenDownstreamTakesPcm) {
  std::vector<uint8_t> input = Noise(ZRDTSENC_FORMAT_S16, 2 * kFrame, 11);
  Harness h(SinkCaps(ZRDTSENC_FORMAT_S16, "0x3f"), kBurstCaps);
  h.Push(input, 12, 2 * kFrame);
  h.Eos();
  std::vector<Output> out = h.PullAll();
  std::vector<std::vector<uint8_t>> expected = LibraryBursts(ZRDTSENC_FORMAT_S16, input);
  // 1024 samples and the delay of 480 make 1504, which needs three bursts of 512.
  ASSERT_EQ(out.size(), 3u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].bytes, expected[k]) << k;
}

TEST(Element, StartsAFreshStreamAfterAFlush) {
  std::vector<uint8_t> before = Noise(ZRDTSENC_FORMAT_F32, 700, 3);
  std::vector<uint8_t> after = Noise(ZRDTSENC_FORMAT_F32, 2 * kFrame, 5);
  Harness h(SinkCaps(ZRDTSENC_FORMAT_F32, "0x3f"), kCoreCaps);
  // 700 samples are one full frame and 188 more. Those 188 must not reach the stream after the
  // flush.
  h.Push(before, 24, 700);
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE)));
  // Throws away anything that came out before the flush, so that only the new stream is compared.
  h.PullAll();
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // The flush stop resets the running time and drops the old segment, so a new one has to precede
  // the next buffers.
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_segment(&segment)));
  h.Push(after, 24, 300);
  h.Eos();
  std::vector<Output> out = h.PullAll();
  // Encoded from `after` alone by a new encoder, so leftover samples or encoder history would show
  // as a difference.
  std::vector<std::vector<uint8_t>> expected = LibraryBursts(ZRDTSENC_FORMAT_F32, after);
  ASSERT_EQ(out.size(), expected.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].bytes, CoreFrame(expected[k])) << k;
}

TEST(Element, ReportsAFrameAndTheCodecDelayAsLatency) {
  Harness h(SinkCaps(ZRDTSENC_FORMAT_S16, "0x3f"), kCoreCaps);
  h.Push(Noise(ZRDTSENC_FORMAT_S16, kFrame, 1), 12, kFrame);
  // 512 + 480 = 992 samples, or 20666666 ns.
  EXPECT_EQ(gst_harness_query_latency(h.get()), SampleTime(kFrame + ZRDTSENC_CODEC_DELAY));
}

TEST(Element, GivesNothingForAnEmptyStream) {
  Harness h(SinkCaps(ZRDTSENC_FORMAT_S16, "0x3f"), kCoreCaps);
  // With no input, the count formula used above would still give one frame for the codec delay; an
  // empty stream must give none.
  h.Eos();
  EXPECT_TRUE(h.PullAll().empty());
}

// A downstream that takes neither output: the stream stops, and the error says why.
TEST(Element, RefusedOutputIsAnErrorThatSaysWhy) {
  Harness h(SinkCaps(ZRDTSENC_FORMAT_S16, "0x3f"), "audio/x-ac3");
  // The element posts its error on a bus, so the test attaches its own to read it.
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(h.get()->element, bus);
  std::vector<uint8_t> input = Noise(ZRDTSENC_FORMAT_S16, kFrame, 1);
  EXPECT_NE(gst_harness_push(h.get(), gst_buffer_new_memdup(input.data(), input.size())), GST_FLOW_OK);
  // Does not wait, so the error has to be on the bus by the time the push returns.
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  ASSERT_NE(message, nullptr);
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  EXPECT_NE(std::string(error->message).find("Downstream takes neither DTS core frames"), std::string::npos)
      << error->message;
  g_error_free(error);
  gst_message_unref(message);
  // The element holds its own reference to the bus; it is detached before the test drops its
  // reference.
  gst_element_set_bus(h.get()->element, nullptr);
  gst_object_unref(bus);
}

// ---- channel slots -------------------------------------------------------------------

using P = GstAudioChannelPosition;
// `slots[i]` is the output place of input channel i, whose position is `positions[i]`. The output
// order is front left, front right, centre, LFE, left surround, right surround. `slots` is not
// compared when `valid` is false.
struct SlotsCase {
  P positions[6];
  bool valid;
  gint slots[6];
};

TEST(ChannelSlots, PlacesEitherSurroundPairAndRefusesOtherLayouts) {
  const P fl = GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, fr = GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
          fc = GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, lfe = GST_AUDIO_CHANNEL_POSITION_LFE1,
          rl = GST_AUDIO_CHANNEL_POSITION_REAR_LEFT, rr = GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT,
          sl = GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT, sr = GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT,
          rc = GST_AUDIO_CHANNEL_POSITION_REAR_CENTER;
  // The refused layouts are a side channel paired with a rear one, the same channel twice, and a
  // rear centre in place of a right surround.
  const SlotsCase cases[] = {
      {{fl, fr, fc, lfe, rl, rr}, true, {0, 1, 2, 3, 4, 5}},
      {{fl, fr, fc, lfe, sl, sr}, true, {0, 1, 2, 3, 4, 5}},
      {{fl, fr, sl, sr, fc, lfe}, true, {0, 1, 4, 5, 2, 3}},
      {{lfe, rr, rl, fc, fr, fl}, true, {3, 5, 4, 2, 1, 0}},
      {{fl, fr, fc, lfe, sl, rr}, false, {}},
      {{fl, fr, fc, lfe, rl, rl}, false, {}},
      {{fl, fr, fc, lfe, rl, rc}, false, {}},
  };
  for (const SlotsCase& c : cases) {
    gint slots[6] = {};
    ASSERT_EQ(zrdts_channel_slots(c.positions, slots) == TRUE, c.valid);
    if (c.valid) {
      EXPECT_EQ(std::vector<gint>(slots, slots + 6), std::vector<gint>(c.slots, c.slots + 6));
    }
  }
  const gint identity[6] = {0, 1, 2, 3, 4, 5}, moved[6] = {0, 1, 4, 5, 2, 3};
  EXPECT_TRUE(zrdts_channel_slots_identity(identity));
  EXPECT_FALSE(zrdts_channel_slots_identity(moved));
}

TEST(ChannelSlots, ReorderPutsEachChannelInItsSlot) {
  const gint slots[6] = {0, 1, 4, 5, 2, 3};
  // The tens digit marks the sample frame and the units digit the slot where the value belongs.
  // The third value, 14, goes to slots[2] = 4.
  const double in[12] = {10, 11, 14, 15, 12, 13, 20, 21, 24, 25, 22, 23};
  double out[12] = {};
  zrdts_channel_slots_reorder(slots, sizeof(double), reinterpret_cast<const guint8*>(in),
                              reinterpret_cast<guint8*>(out), 2);
  const double expected[12] = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
  EXPECT_EQ(std::vector<double>(out, out + 12), std::vector<double>(expected, expected + 12));
}

// ---- core frame ----------------------------------------------------------------------

TEST(CoreFrame, SwapsEachWordToHighByteFirst) {
  std::vector<uint8_t> burst(ZRDTSENC_BURST_BYTES, 0);
  const uint8_t preamble[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, 0x28, 0x00};  // type 11, 40 bits
  std::memcpy(burst.data(), preamble, 8);
  // The length of 40 bits is 5 bytes, an odd count. The last byte is the high half of the word AB
  // CD, so CD is kept and AB is left out.
  const uint8_t payload[6] = {0xFE, 0x7F, 0x01, 0x80, 0xAB, 0xCD};
  std::memcpy(burst.data() + 8, payload, 6);
  ASSERT_EQ(zrdts_core_frame_length(burst.data()), 5u);
  uint8_t frame[5] = {};
  zrdts_core_frame_copy(burst.data(), 5, frame);
  const uint8_t expected[5] = {0x7F, 0xFE, 0x80, 0x01, 0xCD};
  EXPECT_EQ(std::memcmp(frame, expected, 5), 0);

  burst[4] = 0x01;  // an AC-3 data type
  EXPECT_EQ(zrdts_core_frame_length(burst.data()), 0u);
  // Restores the DTS type, so that the missing sync word is the only reason for the zero length.
  burst[4] = 0x0B;
  burst[0] = 0;  // no sync word
  EXPECT_EQ(zrdts_core_frame_length(burst.data()), 0u);
}

}  // namespace
