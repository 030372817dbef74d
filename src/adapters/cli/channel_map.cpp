/*
 * Places input channels on the six slots of 5.1 and converts samples accordingly. Positions come
 * from a --channel-map text, from a default for the channel count or from the caller. BuildMapping
 * turns them into a table of gains and, where each slot is a plain copy of at most one channel,
 * into a list of source channels. ApplyMapping then uses that list or the gains, and
 * DescribeLayout puts the result into words.
 */
#include "cli/channel_map.h"

#include <cctype>

namespace zrcli {
namespace {

// Indexed by slot number, so the order must follow the Slot constants.
const char* const kSlotNames[SlotCount] = {"L", "R", "C", "LFE", "Ls", "Rs"};
// -3 dB, so that a back centre spread over two surrounds keeps its power.
constexpr float kHalfPower = 0.70710678f;

struct NamedPosition {
  const char* name;
  ChannelPosition position;
};

// The names must be lower case, because ParseChannelMap lowers the user's text before it compares.
// Several spellings may share a position.
const NamedPosition kNames[] = {
    {"l", ChannelPosition::FrontLeft},    {"fl", ChannelPosition::FrontLeft},
    {"r", ChannelPosition::FrontRight},   {"fr", ChannelPosition::FrontRight},
    {"c", ChannelPosition::FrontCenter},  {"fc", ChannelPosition::FrontCenter},
    {"m", ChannelPosition::Mono},         {"mono", ChannelPosition::Mono},
    {"lfe", ChannelPosition::Lfe},        {"sw", ChannelPosition::Lfe},
    {"ls", ChannelPosition::SideLeft},    {"sl", ChannelPosition::SideLeft},
    {"rs", ChannelPosition::SideRight},   {"sr", ChannelPosition::SideRight},
    {"bl", ChannelPosition::BackLeft},    {"rl", ChannelPosition::BackLeft},
    {"br", ChannelPosition::BackRight},   {"rr", ChannelPosition::BackRight},
    {"bc", ChannelPosition::BackCenter},  {"cs", ChannelPosition::BackCenter},
    {"rc", ChannelPosition::BackCenter},  {"-", ChannelPosition::Drop},
};

// Text of nothing but white space gives an empty string, as both ends meet.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The slots a position feeds with their gains; returns the count (0 to 2).
int Targets(ChannelPosition p, int slots[2], float gains[2]) {
  // Both gains are preset, so only the back centre, which feeds two slots, has to change them.
  gains[0] = gains[1] = 1.0f;
  switch (p) {
    case ChannelPosition::Mono:
    case ChannelPosition::FrontCenter: slots[0] = SlotC; return 1;
    case ChannelPosition::FrontLeft: slots[0] = SlotL; return 1;
    case ChannelPosition::FrontRight: slots[0] = SlotR; return 1;
    case ChannelPosition::Lfe: slots[0] = SlotLfe; return 1;
    case ChannelPosition::SideLeft:
    case ChannelPosition::BackLeft: slots[0] = SlotLs; return 1;
    case ChannelPosition::SideRight:
    case ChannelPosition::BackRight: slots[0] = SlotRs; return 1;
    case ChannelPosition::BackCenter:
      slots[0] = SlotLs;
      slots[1] = SlotRs;
      gains[0] = gains[1] = kHalfPower;
      return 2;
    // Covers positions without a slot. BuildMapping skips Drop before it calls this, so there a
    // count of 0 means an error.
    default: return 0;
  }
}

}  // namespace

const char* PositionName(ChannelPosition p) {
  switch (p) {
    case ChannelPosition::Mono: return "M";
    case ChannelPosition::FrontLeft: return "FL";
    case ChannelPosition::FrontRight: return "FR";
    case ChannelPosition::FrontCenter: return "FC";
    case ChannelPosition::Lfe: return "LFE";
    case ChannelPosition::SideLeft: return "SL";
    case ChannelPosition::SideRight: return "SR";
    case ChannelPosition::BackLeft: return "BL";
    case ChannelPosition::BackRight: return "BR";
    case ChannelPosition::BackCenter: return "BC";
    case ChannelPosition::Drop: return "-";
    case ChannelPosition::Unplaceable: return "?";
    default: return "unknown";
  }
}

// Splits the text at commas and looks each name up without regard to case or surrounding spaces.
// An empty item, as in "L,,R" or an empty text, matches no name and is an error. After a failure
// *positions holds the names before the bad one.
bool ParseChannelMap(const std::string& text, std::vector<ChannelPosition>* positions,
                     std::string* error) {
  positions->clear();
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start));
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which plain char can hold.
    for (char c : item) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool found = false;
    for (const NamedPosition& n : kNames) {
      if (lower == n.name) {
        positions->push_back(n.position);
        found = true;
        break;
      }
    }
    if (!found) {
      *error = "--channel-map: unknown channel name '" + item +
               "' (use L R C LFE Ls Rs, FL FR FC SL SR BL BR BC, M, or - to drop)";
      return false;
    }
    // The check comes after the lookup, so the last item, which has no comma behind it, is handled
    // too.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Supplies positions when only the channel count is known. Counts outside 1 to 6 return false and
