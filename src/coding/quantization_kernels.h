// The kernels of QuantizeSubbands (quantization.h): each in a plain version
// (quantization.cpp, always compiled), an SSE2 version (quantization_sse2.cpp, where
// platform/simd.h offers it) and an AVX2 version (quantization_avx2.cpp) that give the same
// codes and reconstruction bit for bit.
// QuantizeSubbands calls the one ActiveSimdPath() names; the tests compare them. Codes go
// to the frame's CodePieces (coding/code_strings.h) as fields, which the loop then joins.
#pragma once
#include <cstdint>
#include <cstring>

#include "coding/code_layout.h"
#include "coding/code_strings.h"
#include "coding/coding_state.h"
#include "coding/frame_workspace.h"
#include "format/bit_writer.h"
#include "format/bitstream_tables.h"
#include "format/stream_params.h"
#include "platform/simd.h"

namespace zrdts {

inline constexpr float kCodebookUnit = 1.0f / 8192.0f;  // 2^-13: the value of one codebook unit
inline constexpr int32_t kSampleMin = -8388608;         // 24-bit range of predictions and residuals
inline constexpr int32_t kSampleMax = 8388607;

// Per ABITS 1..26 (entry 0 unused): the index range of the quantiser as floats, -kHalfRange
// .. kHalfRange for block codes, -2^(a-4) .. 2^(a-4) - 1 for linear ones (all exact), for
// the vector kernels' clamps.
struct IndexBounds {
  float low[27];
  float high[27];
};
constexpr IndexBounds MakeIndexBounds() {
  IndexBounds b{};
  for (int32_t a = 1; a <= 26; ++a) {
    b.low[a] = static_cast<float>(a <= kMaxBlockAbits ? -kHalfRange[a] : -(int32_t{1} << (a - 4)));
    b.high[a] = static_cast<float>(a <= kMaxBlockAbits ? kHalfRange[a] : (int32_t{1} << (a - 4)) - 1);
  }
  return b;
}

// The weights 1, L, L^2, L^3 of a block code's four base-L digits (L = kQuantizerLevels[a],
// ABITS 1..7) as four 16-bit lanes, lowest first (L^3 <= 15625 fits int16), for pmaddwd.
constexpr int64_t DigitWeights(int32_t levels) {
  return int64_t{1} | (int64_t{levels} << 16) | (int64_t{levels * levels} << 32) |
         (int64_t{levels * levels * levels} << 48);
}

// Per ABITS 8..26 (entries below unused): what the vector kernels' linear field join
// chooses by the code width n = LinearCodeBits(a), as whole registers to load rather than
// form from n for every subband: n's mask in every lane, all ones in every lane where two
// codes share a field (n < 17) and where four do (n < 9), the AVX2 permutation's lane
// k * stride for field k, each code's shift to its place in its field (AVX2), and n and
// 2 n as shift counts (SSE2). A row takes three whole cache lines (192 bytes, which an
// index reaches in two steps).
struct alignas(64) LinearFieldControl {
  int32_t mask[8];
  int32_t paired[8];
  int32_t quadrupled[8];
  int32_t lanes[8];
  int32_t placed[8];  // n * (stride - 1 - k % stride) for lane k
  int64_t shift;
  int64_t shiftTwice;
};
struct LinearFieldControls {
  LinearFieldControl row[27];
};
constexpr LinearFieldControls MakeLinearFieldControls() {
  LinearFieldControls t{};
  for (int32_t a = kMaxBlockAbits + 1; a <= 26; ++a) {
    LinearFieldControl& c = t.row[a];
    const int32_t n = LinearCodeBits(a);
    const int32_t strideLog = (n < 17 ? 1 : 0) + (n < 9 ? 1 : 0);
    for (int32_t k = 0; k < 8; ++k) {
      c.mask[k] = static_cast<int32_t>((1u << n) - 1u);
      c.paired[k] = n < 17 ? -1 : 0;
      c.quadrupled[k] = n < 9 ? -1 : 0;
      c.lanes[k] = (k << strideLog) & 7;
      const int32_t stride = 1 << strideLog;
      c.placed[k] = n * (stride - 1 - k % stride);
    }
    c.shift = n;
    c.shiftTwice = 2 * n;
  }
  return t;
}

// The step sizes of an unpredicted subband's subsubframes 0 and 1 and their inverses, as
// named values (so that the compiler keeps each in a register of its own).
struct QuantizerSteps {
  float step0;
  float step1;
  float inverse0;
  float inverse1;
};

// An unpredicted subband (ch, sb) with ABITS a in 1..7: two block codes per subsubframe,
// indices round half up on the subsubframe's inverse step and clamp to +-kHalfRange[a];
// reconstruction[0..3], the next frame's history, receives the last four indices times
// step1 (no other element is written). Every unpredicted kernel leaves subsubframe 0's
// fields (code_layout.h, kCodeFields) in first[0 .. count - 1] and subsubframe 1's in
// second[0 .. count - 1], count = kCodeFields.count[a]; the vector versions may also store
// up to seven entries beyond (CodePieces' slack), the plain ones do not.
void QuantizeBlocksPlain(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps,
                         uint32_t* first, uint32_t* second);

// An unpredicted subband with ABITS a in 8..26: eight signed indices of a - 3 bits per
// subsubframe, clamped to -2^(a-4) .. 2^(a-4) - 1; reconstruction[4..19] their values,
// and the last four of them again in [0..3] as the next frame's history.
void QuantizeLinearPlain(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps,
                         uint32_t* first, uint32_t* second);

// One predicted subband: ABITS 1..26, the step of its first scale factor and its inverse,
// and the entry of its first field in the frame's CodePieces.
struct PredictedSubband {
  int ch;
  int sb;
  int32_t a;
  float step;
  float inverse;
  int32_t piece;
};

// A predicted subband, closed loop on its reconstruction (elements 0..3 the previous
// frame's history): codes as the unpredicted cases of the same ABITS, reconstruction[4..19]
// prediction plus dequantised residual, then [16..19] copied over [0..3] as the next
// frame's history. Writes exactly its own entries of pieces.
void QuantizePredictedPlain(CodingState& state, const PredictedSubband& g, CodePieces& pieces);

// The fields of the sixteen indices q (samples 0..15, each within the bounds of ABITS a,
// 1..26) of a predicted subband: subsubframe 0's to first[0 .. count - 1], subsubframe 1's
// to second[0 .. count - 1] (shared by every version; no more entries written).
void PredictedFields(const int32_t q[16], int32_t a, uint32_t* first, uint32_t* second);

// QuantizeSubbands (quantization.h) with the plain kernels, the SSE2 ones and the AVX2 ones.
void QuantizeSubbandsPlain(const StreamParams& params, CodingState& state, const ScaleValues scaleValue);
#if ZR_HAVE_SSE2
void QuantizeSubbandsSse2(const StreamParams& params, CodingState& state, const ScaleValues scaleValue);
#endif
#if ZR_HAVE_AVX2
// Call only where ActiveSimdPath() is Avx2.
void QuantizeSubbandsAvx2(const StreamParams& params, CodingState& state, const ScaleValues scaleValue);
#endif

constexpr float kStepScale = 1.0f / 4194304.0f;  // 2^-22: kStepSizeTable's unit

// Per ABITS 0..26: kStepSizeTable[a] (below 2^23, so exact as a float) times 2^-22, exact.
// A step size T * s * 2^-22, formed left to right, equals (T * 2^-22) * s: scaling by a
// power of two commutes with the rounding of the product while both stay normal, which
// holds for every s of magnitude 2^-100 .. 2^100 and for 0, infinities and NaN alike.
// Scale values are entries of kScaleFactorTable (0..8317638), so one product is spared.
// Formed from kStepSizeTable when the program starts (quantization.cpp).
struct ScaledStepTable {
  float step[27];
};
extern const ScaledStepTable kScaledSteps;

// Per ABITS 0..26, for QuantizeSubbandsWith: eight copies of the fields' width as bytes
// (eight entries of CodePieces::width), and the count of fields plus 2^16 times
// the bits of a subsubframe's codes (kCodeFields), so that one sum tracks both the next
// field (at most 1280) and the strings' length (at most 29440).
struct FieldWidthTable {
  uint64_t eight[27];
  int32_t step[27];
};
constexpr FieldWidthTable MakeFieldWidthTable() {
  FieldWidthTable t{};
  for (int32_t a = 1; a <= 26; ++a) {
    t.eight[a] = static_cast<uint64_t>(kCodeFields.bits[a]) * 0x0101010101010101u;
    t.step[a] = kCodeFields.count[a] + (kCodeFields.subbandBits[a] << 16);
  }
  return t;
}

// The per-ABITS tables the loop and the vector kernels read for every subband, as one
// object: x86-64 cannot index an address relative to the instruction pointer, so each
// table needs its address in a register, which the loop had formed again for every
// subband, one per table; one address serves all of them. (Internal linkage: each file
// addresses its own copy directly.)
struct QuantizerTables {
  IndexBounds bounds;
  int64_t digitWeights[8];  // DigitWeights of ABITS 1..7
  int32_t halfRange[8];     // kHalfRange
  LinearFieldControls linear;
  FieldWidthTable widths;
};
constexpr QuantizerTables MakeQuantizerTables() {
  QuantizerTables t{MakeIndexBounds(), {}, {}, MakeLinearFieldControls(), MakeFieldWidthTable()};
  for (int32_t a = 1; a <= kMaxBlockAbits; ++a) {
    t.digitWeights[a] = DigitWeights(kQuantizerLevels[a]);
    t.halfRange[a] = kHalfRange[a];
  }
  return t;
}
constexpr QuantizerTables kQuantizerTables = MakeQuantizerTables();

// The loop every version shares, over channels and subbands below VQSUB. Kernels::Blocks
// and Kernels::Linear take one unpredicted subband, as QuantizeBlocksPlain and
// QuantizeLinearPlain; Kernels::Predicted takes 1..16 distinct predicted subbands, each as
// QuantizePredictedPlain. It calls no shared inline function but the writers', which
// inline, so that the AVX2 file's instance (its kernels are file-local) links no
// AVX2-compiled code into the other paths.
template <class Kernels>
inline void QuantizeSubbandsWith(const StreamParams& params, CodingState& state,
                                 const ScaleValues scaleValue) {
  int32_t channelCount = params.channelCount;
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  int32_t allocated = params.vqsub;
  if (allocated > kSubbands) allocated = kSubbands;

  // The step sizes of subband (ch, sb) at ABITS a, one per subsubframe, and their inverses:
  // kStepSizeTable[a] * scale value * 2^-22 (ScaledStepTable).
  auto stepsOf = [&](int ch, int sb, int32_t a) {
    const float scaledStep = kScaledSteps.step[a];
    QuantizerSteps s;
    if (state.tmode[ch][sb] == 0) {
      s.step0 = scaledStep * scaleValue[ch][sb][0];
      s.step1 = s.step0;
      s.inverse0 = 1.0f / s.step0;
      s.inverse1 = s.inverse0;
    } else {
      s.step0 = scaledStep * scaleValue[ch][sb][0];
      s.step1 = scaledStep * scaleValue[ch][sb][1];
      s.inverse0 = 1.0f / s.step0;
      s.inverse1 = 1.0f / s.step1;
    }
    return s;
  };

  // Every subband's fields in frame order, joined into the code strings after the
  // quantisation, so that the serial chain of the writer never waits for a kernel. The
  // unpredicted subbands come in frame order, so that whatever a vector kernel stores
  // beyond its own fields is overwritten by a later subband's; the predicted kernels store
  // exactly their own.
  CodePieces pieces;
  // The next subband's first field in the low 16 bits, the strings' length so far above.
  int32_t position = 0;
  // Predicted subbands are independent of each other and of the rest, so they are
  // collected and coded up to sixteen at a time.
  PredictedSubband pending[16];
  int pendingCount = 0;
  int32_t ch = 0;
  for (; ch < channelCount; ++ch) {
    for (int sb = 0; sb < allocated; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) {
        // No codes: the packer writes none for ABITS 0. A zero history for the next frame.
        float* r = state.reconstruction[ch][sb];
        for (int i = 0; i < 4; ++i) r[i] = 0.0f;
        continue;
      }
      const int32_t at = position & 0xFFFF;
      // Eight widths at once; the next subband's overwrite what lies beyond this one's.
      std::memcpy(pieces.width + at, &kQuantizerTables.widths.eight[a], sizeof kQuantizerTables.widths.eight[a]);
      position += kQuantizerTables.widths.step[a];
      if (state.pmode[ch][sb] != 0) {
        // The first scale factor's step, as stepsOf forms it.
        PredictedSubband& g = pending[pendingCount++];
        g.ch = ch;
        g.sb = sb;
        g.a = a;
        g.piece = at;
        g.step = kScaledSteps.step[a] * scaleValue[ch][sb][0];
        g.inverse = 1.0f / g.step;
        if (pendingCount == 16) {
          Kernels::Predicted(state, pending, pendingCount, pieces);
          pendingCount = 0;
        }
        continue;
      }
      const QuantizerSteps steps = stepsOf(ch, sb, a);
      uint32_t* const fields = pieces.fields + at;
      if (a <= kMaxBlockAbits) {
        Kernels::Blocks(state, ch, sb, a, steps, fields, fields + CodePieces::kSecond);
      } else {
        Kernels::Linear(state, ch, sb, a, steps, fields, fields + CodePieces::kSecond);
      }
    }
    state.codeStrings.channelEnd[ch] = position >> 16;
  }
  for (; ch < kMaxPrimaryChannels; ++ch) state.codeStrings.channelEnd[ch] = position >> 16;
  if (pendingCount > 0) Kernels::Predicted(state, pending, pendingCount, pieces);

  JoinCodePiecesWith<Kernels>(state.codeStrings, pieces, position & 0xFFFF);
}

}  // namespace zrdts
