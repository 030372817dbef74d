/*
 * Checks the way from interleaved PCM to a finished burst: ConvertInput spreads samples over the
 * state's planes, EncodeFrame turns the planes into the frame buffer, and EncodeBurst does both
 * and serialises the result. Conversion tests need only an allocated state, while encoding tests
 * open a handle first. Encodings run on fresh threads, because the generator behind HFREQ lives
 * per thread and would make a second stream differ from the first. TestSignal, FrameOf and
 * EncodeAll together supply the input and collect the bursts.
 */
#include "engine/frame_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "format/stream_params.h"

using namespace zrdts;

namespace {

constexpr int kSlots = 6;
constexpr int kFrame = 512;
// Input slot L, R, C, LFE, Ls, Rs -> plane C, L, R, Ls, Rs, LFE.
constexpr int kPlaneOfSlot[kSlots] = {1, 2, 0, 5, 3, 4};

// Lets the smart pointer give a state back through FreeState, also when an ASSERT leaves the test
// early.
struct StateDeleter {
  void operator()(EncoderState* s) const { FreeState(s); }
};
using StatePtr = std::unique_ptr<EncoderState, StateDeleter>;

// Every slot gets the same value, so the result doesn't depend on which slot goes to which plane.
template <typename T>
std::vector<T> FilledFrame(T value) {
  return std::vector<T>(kFrame * kSlots, value);
}

// ---- Sample conversion --------------------------------------------------------------------

struct Int16Case {
  int16_t sample;
  int32_t expected;
};
// Failure messages then show the sample value and not the raw bytes of the struct.
void PrintTo(const Int16Case& c, std::ostream* os) { *os << c.sample; }

class Int16ConversionTest : public ::testing::TestWithParam<Int16Case> {};

// A 16-bit sample is multiplied by 256: 32767 becomes 8388352, a little below the 24-bit maximum,
// while -32768 reaches the minimum exactly.
TEST_P(Int16ConversionTest, ShiftsToTheTwentyFourBitScale) {
  StatePtr state(AllocateState());
  ASSERT_TRUE(state);
  const auto input = FilledFrame<int16_t>(GetParam().sample);
  ConvertInput(state.get(), input.data(), SampleFormatInt16);
  for (int p = 0; p < 6; ++p)
    for (int n = 0; n < kFrame; ++n) ASSERT_EQ(state->planes[p][n], GetParam().expected) << p << "/" << n;
}

INSTANTIATE_TEST_SUITE_P(Values, Int16ConversionTest,
                         ::testing::Values(Int16Case{0x7FFF, 8388352}, Int16Case{-32768, -8388608},
                                           Int16Case{0, 0}, Int16Case{1, 256}, Int16Case{-1, -256}));

struct FloatCase {
  double sample;
  int32_t expected;
};
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.sample; }

class FloatConversionTest : public ::testing::TestWithParam<FloatCase> {};