// leave *positions as it was.
bool DefaultPositions(int channels, std::vector<ChannelPosition>* positions) {
  using P = ChannelPosition;
  switch (channels) {
    case 1: *positions = {P::Mono}; return true;
    case 2: *positions = {P::FrontLeft, P::FrontRight}; return true;
    case 3: *positions = {P::FrontLeft, P::FrontRight, P::FrontCenter}; return true;
    case 4: *positions = {P::FrontLeft, P::FrontRight, P::BackLeft, P::BackRight}; return true;
    case 5:
      *positions = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackLeft, P::BackRight};
      return true;
    case 6:
      *positions = {P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::BackLeft,
                    P::BackRight};
      return true;
    default: return false;
  }
}

// Works in three passes: collect the channels that feed each slot and refuse clashes, write the
// gains, then test whether plain copying is enough. *m is reset first, because the passes only
// ever clear permutation and set downmix. After an error *m is incomplete and must not be used.
bool BuildMapping(const std::vector<ChannelPosition>& positions, ChannelMapping* m,
                  std::string* error) {
  const int channels = static_cast<int>(positions.size());
  *m = ChannelMapping();
  m->channels = channels;
  // One row per slot and one column per channel. With 8 channels, channel index 6 on slot index 4
  // is entry 4 * 8 + 6 = 38.
  m->gain.assign(static_cast<size_t>(SlotCount) * channels, 0.0f);
  // Per slot, the channels that feed it with their gains.
  struct Feed {
    int channel;
    float gain;
  };
  std::vector<Feed> feeds[SlotCount];
  for (int c = 0; c < channels; ++c) {
    ChannelPosition p = positions[c];
    // A dropped channel keeps a column of zeros, so the later channels keep their index in the
    // input frame.
    if (p == ChannelPosition::Drop) continue;
    int slots[2];
    float gains[2];
    int n = Targets(p, slots, gains);
    if (n == 0) {
      *error = "channel " + std::to_string(c + 1) + " of " + std::to_string(channels) +
               (p == ChannelPosition::Unknown ? " has no position in the file's channel map"
                                              : " has a position (height, wide or ambisonic) "
                                                "with no place in 5.1") +
               "; name every channel with --channel-map, e.g. --channel-map L,R,C,LFE,Ls,Rs "
               "('-' drops one)";
      return false;
    }
    for (int k = 0; k < n; ++k) {
      const int s = slots[k];
      for (const Feed& f : feeds[s]) {
        // A surround takes the side and the back of its side; anything else twice is a
        // layout this tool does not guess at.
        const bool surround = s == SlotLs || s == SlotRs;
        // FL,FR,FC,LFE,BL,BR,SL,SR is accepted: Ls gets channel indexes 4 and 6, which have
        // different positions. Two channels both named SL are refused, as are two on a front or
        // LFE slot.
        if (!surround || positions[f.channel] == p) {
          *error = "channels " + std::to_string(f.channel + 1) + " (" + PositionName(positions[f.channel]) +
                   ") and " + std::to_string(c + 1) + " (" + PositionName(p) + ") both go to " + kSlotNames[s] +
                   "; drop one with '-' in --channel-map, e.g. --channel-map FL,FR,FC,LFE,-,-,SL,SR";
          return false;
        }
      }
      feeds[s].push_back({c, gains[k]});
    }
  }
  bool used = false;
  for (int s = 0; s < SlotCount; ++s) {
    // Side and back together: each at -3 dB, which keeps the power of uncorrelated content.
    if (feeds[s].size() > 1) m->downmix = true;
    for (const Feed& f : feeds[s]) {
      // In a shared slot the fixed gain replaces the feed's own. A back centre next to a side
      // channel therefore enters at 0.707 and not at 0.707 * 0.707 = 0.5.
      m->gain[static_cast<size_t>(s) * channels + f.channel] = feeds[s].size() > 1 ? kHalfPower : f.gain;
      used = true;
    }
  }
  // Happens when every channel is dropped or the list is empty; the output would be pure silence.
  if (!used) {
    *error = "no channel is placed on any of L, R, C, LFE, Ls, Rs";
    return false;
  }
  for (int s = 0; s < SlotCount; ++s) {
    int count = 0;
    for (int c = 0; c < channels; ++c) {
      float g = m->gain[static_cast<size_t>(s) * channels + c];
      // Exact comparison is sound here, because the table holds only 0, 1 and kHalfPower exactly
      // as they were stored.
      if (g == 0.0f) continue;
      ++count;
      if (g != 1.0f) m->permutation = false;
      m->source[s] = c;
    }
    // A slot without any channel does not end the permutation; it is just silent. One channel
    // feeding two slots at full gain would not end it either.
    if (count > 1) m->permutation = false;
  }
  if (!m->permutation) {
    // The list is wiped because it holds only the last channel found per slot, which would be
    // wrong for a mixed slot.
    for (int s = 0; s < SlotCount; ++s) m->source[s] = -1;
  }
  return true;
}

