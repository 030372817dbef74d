/*
 * Checks how stream settings become header codes and how those codes are laid out as bits.
 * SetStreamParams fills a record that is zeroed first, because it leaves AMODE or PCMR alone for
 * inputs outside its mappings, and WriteFrameHeader then turns the record into words from word 0
 * on. The length checks tie the returned bit count to the position the cursor is left at.
 */
#include "format/stream_params.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zrdts;

namespace {

struct ArrangementCase {
  int32_t selector, lfe, bits;
  int32_t amode, channels, lff, pcmr;
};

TEST(StreamParams, SelectorsLfeAndResolutionMapToHeaderCodes) {
  const ArrangementCase cases[] = {
      {5, 1, 24, 9, 5, 2, 6}, {1, 1, 24, 0, 1, 2, 6}, {2, 0, 16, 2, 2, 0, 0},
      {3, 1, 20, 5, 3, 2, 2}, {4, 0, 24, 8, 4, 0, 6},
      // Outside the mappings a fresh (zeroed) record keeps AMODE 0 and PCMR 0.
      {0, 1, 18, 0, 1, 2, 0}, {6, 0, 32, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    StreamParams p;
    std::memset(&p, 0, sizeof p);
    SetStreamParams(p, c.selector, c.lfe, c.bits);
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " bits " << c.bits);
    EXPECT_EQ(p.amode, c.amode);
    EXPECT_EQ(p.channelCount, c.channels);
    EXPECT_EQ(p.lff, c.lff);
    EXPECT_EQ(p.pcmr, c.pcmr);
    EXPECT_EQ(p.subs, 32);
    EXPECT_EQ(p.vqsub, 30);
    EXPECT_EQ(p.frameBytes, 2031);
    EXPECT_EQ(p.subsubframes, 2);
  }
}

TEST(StreamParams, UnknownSelectorKeepsThePreviousArrangement) {
  StreamParams p;
  std::memset(&p, 0, sizeof p);
  SetStreamParams(p, 4, 1, 24);
  // Both arguments miss the mappings, and the record is not cleared in between, so the 8 and 6
  // expected below come from the first call.
  SetStreamParams(p, 9, 1, 12);
  EXPECT_EQ(p.amode, 8);
  EXPECT_EQ(p.pcmr, 6);
}

TEST(FrameHeader, FiveChannelsWithLfeTake336Bits) {
  StreamParams p;
  std::memset(&p, 0, sizeof p);
  SetStreamParams(p, 5, 1, 24);
  uint32_t buffer[512];
  std::memset(buffer, 0xCC, sizeof buffer);
  BitCursor cursor{5, 99};  // whatever it held, the header starts at word 0
  EXPECT_EQ(WriteFrameHeader(buffer, cursor, p), 336);
  EXPECT_EQ(cursor.wordIndex, 10);
  EXPECT_EQ(cursor.freeBits, 16);
  const uint32_t expected[10] = {0x7FFE8001, 0xFC3C7EE2, 0x77000D3B, 0x8009EF7B, 0xDEEF7BDE,
                                 0x8000FFF6, 0xDB6DB6FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], expected[i]) << "word " << i;
  // 336 bits are 10 full words and 16 bits, so the low half of this word must be zero, not the
  // 0xCCCC it was filled with.
  EXPECT_EQ(buffer[10], 0xFFFF0000u);
}

TEST(FrameHeader, LengthFollowsChannelCountAndCrcFlag) {
  for (int32_t selector = 1; selector <= 5; ++selector) {
    for (int32_t cpf : {0, 1}) {
      StreamParams p;
      std::memset(&p, 0, sizeof p);
      SetStreamParams(p, selector, 1, 24);
      p.cpf = cpf;
      uint32_t buffer[512] = {};
      BitCursor cursor{32, 0};
      const int32_t bits = WriteFrameHeader(buffer, cursor, p);
      // Each channel adds 45 bits: two channels with the CRC flag set give 104 + 7 + 90 + 32 =
      // 233.
      EXPECT_EQ(bits, 104 + 7 + 45 * p.channelCount + 32 * cpf) << selector << " " << cpf;
      EXPECT_EQ(bits, cursor.wordIndex * 32 + 32 - cursor.freeBits);
    }
  }
}

}  // namespace