// The factor is 8388607 and the fraction is cut off toward zero: 0.5 gives 4194303.5 and so
// 4194303, and -0.5 gives -4194303. Both widths must agree.
TEST_P(FloatConversionTest, ScalesAndTruncatesTowardZeroInBothWidths) {
  const FloatCase c = GetParam();
  StatePtr state(AllocateState());
  ASSERT_TRUE(state);
  const auto asDouble = FilledFrame<double>(c.sample);
  ConvertInput(state.get(), asDouble.data(), SampleFormatFloat64);
  EXPECT_EQ(state->planes[0][0], c.expected) << "double " << c.sample;
  // Together with the check above, this covers the first and the last sample of the planes.
  EXPECT_EQ(state->planes[5][511], c.expected);

  // Overwrites the double results, so the float pass can't succeed on values left in the planes.
  std::memset(state->planes, 0x55, sizeof(state->planes));
  const auto asFloat = FilledFrame<float>(static_cast<float>(c.sample));
  ConvertInput(state.get(), asFloat.data(), SampleFormatFloat32);
  EXPECT_EQ(state->planes[0][0], c.expected) << "float " << c.sample;
  EXPECT_EQ(state->planes[5][511], c.expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// 1.0 / 16777216.0 scales to just under half a step and truncates to 0. Negative full scale is
// -8388607 here, one step short of what the 16-bit path reaches.
INSTANTIATE_TEST_SUITE_P(
    InRange, FloatConversionTest,
    ::testing::Values(FloatCase{1.0, 8388607}, FloatCase{-1.0, -8388607}, FloatCase{0.5, 4194303},
                      FloatCase{-0.5, -4194303}, FloatCase{1.0 / 16777216.0, 0},
                      FloatCase{-1.0 / 16777216.0, 0}, FloatCase{0.0, 0}, FloatCase{-0.0, 0},
                      FloatCase{0.25, 2097151}, FloatCase{0.75, 6291455}));

// Outside the contract: NaN is silence, anything beyond full scale is full scale.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, FloatConversionTest,
    ::testing::Values(FloatCase{kNaN, 0}, FloatCase{2.0, 8388607}, FloatCase{-2.0, -8388607},
                      FloatCase{kInf, 8388607}, FloatCase{-kInf, -8388607},
                      FloatCase{1e30, 8388607}, FloatCase{-1e30, -8388607},
                      FloatCase{1.0000001, 8388607}));

// Gives every slot and sample its own value, so a swapped slot or a shifted sample shows up in all
// three formats.
TEST(ConvertInputTest, SlotsGoToTheirPlanesInOrder) {
  for (uint32_t format : {0u, 1u, 2u}) {
    SCOPED_TRACE(format);
    StatePtr state(AllocateState());
    ASSERT_TRUE(state);
    std::vector<int16_t> i16(kFrame * kSlots);
    std::vector<float> f32(kFrame * kSlots);
    std::vector<double> f64(kFrame * kSlots);
    for (int n = 0; n < kFrame; ++n)
      for (int slot = 0; slot < kSlots; ++slot) {
        // The largest value is 6 * 1000 + 511 = 6511, which still fits in 16 bits.
        const int v = (slot + 1) * 1000 + n;  // names slot and sample
        i16[n * kSlots + slot] = static_cast<int16_t>(v);
        // Dividing by the converter's own factor makes it arrive at v * 256 again, apart from
        // rounding.
        f32[n * kSlots + slot] = static_cast<float>(v * 256) / 8388607.0f;
        f64[n * kSlots + slot] = static_cast<double>(v * 256) / 8388607.0;
      }
    const void* input = format == 0 ? static_cast<const void*>(i16.data())
                        : format == 1 ? static_cast<const void*>(f32.data())
                                      : static_cast<const void*>(f64.data());
    ConvertInput(state.get(), input, format);
    for (int slot = 0; slot < kSlots; ++slot)
      for (int n = 0; n < kFrame; ++n) {
        // One expectation serves all formats: slot 2, sample 10 is 3010 * 256 = 770560 and belongs
        // in plane 0.
        const int32_t expected = ((slot + 1) * 1000 + n) * 256;
        // The float path may land one step below through truncation.
        const int32_t got = state->planes[kPlaneOfSlot[slot]][n];
        if (format == 0) {
          ASSERT_EQ(got, expected) << "slot " << slot << " n " << n;
        } else {
          ASSERT_LE(std::abs(got - expected), 1) << "slot " << slot << " n " << n;
        }
      }
  }
}

// Reference conversion of one floating-point sample.
int32_t ExpectedInt24(double v) {
  // NaN has to be caught before the clamp: std::min(1.0, NaN) returns 1.0, so it would come out as
  // full scale.
  if (std::isnan(v)) return 0;
  v = std::max(-1.0, std::min(1.0, v));
  return static_cast<int32_t>(v * 8388607.0);
}

// Compares a whole frame with the formula, sample by sample, because checking a few positions
// could miss an error that depends on where a sample stands.
TEST(ConvertInputTest, EverySampleOfAFrameConvertsLikeTheFormula) {
  StatePtr state(AllocateState());
  ASSERT_TRUE(state);
  std::vector<double> f64(kFrame * kSlots);
  uint64_t r = 99;
  for (size_t i = 0; i < f64.size(); ++i) {
    // A fixed seed and wrapping 64-bit arithmetic give the same samples in every run.
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give 0 up to but not including 1. After shifting and
    // scaling, about one sample in six lies beyond full scale and exercises the clamp.
    f64[i] = (static_cast<double>(r >> 11) / 9007199254740992.0 - 0.5) * 2.4;  // -1.2 .. 1.2
  }
  // Specials and edges at scattered positions.
  const double specials[] = {kNaN, -kNaN, kInf, -kInf, 1.0, -1.0, 0.5, -0.5, -0.0,
                             1.0 / 8388607.0, -1.0 / 8388607.0, 0.99999994, 4e-320};
  // 211 leaves remainder 1 when divided by 6, so successive specials land in successive slots. The
  // last index is 12 * 211 + 5 = 2537, inside the 3072 values of a frame.
  for (size_t k = 0; k < sizeof(specials) / sizeof(specials[0]); ++k) f64[k * 211 + 5] = specials[k];
  std::vector<float> f32(f64.begin(), f64.end());

  ConvertInput(state.get(), f64.data(), SampleFormatFloat64);
  for (int n = 0; n < kFrame; ++n)
    for (int slot = 0; slot < kSlots; ++slot)
      ASSERT_EQ(state->planes[kPlaneOfSlot[slot]][n], ExpectedInt24(f64[n * kSlots + slot])) << n << "/" << slot;
  // The expectation starts from the rounded float and not from the original double, so the loss in
  // narrowing affects both sides alike.
  ConvertInput(state.get(), f32.data(), SampleFormatFloat32);
  for (int n = 0; n < kFrame; ++n)
    for (int slot = 0; slot < kSlots; ++slot)
      ASSERT_EQ(state->planes[kPlaneOfSlot[slot]][n],
                ExpectedInt24(static_cast<double>(f32[n * kSlots + slot])))
          << n << "/" << slot;
}

// The samples start one byte into the buffer. They are written with memcpy because storing through
// a misaligned double pointer would be undefined.
TEST(ConvertInputTest, ReadsUnalignedInput) {
  StatePtr state(AllocateState());
  ASSERT_TRUE(state);
  std::vector<uint8_t> bytes(kFrame * kSlots * 8 + 1);
  const double v = 0.5;
  for (int i = 0; i < kFrame * kSlots; ++i) std::memcpy(&bytes[1 + i * 8], &v, 8);
  ConvertInput(state.get(), bytes.data() + 1, SampleFormatFloat64);
  EXPECT_EQ(state->planes[3][100], 4194303);
}

// A frame is 512 * 6 = 3072 values, taken 2, 4 or 8 bytes each. Unknown formats give 0.
TEST(FrameBytesForFormatTest, OneInputFrameOfEachFormat) {
  EXPECT_EQ(FrameBytesForFormat(0), 6144u);
  EXPECT_EQ(FrameBytesForFormat(1), 12288u);
  EXPECT_EQ(FrameBytesForFormat(2), 24576u);
  EXPECT_EQ(FrameBytesForFormat(3), 0u);
  EXPECT_EQ(FrameBytesForFormat(0xFFFFFFFFu), 0u);
}

// ---- Bursts ---------------------------------------------------------------------------------

// A music-like frame sequence: a tone per channel, a little noise, a click now and then.
std::vector<double> TestSignal(int frames, int seed) {
  // Interleaved, with the six slots of one sample time next to each other.
  std::vector<double> s(static_cast<size_t>(frames) * kFrame * kSlots);
  uint32_t r = static_cast<uint32_t>(seed);
  for (size_t n = 0; n < s.size() / kSlots; ++n) {
    for (int slot = 0; slot < kSlots; ++slot) {
      // Unsigned overflow wraps by definition, so the sequence depends on the seed alone.
      r = r * 1664525u + 1013904223u;
      // Noise stays within +-0.01. With the tone at 0.3 and a click of 0.6 the peak is at most
      // 0.91, so the 16-bit conversion in FrameOf can't overflow.
      double noise = (static_cast<double>(r >> 8) / 16777216.0 - 0.5) * 0.02;
      double tone = 0.3 * std::sin(2.0 * 3.141592653589793 * (200.0 + 700.0 * slot) * n / 48000.0);
      // Each slot clicks once every 3000 samples, 100 samples after the slot before it.
      double click = (n % 3000 == static_cast<size_t>(slot) * 100) ? 0.6 : 0.0;
      s[n * kSlots + slot] = tone + noise + click;
    }
  }
  return s;
}

// Cuts one frame out of the signal and converts it to the sample type. The signal must hold at
// least frame + 1 frames, as the index isn't checked.
template <typename T>
std::vector<T> FrameOf(const std::vector<double>& signal, int frame) {
  std::vector<T> out(kFrame * kSlots);
  for (int i = 0; i < kFrame * kSlots; ++i) {
    double x = signal[static_cast<size_t>(frame) * kFrame * kSlots + i];
    if constexpr (std::is_same_v<T, int16_t>) {
      // Rounds to the nearest step, while the floating-point types are simply cast.
      out[i] = static_cast<int16_t>(std::lround(x * 32767.0));
    } else {
      out[i] = static_cast<T>(x);
    }
  }
  return out;
}

// Runs `body` on a fresh thread, whose HFREQ generator starts from its initial state, so
// that two encodings of the same input are comparable byte for byte.
template <typename F>
void OnFreshThread(F body) {
  // Joining before the return keeps everything the body captured by reference alive while it runs.
  std::thread t(body);
  t.join();
}

using Bursts = std::vector<std::vector<uint8_t>>;

// T has to match format, because the engine gets only a pointer and the format number. One handle
// encodes all frames, so each burst depends on the frames before it.
template <typename T>
Bursts EncodeAll(const std::vector<double>& signal, int frames, uint32_t format) {
  Bursts out;
  OnFreshThread([&] {
    EncoderHandle handle;
    // A failed ASSERT leaves only the lambda. The caller then gets fewer bursts than frames.
    ASSERT_EQ(handle.Open(), EngineOk);
    for (int f = 0; f < frames; ++f) {
      const auto input = FrameOf<T>(signal, f);
      std::vector<uint8_t> burst(kBurstBytes);
      ASSERT_EQ(handle.EncodeBurst(input.data(), format, burst.data()), EngineOk);
      out.push_back(burst);
    }
  });
  return out;
}

// Expects the same preamble and header in every burst, whatever the sample format and the signal.
TEST(EncodeBurstTest, EveryBurstStartsWithPreambleAndSync) {
  const std::vector<double> signal = TestSignal(12, 3);
  // The first eight bytes are the preamble; the last four repeat the start of the header below.
  const uint8_t expected[12] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, 0x78, 0x3F, 0xFE, 0x7F, 0x01, 0x80};
  // The 336-bit header as it stands in the serialised frame.
  const uint8_t header[28] = {0xFE, 0x7F, 0x01, 0x80, 0x3C, 0xFC, 0xE2, 0x7E, 0x00, 0x77,
                              0x3B, 0x0D, 0x09, 0x80, 0x7B, 0xEF, 0xEF, 0xDE, 0xDE, 0x7B,
                              0x00, 0x80, 0xF6, 0xFF, 0x6D, 0xDB, 0xFF, 0xB6};
  for (uint32_t format : {0u, 1u, 2u}) {
    Bursts bursts = format == 0   ? EncodeAll<int16_t>(signal, 12, format)
                    : format == 1 ? EncodeAll<float>(signal, 12, format)
                                  : EncodeAll<double>(signal, 12, format);
    // Catches an encoding that stopped early, which would otherwise pass with fewer bursts to look
    // at.
    ASSERT_EQ(bursts.size(), 12u);
    for (const auto& b : bursts) {
      EXPECT_EQ(std::memcmp(b.data(), expected, sizeof(expected)), 0);
      EXPECT_EQ(std::memcmp(b.data() + 8, header, sizeof(header)), 0);
      // The header has 42 bytes. The 28 above end at burst offset 36, and the remaining 14 run up
      // to offset 49.
      for (int i = 36; i < 50; ++i) EXPECT_EQ(b[i], 0xFF) << "header byte " << i - 8;
    }
  }
}

