// The SSE2 scale-factor index search against the plain one, on every table entry, the
// floats around every midpoint, and values outside the table (zero, negative, huge, NaN).
#include "coding/scale_index.h"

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

}  // namespace
#endif