// Lists the input positions in channel order, then the slots no channel reaches. Stereo gives "FL
// FR, silent: C LFE Ls Rs". The mapping must be the one built from the same positions.
std::string DescribeLayout(const std::vector<ChannelPosition>& positions,
                           const ChannelMapping& m) {
  std::string out;
  for (ChannelPosition p : positions) {
    if (!out.empty()) out += ' ';
    out += PositionName(p);
  }
  std::string silent;
  for (int s = 0; s < SlotCount; ++s) {
    bool any = false;
    for (int c = 0; c < m.channels; ++c) any = any || m.gain[static_cast<size_t>(s) * m.channels + c] != 0.0f;
    if (!any) {
      silent += silent.empty() ? "" : " ";
      silent += kSlotNames[s];
    }
  }
  if (!silent.empty()) out += ", silent: " + silent;
  if (m.downmix) out += ", mixed down to 5.1 (side and back at -3 dB each)";
  return out;
}

// True when applying the mapping would change nothing. The default for six channels qualifies,
// since its back pair lands on Ls and Rs in slot order.
bool IsIdentityMapping(const ChannelMapping& m) {
  if (m.channels != SlotCount || !m.permutation) return false;
  for (int s = 0; s < SlotCount; ++s) {
    if (m.source[s] != s) return false;
  }
  return true;
}

// Copies by source list only and does not look at the gains, so it fits permutation mappings
// alone; any other has -1 in every slot and would come out silent. The buffers must be separate:
// for stereo input, the six samples written for frame 0 would cover frames 1 and 2 before they are
// read.
void ApplyMapping(const ChannelMapping& m, const int16_t* in, long frames, int16_t* out) {
  const int ch = m.channels;
  for (long f = 0; f < frames; ++f) {
    const int16_t* src = in + static_cast<size_t>(f) * ch;
    int16_t* dst = out + static_cast<size_t>(f) * SlotCount;
    for (int s = 0; s < SlotCount; ++s) dst[s] = m.source[s] >= 0 ? src[m.source[s]] : 0;
  }
}

namespace {
// Shared by the float and double overloads. A permutation is copied, so those samples stay bit for
// bit the same; otherwise each slot is a weighted sum.
template <typename T>
void ApplyGains(const ChannelMapping& m, const T* in, long frames, T* out) {
  const int ch = m.channels;
  for (long f = 0; f < frames; ++f) {
    const T* src = in + static_cast<size_t>(f) * ch;
    T* dst = out + static_cast<size_t>(f) * SlotCount;
    if (m.permutation) {
      for (int s = 0; s < SlotCount; ++s) dst[s] = m.source[s] >= 0 ? src[m.source[s]] : T(0);
      continue;
    }
    for (int s = 0; s < SlotCount; ++s) {
      // The sum is not clipped: two channels at 1.0 with gains of 0.707 give about 1.414.
      T sum = 0;
      const float* g = &m.gain[static_cast<size_t>(s) * ch];
      for (int c = 0; c < ch; ++c) {
        // Zero gains are skipped and not multiplied, since 0 times an infinity or NaN in a dropped
        // channel would turn the slot into NaN.
        if (g[c] != 0.0f) sum += static_cast<T>(g[c]) * src[c];
      }
      dst[s] = sum;
    }
  }
}
}  // namespace

void ApplyMapping(const ChannelMapping& m, const float* in, long frames, float* out) {
  ApplyGains(m, in, frames, out);
}
void ApplyMapping(const ChannelMapping& m, const double* in, long frames, double* out) {
  ApplyGains(m, in, frames, out);
}

}  // namespace zrcli