// A constant level in every slot, LFE included, takes the coder to its extremes: no signal at all,
// and full scale in both directions.
TEST(EncodeBurstTest, SilenceAndFullScaleAlsoStartWithPreambleAndSync) {
  for (double level : {0.0, 1.0, -1.0}) {
    std::vector<double> signal(4 * kFrame * kSlots, level);
    Bursts bursts = EncodeAll<double>(signal, 4, SampleFormatFloat64);
    for (const auto& b : bursts) {
      EXPECT_EQ(b[0], 0x72);
      EXPECT_EQ(b[7], 0x3F);
      EXPECT_EQ(b[8], 0xFE);
      EXPECT_EQ(b[11], 0x80);
    }
  }
}

TEST(EncodeBurstTest, Float32AndFloat64OfTheSameValuesGiveIdenticalBursts) {
  // Values that are exact in single precision.
  std::vector<double> signal = TestSignal(10, 9);
  // Without this rounding the double stream would carry digits that the float stream can't, and
  // the two could truncate to different planes.
  for (double& x : signal) x = static_cast<double>(static_cast<float>(x));
  const Bursts a = EncodeAll<float>(signal, 10, SampleFormatFloat32);
  const Bursts b = EncodeAll<double>(signal, 10, SampleFormatFloat64);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "burst " << i;
}

