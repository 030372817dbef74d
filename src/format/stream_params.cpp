#include "format/stream_params.h"

namespace zrdts {

namespace {

// The number of primary channels the bitstream gives AMODE 0..9.
constexpr int32_t kChannelsOfAmode[10] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5};

struct HeaderWriter {
  uint32_t* buffer;
  BitCursor& cursor;
  void Put(uint32_t value, int32_t width) {
    cursor.freeBits = WriteBits(buffer, value, width, cursor.freeBits, cursor.wordIndex);
  }
  // A per-channel field: one value for every channel before the next field starts.
  void PutPerChannel(uint32_t value, int32_t width, int32_t channels) {
    for (int32_t ch = 0; ch < channels; ++ch) Put(value, width);
  }
};

}  // namespace

void SetStreamParams(StreamParams& params, int32_t channelSelector, int32_t lfeEnabled,
                     int32_t pcmBits) {
  switch (channelSelector) {
    case 1: params.amode = 0; break;
    case 2: params.amode = 2; break;
    case 3: params.amode = 5; break;
    case 4: params.amode = 8; break;
    case 5: params.amode = 9; break;
    default: break;  // an unknown selector keeps the previous arrangement
  }
  params.aspf = 1;
  params.sums = 0;
  params.sumf = 0;
  params.vqsub = 30;
  params.subs = 32;
  params.cpf = 0;
  params.dynf = 0;
  params.mix = 0;
  params.timef = 0;
  params.auxf = 0;
  params.hdcd = 0;
  params.hflag = 1;
  params.vernum = 7;
  params.chist = 1;
  params.sfreq = 13;
  params.rate = 24;
  params.frameBytes = 2031;
  params.subsubframes = 2;
  switch (pcmBits) {
    case 16: params.pcmr = 0; break;
    case 20: params.pcmr = 2; break;
    case 24: params.pcmr = 6; break;
    default: break;
  }
  params.lff = lfeEnabled == 1 ? 2 : 0;
  params.channelCount = kChannelsOfAmode[params.amode];
}

int32_t WriteFrameHeader(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params) {
  cursor.freeBits = 32;
  cursor.wordIndex = 0;
  HeaderWriter w{frameBuffer, cursor};
  const int32_t channels = params.channelCount;

  // Frame header: 104 bits without the CRC word.
  w.Put(0x7FFE, 16);  // SYNC, as two halves: the writer takes at most 31 bits at a time
  w.Put(0x8001, 16);
  w.Put(1, 1);        // FTYPE: normal frame
  w.Put(31, 5);       // SHORT
  w.Put(static_cast<uint32_t>(params.cpf), 1);
  w.Put(15, 7);       // NBLKS: 16 blocks of 32 samples
  w.Put(static_cast<uint32_t>(params.frameBytes - 1), 14);  // FSIZE
  w.Put(static_cast<uint32_t>(params.amode), 6);
  w.Put(static_cast<uint32_t>(params.sfreq), 4);
  w.Put(static_cast<uint32_t>(params.rate), 5);
  w.Put(static_cast<uint32_t>(params.mix), 1);
  w.Put(static_cast<uint32_t>(params.dynf), 1);
  w.Put(static_cast<uint32_t>(params.timef), 1);
  w.Put(static_cast<uint32_t>(params.auxf), 1);
  w.Put(static_cast<uint32_t>(params.hdcd), 1);
  w.Put(0, 3);        // EXT_AUDIO_ID
  w.Put(0, 1);        // EXT_AUDIO
  w.Put(static_cast<uint32_t>(params.aspf), 1);
  w.Put(static_cast<uint32_t>(params.lff), 2);
  w.Put(static_cast<uint32_t>(params.hflag), 1);
  if (params.cpf != 0) w.Put(0xFFFF, 16);  // HCRC
  w.Put(0, 1);        // FILTS: non-perfect-reconstruction bank
  w.Put(static_cast<uint32_t>(params.vernum), 4);
  w.Put(static_cast<uint32_t>(params.chist), 2);
  w.Put(static_cast<uint32_t>(params.pcmr), 3);
  w.Put(static_cast<uint32_t>(params.sumf), 1);
  w.Put(static_cast<uint32_t>(params.sums), 1);
  w.Put(0, 4);        // DIALNORM

  // Primary audio coding header: 7 + 45 bits per channel.
  w.Put(0, 4);        // SUBFS: one subframe
  w.Put(static_cast<uint32_t>(channels - 1), 3);  // PCHS
  w.PutPerChannel(static_cast<uint32_t>(params.subs - 2), 5, channels);
  w.PutPerChannel(static_cast<uint32_t>(params.vqsub - 1), 5, channels);
  w.PutPerChannel(0, 3, channels);  // JOINX: no joint intensity
  w.PutPerChannel(3, 2, channels);  // THUFF: plain 2-bit transient modes
  w.PutPerChannel(6, 3, channels);  // SHUFF: plain 7-bit scale factors
  w.PutPerChannel(6, 3, channels);  // BHUFF: plain 5-bit allocation indices
  // SEL per ABITS group: the highest value, i.e. no Huffman code, so no ADJ fields follow.
  w.PutPerChannel(1, 1, channels);
  for (int round = 0; round < 4; ++round) w.PutPerChannel(3, 2, channels);
  for (int round = 0; round < 5; ++round) w.PutPerChannel(7, 3, channels);
  if (params.cpf != 0) w.Put(0xFFFF, 16);  // AHCRC

  return (cursor.wordIndex + 1) * 32 - cursor.freeBits;
}

}  // namespace zrdts
