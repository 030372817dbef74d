// The coded stream's fixed description: frame-header field values and the coding
// dimensions shared by the analysis, the coder and the packer.
#pragma once
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

// Filled once per (re)initialisation by SetStreamParams; read-only afterwards.
// Each field is named after the header field it fills (the bitstream's capitalised
// mnemonic); the value this engine always writes follows the explanation.
struct StreamParams {
  int32_t aspf;          // ASPF, audio sync word insertion: 1, a DSYNC word after every subsubframe
  int32_t sums;          // SUMS, surround channels coded as sum and difference: 0, no
  int32_t sumf;          // SUMF, front channels coded as sum and difference: 0, no
  int32_t vqsub;         // first subband coded by high-frequency VQ, without bit allocation:
                         // 30 (the header's VQSUB carries vqsub - 1 = 29)
  int32_t subs;          // active subbands: 32 (the header's SUBS carries subs - 2 = 30)
  int32_t lff;           // LFF, low-frequency effects: 2 = LFE with 64x interpolation, 0 = none
  int32_t amode;         // AMODE, audio channel arrangement: 0, 2, 5, 8 or 9 (9: C, L, R, Ls, Rs)
  int32_t cpf;           // CPF, CRC words present: 0
  int32_t dynf;          // DYNF, dynamic range coefficients present: 0
  int32_t mix;           // MIX, the one-bit flag that follows RATE: 0
  int32_t timef;         // TIMEF, time stamp present: 0
  int32_t auxf;          // AUXF, auxiliary data present: 0
  int32_t hdcd;          // HDCD, source mastered with HDCD: 0
  int32_t hflag;         // HFLAG, predictor history carried from the previous frame: 1
  int32_t vernum;        // VERNUM, encoder software revision: 7
  int32_t chist;         // CHIST, copy history: 1
  int32_t sfreq;         // SFREQ, source sampling frequency code: 13 = 48 kHz
  int32_t rate;          // RATE, transmission bit-rate code: 24
  int32_t frameBytes;    // frame length in bytes: 2031 (the header's FSIZE carries 2030)
  int32_t pcmr;          // PCMR, source PCM resolution code: 0, 2 or 6 (16, 20, 24 bits)
  int32_t channelCount;  // primary (full-band) channels, 1..5, from AMODE
  int32_t subsubframes;  // subsubframes per subframe: 2
};

// channelSelector 1..5 picks AMODE 0, 2, 5, 8, 9 (other values leave amode as it was);
// pcmBits 16, 20, 24 give PCMR 0, 2, 6 (other values leave pcmr); lfeEnabled 1 gives LFF 2.
// channelCount follows AMODE through the bitstream's channel count of each AMODE.
void SetStreamParams(StreamParams& params, int32_t channelSelector, int32_t lfeEnabled,
                     int32_t pcmBits);

// Writes the frame header and the primary audio coding header from word 0 (whatever the
// cursor held on entry), leaves the cursor right after the last header bit and returns the
// number of bits written. The engine's configuration takes 336 bits: words 0 to 9 and the
// upper half of word 10.
int32_t WriteFrameHeader(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params);

}  // namespace zrdts
