#include "cli/dts_detector.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zrcli {
namespace {

template <typename T>
uint16_t FromScaled(T v) {
  const double s = std::nearbyint(static_cast<double>(v) * 32768.0);
  if (!(s >= -32768.0)) return 0x8000;
  if (s > 32767.0) return 0x7FFF;
  return static_cast<uint16_t>(static_cast<int16_t>(s));
}

// True if a pattern can end with the words b, w (Word's last two): exactly Word's test
// without the 14-bit forms' first word.
inline uint16_t CanEnd(uint16_t b, uint16_t w) {
  const auto is = [](uint16_t x, uint16_t value) { return static_cast<uint16_t>(x == value ? 1 : 0); };
  return static_cast<uint16_t>((is(b, 0xF872) & is(w, 0x4E1F)) | (is(b, 0x72F8) & is(w, 0x1F4E)) |
                               (is(b, 0x7FFE) & is(w, 0x8001)) | (is(b, 0xFE7F) & is(w, 0x0180)) |
                               (is(b, 0xE800) & is(static_cast<uint16_t>(w & 0xFFF0), 0x07F0)) |
                               (is(b, 0x00E8) & is(static_cast<uint16_t>(w & 0xF0FF), 0xF007)));
}

// Whether a pattern can end anywhere in words[0 .. n - 1] (n >= 1), `before` being the word
// before: CanEnd over every pair, eight pairs at a time where SSE2 is there.
uint16_t CanEndIn(const uint16_t* words, size_t n, uint16_t before) {
  uint16_t hits = CanEnd(before, words[0]);
  size_t i = 1;
#if defined(__SSE2__)
  const auto is = [](__m128i x, int value) { return _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(value))); };
  __m128i any = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i - 1));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    __m128i m = _mm_and_si128(is(b, 0xF872), is(w, 0x4E1F));
    m = _mm_or_si128(m, _mm_and_si128(is(b, 0x72F8), is(w, 0x1F4E)));
    m = _mm_or_si128(m, _mm_and_si128(is(b, 0x7FFE), is(w, 0x8001)));
    m = _mm_or_si128(m, _mm_and_si128(is(b, 0xFE7F), is(w, 0x0180)));
    m = _mm_or_si128(m, _mm_and_si128(is(b, 0xE800), is(_mm_and_si128(w, _mm_set1_epi16(static_cast<short>(0xFFF0))), 0x07F0)));
    m = _mm_or_si128(m, _mm_and_si128(is(b, 0x00E8), is(_mm_and_si128(w, _mm_set1_epi16(static_cast<short>(0xF0FF))), 0xF007)));
    any = _mm_or_si128(any, m);
  }
  if (_mm_movemask_epi8(any) != 0) hits = 1;
#endif
  for (; i < n; ++i) hits |= CanEnd(words[i - 1], words[i]);
  return hits;
}

// Words are looked at in blocks of this many: a block in which no pattern can end is passed
// over in one scan.
constexpr size_t kBlockWords = 256;

}  // namespace

void DtsDetector::Words(const uint16_t* words, size_t count) {
  for (size_t start = 0; start < count && seen_ < kSearchWords && !found_; start += kBlockWords) {
    size_t n = count - start < kBlockWords ? count - start : kBlockWords;
    if (n > kSearchWords - seen_) n = kSearchWords - seen_;
    const uint16_t* block = words + start;
    // A pattern ends at block[i] only if CanEnd(block[i - 1], block[i]), with previous_[0]
    // before block[0].
    if (CanEndIn(block, n, previous_[0]) == 0) {
      previous_[1] = n >= 2 ? block[n - 2] : previous_[0];
      previous_[0] = block[n - 1];
      seen_ += n;
      continue;
    }
    for (size_t i = 0; i < n && !found_; ++i, ++seen_) Word(block[i]);
  }
}

void DtsDetector::Word(uint16_t w) {
  const uint16_t a = previous_[1], b = previous_[0];  // a, b, w: three consecutive words
  if ((b == 0xF872 && w == 0x4E1F) || (b == 0x72F8 && w == 0x1F4E)) {
    found_ = "IEC 61937 burst preambles";
  } else if ((b == 0x7FFE && w == 0x8001) || (b == 0xFE7F && w == 0x0180)) {
    found_ = "DTS sync words (16-bit form)";
  } else if ((a == 0x1FFF && b == 0xE800 && (w & 0xFFF0) == 0x07F0) ||
             (a == 0xFF1F && b == 0x00E8 && (w & 0xF0FF) == 0xF007)) {
    found_ = "DTS sync words (14-bit form)";
  }
  previous_[1] = b;
  previous_[0] = w;
}

void DtsDetector::Feed(const int16_t* words, size_t count) {
  // Only the bits matter: the same words as unsigned (a type that may alias them).
  Words(reinterpret_cast<const uint16_t*>(words), count);
}

template <typename T>
void DtsDetector::FeedScaled(const T* samples, size_t count) {
  uint16_t block[kBlockWords];
  for (size_t start = 0; start < count && seen_ < kSearchWords && !found_; start += kBlockWords) {
    size_t n = count - start < kBlockWords ? count - start : kBlockWords;
    if (n > kSearchWords - seen_) n = kSearchWords - seen_;
    for (size_t i = 0; i < n; ++i) block[i] = FromScaled(samples[start + i]);
    Words(block, n);
  }
}

void DtsDetector::Feed(const float* samples, size_t count) { FeedScaled(samples, count); }

void DtsDetector::Feed(const double* samples, size_t count) { FeedScaled(samples, count); }

}  // namespace zrcli