// Each call runs on its own thread; on a shared one the second stream would begin where the first
// had left the generator.
TEST(EncodeBurstTest, SameInputOnAFreshThreadGivesTheSameStream) {
  const std::vector<double> signal = TestSignal(6, 4);
  EXPECT_EQ(EncodeAll<int16_t>(signal, 6, 0), EncodeAll<int16_t>(signal, 6, 0));
}

TEST(EncodeBurstTest, PayloadIsTheSerialisedFrameBuffer) {
  OnFreshThread([] {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);
    const std::vector<double> signal = TestSignal(3, 5);
    std::vector<uint8_t> burst(kBurstBytes);
    for (int f = 0; f < 3; ++f) {
      const auto input = FrameOf<float>(signal, f);
      ASSERT_EQ(handle.EncodeBurst(input.data(), SampleFormatFloat32, burst.data()), EngineOk);
      const EncoderState* s = handle.core->state;
      // The burst carries 2040 bytes, words 0..509: the frame and the nine buffer bytes
      // after it, each word as its high 16 bits, then its low 16 bits, each low byte first.
      const uint8_t* payload = burst.data() + 8;
      // 510 words are 2040 bytes, which with the 8 preamble bytes make up the 2048 bytes of a
      // burst. Word 0x7FFE8001 must appear as FE 7F 01 80.
      for (int i = 0; i < 510; ++i) {
        const uint32_t w = s->frameBuffer[i];
        ASSERT_EQ(payload[4 * i + 0], (w >> 16) & 0xFF) << i;
        ASSERT_EQ(payload[4 * i + 1], (w >> 24) & 0xFF) << i;
        ASSERT_EQ(payload[4 * i + 2], w & 0xFF) << i;
        ASSERT_EQ(payload[4 * i + 3], (w >> 8) & 0xFF) << i;
      }
    }
  });
}

