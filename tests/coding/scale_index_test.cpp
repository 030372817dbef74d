// The SSE2 and AVX2 scale-factor index searches against the plain one, on every table entry,
// the floats around every midpoint and every bucket edge of the bit lookup, random bit
// patterns, and values outside the table (zero, negative, huge, denormal, NaN of either sign).
#include "coding/scale_index.h"

#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace zrdts;

#if ZR_HAVE_SSE2
namespace {

TEST(ScaleIndexKernelTest, VectorVersionGivesThePlainVersionsIndicesAndValues) {
  std::vector<float> values = {0.0f, -0.0f, -1.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               3e38f};
  for (int l = 0; l < 125; ++l) {
    const float t = static_cast<float>(kScaleFactorTable[l]);
    values.push_back(t);
    if (l < 124) {
      const float m = static_cast<float>(
          (static_cast<double>(kScaleFactorTable[l]) + static_cast<double>(kScaleFactorTable[l + 1])) * 0.5);
      for (float v = std::nextafter(std::nextafter(m, 0.0f), 0.0f), k = 0; k < 5; ++k) {
        values.push_back(v);
        v = std::nextafter(v, HUGE_VALF);
      }
    }
  }
  uint8_t tmode[1][32];
  for (int sb = 0; sb < 32; ++sb) tmode[0][sb] = sb % 3 == 0;
  for (size_t first = 0; first < values.size(); first += 32) {
    float plainScale[1][32][2], vectorScale[1][32][2];
    for (int sb = 0; sb < 32; ++sb) {
      for (int h = 0; h < 2; ++h) plainScale[0][sb][h] = values[(first + 2 * sb + h) % values.size()];
    }
    std::memcpy(vectorScale, plainScale, sizeof plainScale);
    uint8_t plainIndex[1][32][2], vectorIndex[1][32][2];
    std::memset(plainIndex, 0xEE, sizeof plainIndex);
    std::memset(vectorIndex, 0xEE, sizeof vectorIndex);
    QuantizeScaleFactorsPlain(1, 32, tmode, plainScale, plainIndex);
    QuantizeScaleFactorsSse2(1, 32, tmode, vectorScale, vectorIndex);
    ASSERT_EQ(std::memcmp(plainIndex, vectorIndex, sizeof plainIndex), 0) << first;
    ASSERT_EQ(std::memcmp(plainScale, vectorScale, sizeof plainScale), 0) << first;
  }
}

using Quantizer = void (*)(int, int, const uint8_t[][32], float[][32][2], uint8_t[][32][2]);

// Every value through the plain version and each vector version, in frames of five channels
// of `subbands` subbands with these TMODE values: indices, values and untouched bytes agree.
void ExpectSameAsPlainWith(const uint8_t tmode[5][32], const std::vector<float>& values, int subbands) {
  std::vector<Quantizer> vectors = {QuantizeScaleFactorsSse2};
#if ZR_HAVE_AVX2
  if (ProcessorHasAvx2()) vectors.push_back(QuantizeScaleFactorsAvx2);
#endif
  for (size_t first = 0; first < values.size(); first += 5 * 32 * 2) {
    float input[5][32][2];
    for (size_t i = 0; i < 5 * 32 * 2; ++i) (&input[0][0][0])[i] = values[(first + i) % values.size()];
    float plainScale[5][32][2];
    uint8_t plainIndex[5][32][2];
    std::memcpy(plainScale, input, sizeof input);
    std::memset(plainIndex, 0xEE, sizeof plainIndex);
    QuantizeScaleFactorsPlain(5, subbands, tmode, plainScale, plainIndex);
    for (Quantizer vector : vectors) {
      float vectorScale[5][32][2];
      uint8_t vectorIndex[5][32][2];
      std::memcpy(vectorScale, input, sizeof input);
      std::memset(vectorIndex, 0xEE, sizeof vectorIndex);
      vector(5, subbands, tmode, vectorScale, vectorIndex);
      const char* name = vector == QuantizeScaleFactorsSse2 ? "SSE2" : "AVX2";
      ASSERT_EQ(std::memcmp(plainIndex, vectorIndex, sizeof plainIndex), 0) << name << " at " << first;
      ASSERT_EQ(std::memcmp(plainScale, vectorScale, sizeof plainScale), 0) << name << " at " << first;
    }
  }
}

// The same under three TMODE layouts: 1 on most subbands; 0 on all; 1 on a single subband
// of some groups of eight only (the AVX2 version looks element 1 up only for such groups).
void ExpectSameAsPlain(const std::vector<float>& values, int subbands) {
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    uint8_t tmode[5][32];
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const bool single = sb % 16 == (3 * ch) % 8 + 8 * (ch % 2);
        tmode[ch][sb] = layout == 0 ? (sb + ch) % 5 != 0 : layout == 2 && single;
      }
    }
    ExpectSameAsPlainWith(tmode, values, subbands);
  }
}

float FromBits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(ScaleIndexKernelTest, BitLookupHoldsForTheseFloors) { EXPECT_TRUE(ScaleIndexBucketTable().exact); }

TEST(ScaleIndexKernelTest, VectorVersionsAgreeAtEveryBucketEdgeAndFloor) {
  std::vector<float> values;
  for (int q = 0; q <= ScaleIndexBuckets::kBuckets; ++q) {
    const uint32_t start = static_cast<uint32_t>(ScaleIndexBuckets::kLowBits) + (static_cast<uint32_t>(q) << ScaleIndexBuckets::kShift);
    for (uint32_t d : {start - 2, start - 1, start, start + 1}) values.push_back(FromBits(d));
  }
  const MidpointFloors& floors = ScaleMidpointFloors();
  for (int l = 0; l < kLastScaleIndex; ++l) {
    uint32_t bits;
    std::memcpy(&bits, &floors.floor[l], sizeof bits);
    for (uint32_t d = bits - 2; d != bits + 3; ++d) values.push_back(FromBits(d));
  }
  for (uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7F800000u, 0xFF800000u,
                        0x00000001u, 0x807FFFFFu, 0x80000000u, 0x00000000u, 0x3F7FFFFFu, 0x4B7FFFFFu}) {
    values.push_back(FromBits(bits));
  }
  for (int subbands : {32, 29, 3}) ExpectSameAsPlain(values, subbands);
}

TEST(ScaleIndexKernelTest, VectorVersionsAgreeOnRandomBitPatterns) {
  std::vector<float> values;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1664525u + 1013904223u;
    // Half over all bit patterns, half over the table's range of positive values.
    values.push_back(FromBits(i % 2 ? x : 0x3F000000u + (x >> 7) % 0x0C800000u));
  }
  ExpectSameAsPlain(values, 32);
}

}  // namespace
#endif
