/*
 * Checks that bit fields are packed from the highest bit down into 32-bit words, at a cursor made
 * of a word index and the number of bits still free in that word. The first tests pin WriteBits
 * with worked values, and the later ones use it, directly or through RegisterBitWriter, as the
 * reference for the faster writers. Writer and reference get the same fields, both are finished,
 * and then cursors or bit counts and memory are compared. Buffers are mostly prefilled with stale
 * bits, so a lost or stray store shows up.
 */
#include "format/bit_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace zrdts;

namespace {

TEST(BitWriter, SyncWordAsTwoHalvesFillsOneWord) {
  uint32_t buffer[4] = {};
  int32_t word = 0;
  int32_t free = WriteBits(buffer, 0x7FFE, 16, 32, word);
  // The second half uses up the last 16 bits; a full word is reported as 32 free bits in the next
  // word, not as 0 in this one.
  free = WriteBits(buffer, 0x8001, 16, free, word);
  EXPECT_EQ(buffer[0], 0x7FFE8001u);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(free, 32);
}

TEST(BitWriter, StraddlingValueSplitsAcrossWords) {
  uint32_t buffer[2] = {0, 0xFFFFFFFFu};
  int32_t word = 0;
  int32_t free = WriteBits(buffer, 0, 29, 32, word);  // leaves 3 bits free
  ASSERT_EQ(free, 3);
  free = WriteBits(buffer, 0x16, 5, free, word);      // 10110: 101 here, 10 in the next word
  // Two of the five bits land in word 1, so 32 - 2 = 30 stay free there.
  EXPECT_EQ(free, 30);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(buffer[0], 0x5u);
  EXPECT_EQ(buffer[1], 0x80000000u) << "a word started by a write loses its stale bits";
}

TEST(BitWriter, StartedWordIsOnlyOredFreshWordIsAssigned) {
  uint32_t buffer[2] = {0xF0000000u, 0x12345678u};
  int32_t word = 0;
  int32_t free = WriteBits(buffer, 0x1, 4, 28, word);  // started word: OR below the old bits
  EXPECT_EQ(buffer[0], 0xF1000000u);
  EXPECT_EQ(free, 24);
  free = WriteBits(buffer, 0xABCDEF, 24, free, word);  // fills the word exactly
  EXPECT_EQ(buffer[0], 0xF1ABCDEFu);
  EXPECT_EQ(free, 32);
  EXPECT_EQ(word, 1);
  // With 32 bits free the word is assigned, not ORed: the top bits 11 give 0xC0000000 and nothing
  // of 0x12345678 survives.
  free = WriteBits(buffer, 0x3, 2, free, word);
  EXPECT_EQ(buffer[1], 0xC0000000u);
  EXPECT_EQ(free, 30);
}

TEST(BitWriter, WidthUsesOnlyItsLowEightBits) {
  uint32_t buffer[1] = {};
  int32_t word = 0;
  // 0x103 & 0xFF is 3, so three bits (101) go to the top of the word and 32 - 3 = 29 stay free.
  EXPECT_EQ(WriteBits(buffer, 0x5, 0x103, 32, word), 29);
  EXPECT_EQ(buffer[0], 0xA0000000u);
}

TEST(BitWriter, ArrayWritesLikeSingleCalls) {
  const int8_t values[5] = {31, 0, 17, 5, 26};
  // The 25 bits fit in one word from 32; from 19 they cross into the next word, and from 3 and 1
  // the first value itself is split.
  for (int32_t start : {32, 19, 3, 1}) {
    uint32_t a[4], b[4];
    std::memset(a, 0xA5, sizeof a);
    std::memcpy(b, a, sizeof a);
    // A start below 32 ORs into word 0, so its unused upper bits must be zero; the later words
    // keep 0xA5 in both arrays to expose stray writes.
    a[0] = b[0] = 0;
    int32_t wa = 0, wb = 0;
    int32_t fa = WriteBitArray(a, values, 5, 5, start, wa);
    int32_t fb = start;
    for (int8_t v : values) fb = WriteBits(b, static_cast<uint32_t>(v), 5, fb, wb);
    EXPECT_EQ(fa, fb) << "start " << start;
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  }
}

TEST(BitWriter, ArrayWithNoValuesWritesNothing) {
  uint32_t buffer[1] = {0x12345678u};
  int32_t word = 0;
  const int8_t values[1] = {1};
  // Even with 32 bits free, where a write would assign the word, a count of zero leaves the stale
  // word alone; a negative count behaves the same.
  EXPECT_EQ(WriteBitArray(buffer, values, 5, 0, 32, word), 32);
  EXPECT_EQ(WriteBitArray(buffer, values, 5, -3, 7, word), 7);
  EXPECT_EQ(buffer[0], 0x12345678u);
  EXPECT_EQ(word, 0);
}

// The register writer against WriteBits call by call: random widths and values from every
// start position, over a buffer full of stale bits, so that a missed OR, a lost bit below
// the cursor of the first word or a stray store behind the last word all show.
TEST(RegisterBitWriter, LeavesBufferAndCursorExactlyAsWriteBits) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    uint32_t expected[48], actual[48];  // room for 40 writes of 31 bits from word 2
    for (uint32_t& w : expected) w = rng();
    std::memcpy(actual, expected, sizeof expected);
    // Free bits run from 1 to 32, as a full word is expressed by the next index; the start word is
    // 0 to 2, so words before the cursor are covered too.
    const BitCursor start{1 + static_cast<int32_t>(rng() % 32), static_cast<int32_t>(rng() % 3)};
    const int writes = static_cast<int>(rng() % 40);  // none at all included