TEST(EncodeBurstTest, SilentLfeSlotLeavesPlaneFiveZero) {
  OnFreshThread([] {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);
    std::vector<double> signal = TestSignal(2, 6);
    // Slot 3 is the LFE in the input order.
    for (size_t n = 0; n < signal.size() / kSlots; ++n) signal[n * kSlots + 3] = 0.0;
    std::vector<uint8_t> burst(kBurstBytes);
    for (int f = 0; f < 2; ++f) {
      const auto input = FrameOf<int16_t>(signal, f);
      ASSERT_EQ(handle.EncodeBurst(input.data(), SampleFormatInt16, burst.data()), EngineOk);
      const EncoderState* s = handle.core->state;
      for (int n = 0; n < kFrame; ++n) ASSERT_EQ(s->planes[5][n], 0) << n;
      // Guards against passing on empty planes: more than 1280 of the 2560 full-band samples must
      // be non-zero.
      int nonZero = 0;
      for (int p = 0; p < 5; ++p)
        for (int n = 0; n < kFrame; ++n) nonZero += s->planes[p][n] != 0;
      EXPECT_GT(nonZero, 5 * kFrame / 2);
    }
  });
}

// Each case breaks exactly one argument, so a rejection can be traced to that argument.
struct BadCall {
  const char* name;
  bool nullInput, nullBurst;
  uint32_t format;
};
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class FailedEncodeBurstTest : public ::testing::TestWithParam<BadCall> {};

