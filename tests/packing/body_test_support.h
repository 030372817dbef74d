// Helpers of the frame-body tests: hand-made coding decisions and audio codes (joined into
// the record's code strings by zrtest::JoinCodeWords before packing), and a reader that
// walks a packed body field by field the way a decoder does.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "coding/coding_state.h"
#include "format/bit_writer.h"
#include "format/stream_params.h"
#include "support/code_words.h"

namespace zrdts {

namespace bodytest {

constexpr int kBlockCodeBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};
constexpr int kLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};

// Bits of one subband's 16 samples at ABITS a (both subsubframes).
inline int SubbandCodeBits(int a) {
  if (a == 0) return 0;
  if (a <= 7) return 4 * kBlockCodeBits[a];
  return 16 * (a - 3);
}

inline StreamParams MakeParams(int channels, bool lfe) {
  StreamParams p{};
  SetStreamParams(p, channels, lfe ? 1 : 0, 24);
  return p;
}

inline std::unique_ptr<CodingState> MakeState() {
  return std::unique_ptr<CodingState>(new CodingState());  // value-initialised: all zero
}

inline std::unique_ptr<zrtest::CodeWords> MakeCodeWords() {
  return std::unique_ptr<zrtest::CodeWords>(new zrtest::CodeWords());  // all zero
}

// Gives subband (ch, sb) ABITS a in s and code words in w as the quantiser forms them: for
// a 1..7 two block codes per subsubframe (`code` for each, reduced into 0 .. L^4 - 1), for
// a from 8 eight signed indices (`code`, which may be negative). The slots ABITS does not
// name hold all ones, which the packer must never write.
inline void SetSubband(CodingState& s, zrtest::CodeWords& w, int ch, int sb, int a, int32_t code) {
  s.abits[ch][sb] = static_cast<int8_t>(a);
  for (int h = 0; h < 2; ++h) {
    int32_t* slots = w.words[ch][h][sb];
    for (int slot = 0; slot < 8; ++slot) slots[slot] = -1;
    if (a >= 1 && a <= 7) {
      int64_t l = kLevels[a];
      int32_t limit = static_cast<int32_t>(l * l * l * l);
      for (int slot = 0; slot < 2; ++slot) slots[slot] = (code % limit + limit) % limit;
    } else if (a >= 8) {
      for (int slot = 0; slot < 8; ++slot) slots[slot] = code;
    }
  }
}

// Width of the code in `slot` at ABITS a, as a decoder reads it; 0 where there is none.
inline int SlotCodeBits(int a, int slot) {
  if (a == 0) return 0;
  if (a <= 7) return slot < 2 ? kBlockCodeBits[a] : 0;
  return a - 3;
}

// Every subband of channels 0..channels-1: ABITS a below VQSUB, scale indexes that name
// their channel and subband, no TMODE, no PMODE, LFE samples and scale set.
inline void FillUniform(CodingState& s, zrtest::CodeWords& w, int channels, int a) {
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      if (sb < 30) {
        SetSubband(s, w, ch, sb, a, 40 + sb);
      } else {
        s.abits[ch][sb] = static_cast<int8_t>(a);
      }
      s.scaleIndex[ch][sb][0] = static_cast<uint8_t>((ch * 32 + sb) % 125);
      s.scaleIndex[ch][sb][1] = static_cast<uint8_t>((ch * 32 + sb + 60) % 125);
      s.tmode[ch][sb] = 0;
      s.pmode[ch][sb] = 0;
      s.pvqIndex[ch][sb] = 0;
    }
  }
  for (int i = 0; i < 8; ++i) s.lfeSamples[i] = static_cast<float>(i * 10 - 40);
  s.lfeScaleIndex = 77;
}

// Reads a bit buffer most significant bit first from a given bit position.
struct BitReader {
  const uint32_t* words;
  int64_t position;
  uint32_t Read(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      int64_t p = position++;
      uint32_t bit = (words[p / 32] >> (31 - p % 32)) & 1u;
      value = (value << 1) | bit;
    }
    return value;
  }
};

inline int64_t BitPos(const BitCursor& c) { return int64_t{c.wordIndex + 1} * 32 - c.freeBits; }

// The body as a decoder sees it, with the position where each kind of field starts.
struct ParsedBody {
  uint32_t ssc = 0, psc = 0;
  uint8_t pmode[5][32] = {};
  uint32_t pvq[5][32] = {};
  uint32_t abits[5][32] = {};
  uint32_t tmode[5][32] = {};
  uint32_t scale[5][32][2] = {};
  int scaleCount[5][32] = {};
  uint32_t hfreq[5][32] = {};
  uint32_t lfe[8] = {};
  uint32_t lfeScale = 0;
  uint32_t code[5][2][32][8] = {};
  uint32_t dsync[2] = {};
  int64_t pmodeStart = 0, pvqStart = 0, abitsStart = 0, hfreqStart = 0, lfeStart = 0;
  int64_t audioStart[2] = {}, dsyncPos[2] = {};
  std::vector<int64_t> hfreqPositions;  // bit position of every HFREQ field
  int64_t end = 0;
};

// Walks a body of the given configuration (SUBS 32, VQSUB 30, two subsubframes, ASPF 1,
// CPF 0), taking the audio code lengths from ABITS as a decoder does.
inline ParsedBody ParseBody(const uint32_t* words, int64_t start, int channels, bool lfe) {
  ParsedBody b;
  BitReader r{words, start};
  b.ssc = r.Read(2);
  b.psc = r.Read(3);
  b.pmodeStart = r.position;
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < 32; ++sb) b.pmode[ch][sb] = static_cast<uint8_t>(r.Read(1));
  b.pvqStart = r.position;
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < 30; ++sb)
      if (b.pmode[ch][sb]) b.pvq[ch][sb] = r.Read(12);
  b.abitsStart = r.position;
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < 30; ++sb) b.abits[ch][sb] = r.Read(5);
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < 30; ++sb)
      if (b.abits[ch][sb]) b.tmode[ch][sb] = r.Read(2);
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      if (sb < 30 && b.abits[ch][sb] == 0) continue;
      b.scale[ch][sb][0] = r.Read(7);
      b.scaleCount[ch][sb] = 1;
      if (sb < 30 && b.tmode[ch][sb]) {
        b.scale[ch][sb][1] = r.Read(7);
        b.scaleCount[ch][sb] = 2;
      }
    }
  }
  b.hfreqStart = r.position;
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 30; sb < 32; ++sb) {
      b.hfreqPositions.push_back(r.position);
      b.hfreq[ch][sb] = r.Read(10);
    }
  b.lfeStart = r.position;
  if (lfe) {
    for (int i = 0; i < 8; ++i) b.lfe[i] = r.Read(8);
    b.lfeScale = r.Read(8);
  }
  for (int h = 0; h < 2; ++h) {
    b.audioStart[h] = r.position;
    for (int ch = 0; ch < channels; ++ch) {
      for (int sb = 0; sb < 30; ++sb) {
        int a = static_cast<int>(b.abits[ch][sb]);
        if (a == 0) continue;
        if (a <= 7) {
          for (int slot = 0; slot < 2; ++slot) b.code[ch][h][sb][slot] = r.Read(kBlockCodeBits[a]);
        } else {
          for (int slot = 0; slot < 8; ++slot) b.code[ch][h][sb][slot] = r.Read(a - 3);
        }
      }
    }
    b.dsyncPos[h] = r.position;
    b.dsync[h] = r.Read(16);
  }
  b.end = r.position;
  return b;
}

}  // namespace bodytest

}  // namespace zrdts
