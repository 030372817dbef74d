// Placing a source's channels on the encoder's six input slots L, R, C, LFE, Ls, Rs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrcli {

// Slot indices of the encoder's interleaved input.
enum Slot : int { SlotL = 0, SlotR, SlotC, SlotLfe, SlotLs, SlotRs, SlotCount };

enum class ChannelPosition {
  Unknown,      // the source gives this channel no position (e.g. a channel mask too short)
  Mono,         // to C
  FrontLeft,    // to L
  FrontRight,   // to R
  FrontCenter,  // to C
  Lfe,          // to LFE
  SideLeft,     // to Ls
  SideRight,    // to Rs
  BackLeft,     // to Ls
  BackRight,    // to Rs
  BackCenter,   // to Ls and Rs, each at -3 dB
  Drop,         // '-' in --channel-map: not encoded
  Unplaceable,  // a real position with no slot (heights, wides, ambisonics)
};

// Short name of a position as the layout description and --channel-map use it.
const char* PositionName(ChannelPosition position);

// Parses a --channel-map list: comma-separated names, case-insensitive: L R C LFE Ls Rs,
// FL FR FC SL SR BL BR BC (also RL RR Cs), M or MONO, and '-' to drop a channel.
bool ParseChannelMap(const std::string& text, std::vector<ChannelPosition>* positions,
                     std::string* error);

// The order a source without a channel map is taken to have, by channel count 1 to 6:
// C | L R | L R C | L R Ls Rs | L R C Ls Rs | L R C LFE Ls Rs. More than six: false.
bool DefaultPositions(int channels, std::vector<ChannelPosition>* positions);

// How the input channels feed the slots: slot s = sum over c of gain[s * channels + c] *
// input[c]. `permutation` is true when each slot takes at most one channel at gain 1, so
// that integer samples can be copied unchanged (source[s] is that channel or -1).
struct ChannelMapping {
  int channels = 0;
  std::vector<float> gain;  // SlotCount x channels
  bool permutation = true;
  bool downmix = false;  // a surround takes a side and a back channel, each at -3 dB
  int source[SlotCount] = {-1, -1, -1, -1, -1, -1};
};

// Builds the mapping for one position per input channel. A surround slot fed by both the
// side and the back channel of its side (7.1, 7.0; a back centre counts as the back of
// both sides, 6.1) takes each at -3 dB. Fails with a reason when a channel has no place
// (Unknown or Unplaceable), two channels have the same position, or two claim a front slot.
bool BuildMapping(const std::vector<ChannelPosition>& positions, ChannelMapping* mapping,
                  std::string* error);

// "FL FR FC LFE SL SR" with ", silent: C LFE" when slots stay empty and a note of the
// downmix; for the summary.
std::string DescribeLayout(const std::vector<ChannelPosition>& positions,
                           const ChannelMapping& mapping);

// True when the mapping takes six channels to the six slots unchanged: slot s is channel s
// at gain 1, so the input already is the slots' layout.
bool IsIdentityMapping(const ChannelMapping& mapping);

// Writes `frames` six-channel frames to out from `frames` frames of mapping.channels
// channels. The int16 form requires mapping.permutation.
void ApplyMapping(const ChannelMapping& mapping, const int16_t* in, long frames, int16_t* out);
void ApplyMapping(const ChannelMapping& mapping, const float* in, long frames, float* out);
void ApplyMapping(const ChannelMapping& mapping, const double* in, long frames, double* out);

}  // namespace zrcli