// Puts a bad call before frame 2 of a stream and compares the whole stream with one that had no
// such call. Had the failed call moved a history or the generator, the later bursts could differ.
TEST_P(FailedEncodeBurstTest, ReturnsInvalidArgumentAndChangesNothing) {
  const BadCall c = GetParam();
  const std::vector<double> signal = TestSignal(4, 8);
  const Bursts reference = EncodeAll<float>(signal, 4, SampleFormatFloat32);
  Bursts withFailure;
  OnFreshThread([&] {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);
    for (int f = 0; f < 4; ++f) {
      const auto input = FrameOf<float>(signal, f);
      std::vector<uint8_t> burst(kBurstBytes, 0xCC);
      if (f == 2) {
        // The fill pattern shows whether the rejected call wrote to its output.
        std::vector<uint8_t> untouched(kBurstBytes, 0xCC);
        EXPECT_EQ(handle.EncodeBurst(c.nullInput ? nullptr : input.data(), c.format,
                                     c.nullBurst ? nullptr : untouched.data()),
                  EngineInvalidArgument)
            << c.name;
        EXPECT_EQ(untouched, std::vector<uint8_t>(kBurstBytes, 0xCC)) << c.name;
      }
      // Encodes the same frame properly after the failure, so both streams contain the same four
      // frames.
      ASSERT_EQ(handle.EncodeBurst(input.data(), SampleFormatFloat32, burst.data()), EngineOk);
      withFailure.push_back(burst);
    }
  });
  EXPECT_EQ(withFailure, reference) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedEncodeBurstTest,
                         ::testing::Values(BadCall{"null input", true, false, 1},
                                           BadCall{"null burst", false, true, 1},
                                           BadCall{"format 3", false, false, 3},
                                           BadCall{"huge format", false, false, 0x80000001u}));

TEST(EncodeBurstTest, CoreWithoutStateIsNotReady) {
  EncoderCore core;
  std::vector<float> input(kFrame * kSlots, 0.0f);
  uint8_t burst[kBurstBytes];
  EXPECT_EQ(core.EncodeBurst(input.data(), SampleFormatFloat32, burst), EngineNotReady);
  // The arguments are checked before the state: a null input is reported even though the core
  // isn't ready either.
  EXPECT_EQ(core.EncodeBurst(nullptr, SampleFormatFloat32, burst), EngineInvalidArgument);
}

TEST(EncodeFrameTest, NullStateDoesNothing) { EXPECT_EQ(EncodeFrame(nullptr), 0); }

// Calls ConvertInput and EncodeFrame separately, so that the shared header word can be spoiled
// between the two.
TEST(EncodeFrameTest, FramesFillTheirSizeAndKeepTheHeader) {
  OnFreshThread([] {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);
    EncoderState* s = handle.core->state;
    // Eleven words hold the 336 header bits, but only the upper half of the last one belongs to
    // the header. The comparison below therefore covers ten words and then that half.
    uint32_t header[11];
    std::memcpy(header, s->frameBuffer, sizeof(header));
    const std::vector<double> signal = TestSignal(20, 11);
    for (int f = 0; f < 20; ++f) {
      const auto input = FrameOf<double>(signal, f);
      ConvertInput(s, input.data(), SampleFormatFloat64);
      // Bits a previous body left in the word shared with the header must go.
      s->frameBuffer[10] |= 0x0000FFFFu;
      const int32_t bits = EncodeFrame(s);
      // The upper limit is 2031 whole bytes, and a frame may fall at most 15 bits short of it.
      EXPECT_GE(bits, 16233) << "frame " << f;
      EXPECT_LE(bits, 16248) << "frame " << f;
      EXPECT_EQ(std::memcmp(header, s->frameBuffer, 10 * 4), 0);
      EXPECT_EQ(s->frameBuffer[10] >> 16, header[10] >> 16);
      // The body's first bits: SSC 1, PSC 0, then channel 0's PMODE bits.
      EXPECT_EQ((s->frameBuffer[10] >> 11) & 0x1F, 0x08u);
      // The length is that of the whole burst and not of the 2031-byte frame.
      EXPECT_EQ(s->outputLength, 2048);
    }
  });
}

}  // namespace