    BitCursor slow = start;
    RegisterBitWriter fast(actual, start);
    for (int i = 0; i < writes; ++i) {
      // Widths stop at 31, which WriteBits accepts and which keeps the shift in the mask below
      // defined.
      const int32_t width = 1 + static_cast<int32_t>(rng() % 31);
      const uint32_t value = rng() & ((1u << width) - 1u);
      slow.freeBits = WriteBits(expected, value, width, slow.freeBits, slow.wordIndex);
      fast.Put(value, width);
    }
    const BitCursor end = fast.Finish();
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    EXPECT_EQ(end.freeBits, slow.freeBits);
    EXPECT_EQ(end.wordIndex, slow.wordIndex);
    // The whole array is compared, including words before the start and behind the end.
    EXPECT_EQ(0, std::memcmp(actual, expected, sizeof expected));
  }
}

TEST(RegisterBitWriter, PutWordsAppendsAsPutsOfWholeWordsAndTheLeadingBitsOfTheRest) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 600; ++trial) {
    uint32_t source[24];
    for (uint32_t& w : source) w = rng();  // bits past the run's length are stray
    uint32_t expected[40], actual[40];
    for (uint32_t& w : expected) w = rng();
    std::memcpy(actual, expected, sizeof expected);
    const BitCursor start{1 + static_cast<int32_t>(rng() % 32), static_cast<int32_t>(rng() % 3)};
    // A head of 1 to 31 bits comes first, so PutWords has to continue from bits already put, at
    // varying offsets within a word.
    const int32_t before = 1 + static_cast<int32_t>(rng() % 31);
    const uint32_t head = rng() & ((1u << before) - 1u);
    // 0..24 words' worth, so that the vector loop runs, stops early or not at all.
    const int32_t bits = static_cast<int32_t>(rng() % (24 * 32 + 1));

    RegisterBitWriter slow(expected, start);
    slow.Put(head, before);
    for (int32_t i = 0; i < bits / 32; ++i) slow.Put(source[i], 32);
    // For 70 bits, two whole words precede this and the top 6 bits of source[2] follow, shifted
    // down by 26. Without the check, 768 bits would read source[24], past the end, and shift by
    // 32.
    if (bits % 32 != 0) slow.Put(source[bits / 32] >> (32 - bits % 32), bits % 32);
    const BitCursor slowEnd = slow.Finish();

    RegisterBitWriter fast(actual, start);
    fast.Put(head, before);
    fast.PutWords(source, bits);
    fast.Put(0x5, 3);  // the writer goes on from the right place
    // The reference was finished before the trailing field, so it resumes from the returned
    // cursor, while the fast writer carries on unfinished; both must end alike.
    slow = RegisterBitWriter(expected, slowEnd);
    slow.Put(0x5, 3);
    const BitCursor fastEnd = fast.Finish();
    const BitCursor end = slow.Finish();
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << bits << " bits");
    EXPECT_EQ(fastEnd.freeBits, end.freeBits);
    EXPECT_EQ(fastEnd.wordIndex, end.wordIndex);
    EXPECT_EQ(0, std::memcmp(actual, expected, sizeof expected));
  }
}

TEST(TwinBitWriter, EachRunHoldsItsFieldsAsWriteBitsWouldAndNothingPastItsLastWord) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 400; ++trial) {
    constexpr uint32_t kUntouched = 0xA5A5A5A5u;
    // At most 40 fields of 32 bits fill 40 words, so at least four words of each run stay behind
    // to reveal a store past the end.
    uint32_t expected[2][44] = {}, actual[2][44];
    for (auto& run : actual)
      for (uint32_t& w : run) w = kUntouched;
    TwinBitWriter twin(actual[0], actual[1]);
    BitCursor slow[2] = {{32, 0}, {32, 0}};
    const int fields = static_cast<int>(rng() % 41);
    int32_t total = 0;
    for (int i = 0; i < fields; ++i) {
      const int32_t width = 1 + static_cast<int32_t>(rng() % 32);
      // A 32-bit shift of a 32-bit value is undefined, so the full width gets its mask separately.
      const uint32_t mask = width == 32 ? ~0u : (1u << width) - 1u;
      const uint32_t first = rng() & mask;
      const uint32_t second = rng() & mask;
      twin.Put(first, second, width);
      // WriteBits takes at most 31 bits: a 32-bit field as two halves.
      auto reference = [&](int run, uint32_t value) {
        BitCursor& c = slow[run];
        if (width == 32) {
          c.freeBits = WriteBits(expected[run], value >> 16, 16, c.freeBits, c.wordIndex);
          c.freeBits = WriteBits(expected[run], value & 0xFFFFu, 16, c.freeBits, c.wordIndex);
        } else {
          c.freeBits = WriteBits(expected[run], value, width, c.freeBits, c.wordIndex);
        }
      };
      reference(0, first);
      reference(1, second);
      total += width;
    }
    twin.Finish();
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ASSERT_EQ(twin.Bits(), total);
    // Rounds up to started words: 0 bits use none, 32 use one, 33 use two. The last one is
    // compared whole, so the bits below its final field must be zero.
    const int32_t used = (total + 31) / 32;
    for (int run = 0; run < 2; ++run) {
      for (int32_t w = 0; w < used; ++w) EXPECT_EQ(actual[run][w], expected[run][w]) << "run " << run << " word " << w;
      for (int32_t w = used; w < 44; ++w) EXPECT_EQ(actual[run][w], kUntouched) << "run " << run << " word " << w;
    }
  }
}

}  // namespace
