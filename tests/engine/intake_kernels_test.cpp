// The intake kernels' SSE2 and AVX2 versions against their plain versions, bit for bit (the
// AVX2 ones where the processor has AVX2), on inputs
// that reach every branch of the conversion: ordinary values, the clamp, NaN, infinities,
// signed zeros, denormals, values just inside and outside full scale.
#include "engine/intake_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/flush_to_zero.h"

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

constexpr size_t kSamples = 512 * 6;

double SpecialValue(uint32_t i) {
  static const double kValues[] = {0.0, -0.0, 1.0, -1.0, 1.0000001, -1.0000001, 0.5, -0.5,
                                   1e300, -1e300, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 4.9e-324,
                                   1.1920929e-7, 0.99999994, -0.99999994, 1.0 / 8388607.0};
  return kValues[i % (sizeof kValues / sizeof kValues[0])];
}

// A reproducible mix: every third sample a special value, the rest spread over -1.5..1.5.
double MixedValue(uint32_t i) {
  if (i % 3 == 0) return SpecialValue(i / 3);
  uint32_t x = i * 2654435761u;
  x ^= x >> 13;
  return (static_cast<double>(x) / 4294967295.0) * 3.0 - 1.5;
}

template <typename Sample>
std::vector<uint8_t> Frame(size_t offset) {
  std::vector<uint8_t> bytes(offset + kSamples * sizeof(Sample));
  for (uint32_t i = 0; i < kSamples; ++i) {
    const Sample v = static_cast<Sample>(MixedValue(i));
    std::memcpy(bytes.data() + offset + i * sizeof(Sample), &v, sizeof v);
  }
  return bytes;
}

using Kernel = void (*)(int32_t[6][512], const uint8_t*);
struct KernelCase {
  const char* name;
  Kernel plain;
  Kernel vector;
  std::vector<uint8_t> (*frame)(size_t offset);
  bool needsAvx2 = false;
};

class IntakeKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(IntakeKernelTest, VectorVersionGivesThePlainVersionsPlanes) {
  const KernelCase& c = GetParam();
  if (c.needsAvx2 && !ProcessorHasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  for (size_t offset : {0, 1, 3}) {  // aligned and unaligned input
    const std::vector<uint8_t> bytes = c.frame(offset);
    int32_t plain[6][512], vector[6][512];
    std::memset(plain, 0x55, sizeof plain);
    std::memset(vector, 0xAA, sizeof vector);
    c.plain(plain, bytes.data() + offset);
    c.vector(vector, bytes.data() + offset);
    EXPECT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << c.name << " offset " << offset;
  }
}

std::vector<uint8_t> Int16Frame(size_t offset) {
  std::vector<uint8_t> bytes(offset + kSamples * 2);
  for (uint32_t i = 0; i < kSamples; ++i) {
    const int16_t v = static_cast<int16_t>(i * 40503u);  // covers both extremes and zero
    std::memcpy(bytes.data() + offset + 2 * i, &v, 2);
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IntakeKernelTest,
    ::testing::Values(
        KernelCase{"int16", DeinterleaveInt16Scalar, DeinterleaveInt16Sse2, Int16Frame},
        KernelCase{"float32", DeinterleaveFloat32Scalar, DeinterleaveFloat32Sse2, Frame<float>},
        KernelCase{"float64", DeinterleaveFloat64Scalar, DeinterleaveFloat64Sse2, Frame<double>}
#if ZR_HAVE_AVX2
        ,
        KernelCase{"int16_avx2", DeinterleaveInt16Scalar, DeinterleaveInt16Avx2, Int16Frame, true},
        KernelCase{"float32_avx2", DeinterleaveFloat32Scalar, DeinterleaveFloat32Avx2, Frame<float>, true},
        KernelCase{"float64_avx2", DeinterleaveFloat64Scalar, DeinterleaveFloat64Avx2, Frame<double>, true}
#endif
        ),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// Float32 frames holding, for both signs and every exponent (denormals, infinities and NaN
// payloads included), the mantissas 0, 1, all ones, each single bit, each run of low ones
// and a spread of others; one frame is 3072 floats, so 2 * 256 * 1536 values take 256.
std::vector<float> EveryExponentFloats() {
  std::vector<uint32_t> mantissas = {0, 1, 0x7FFFFF, 0x7FFFFE, 0x400000, 0x400001};
  for (int b = 0; b < 23; ++b) {
    mantissas.push_back(1u << b);
    mantissas.push_back((1u << b) - 1u);
    mantissas.push_back(0x7FFFFFu ^ (1u << b));
  }
  for (uint32_t i = 0; mantissas.size() < 1536; ++i) mantissas.push_back((i * 2654435761u) >> 9);
  std::vector<float> values;
  for (uint32_t sign = 0; sign < 2; ++sign) {
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
      for (uint32_t m : mantissas) {
        const uint32_t bits = sign << 31 | exponent << 23 | m;
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
      }
    }
  }
  return values;
}

struct VectorKernel {
  const char* name;
  Kernel vector;
};

// The plain conversion, then each vector version, frame by frame over every exponent; once
// as the process starts and once with denormal results flushed as EncodeBurst runs.
TEST(Float32Intake, VectorVersionsGiveThePlainValueForEveryExponent) {
  const std::vector<float> values = EveryExponentFloats();
  std::vector<VectorKernel> kernels = {{"sse2", DeinterleaveFloat32Sse2}};
#if ZR_HAVE_AVX2
  if (ProcessorHasAvx2()) kernels.push_back({"avx2", DeinterleaveFloat32Avx2});
#endif
  for (bool flush : {false, true}) {
    std::optional<FlushToZeroScope> scope;
    if (flush) scope.emplace();
    for (size_t f = 0; f + kSamples <= values.size(); f += kSamples) {
      int32_t plain[6][512], vector[6][512];
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data() + f);
      DeinterleaveFloat32Scalar(plain, bytes);
      for (const VectorKernel& k : kernels) {
        std::memset(vector, 0xAA, sizeof vector);
        k.vector(vector, bytes);
        ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << k.name << " frame " << f / kSamples << " flush " << flush;
      }
    }
  }
}

// Every int16 value in every slot: six passes over all 65536 values, each shifted by one
// sample, through the plain version and each vector version.
TEST(Int16Intake, VectorVersionsGiveThePlainValueForEveryValueInEverySlot) {
  std::vector<VectorKernel> kernels = {{"sse2", DeinterleaveInt16Sse2}};
#if ZR_HAVE_AVX2
  if (ProcessorHasAvx2()) kernels.push_back({"avx2", DeinterleaveInt16Avx2});
#endif
  constexpr size_t kFrames = (65536 + kSamples - 1) / kSamples;
  std::vector<int16_t> values(kFrames * kSamples);
  for (uint32_t pass = 0; pass < 6; ++pass) {
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i + pass);
    for (size_t f = 0; f < kFrames; ++f) {
      int32_t plain[6][512], vector[6][512];
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data() + f * kSamples);
      DeinterleaveInt16Scalar(plain, bytes);
      for (const VectorKernel& k : kernels) {
        std::memset(vector, 0xAA, sizeof vector);
        k.vector(vector, bytes);
        ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << k.name << " pass " << pass << " frame " << f;
      }
    }
  }
}

// Whole buffers, the burst's 510 words and short counts (the vector steps' remainders), each
// at an odd output address: the same bytes as the plain version and none beyond 4 * count.
TEST(SerializeWordsKernel, VectorVersionsGiveThePlainVersionsBytesAndWriteNoFurther) {
  uint32_t words[512];
  for (uint32_t i = 0; i < 512; ++i) words[i] = i * 0x9E3779B9u ^ (i << 7);
  struct Kernel {
    const char* name;
    void (*serialize)(const uint32_t*, int, uint8_t*);
  };
  std::vector<Kernel> kernels = {{"sse2", SerializeWordsSse2}};
#if ZR_HAVE_AVX2
  if (ProcessorHasAvx2()) kernels.push_back({"avx2", SerializeWordsAvx2});
#endif
  for (int count : {512, 510, 509, 15, 8, 7, 4, 3, 1, 0}) {
    uint8_t plain[2049], vector[2049];
    std::memset(plain, 0xAA, sizeof plain);
    SerializeWordsScalar(words, count, plain + 1);
    if (count > 0) {
      EXPECT_EQ(plain[1], static_cast<uint8_t>(words[0] >> 16));
    }
    for (int b = 4 * count + 1; b < 2049; ++b) ASSERT_EQ(plain[b], 0xAA) << "plain, count " << count;
    for (const Kernel& k : kernels) {
      std::memset(vector, 0xAA, sizeof vector);
      k.serialize(words, count, vector + 1);
      EXPECT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << k.name << ", count " << count;
    }
  }
}

}  // namespace
#endif
