/*
 * Reads a WAV-family header strictly forward and fills a WavLayout, leaving the source at the
 * first sample byte on success. ParseWavHeader picks the container from the first 12 bytes, then
 * ParseRiff or ParseW64 steps from chunk to chunk until the data chunk, handing the format chunk
 * to ParseFormat. Both loops insist on the format chunk before the data chunk, since they never go
 * back. The layout is filled in along the way, so it is complete only when the result is Ok.
 */
#include "cli/wav_header.h"

#include <cstring>

namespace zrcli {
namespace {

constexpr int kMaxChannels = 1024;  // libsndfile's limit too

// Assembled byte by byte, so the value is little-endian on any host and p needs no alignment: 0x44
// 0xAC gives 0xAC44, or 44100.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// The tail shared by the WAVE_FORMAT_EXTENSIBLE subformat GUIDs and the W64 chunk GUIDs.
const uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The index is the mask's bit number, so entries cannot be reordered or removed; bits 6 and 7 keep
// their places although they have no position here.
const ChannelPosition kMaskBits[] = {
    ChannelPosition::FrontLeft,   ChannelPosition::FrontRight, ChannelPosition::FrontCenter,
    ChannelPosition::Lfe,         ChannelPosition::BackLeft,   ChannelPosition::BackRight,
    ChannelPosition::Unplaceable, ChannelPosition::Unplaceable,  // front left/right of centre
    ChannelPosition::BackCenter,  ChannelPosition::SideLeft,   ChannelPosition::SideRight,
};

WavParse Malformed(std::string* error, const std::string& why) {
  *error = why;
  return WavParse::Malformed;
}

// Reads exactly n bytes or reports the header as cut short.
bool Take(ByteSource* s, void* out, size_t n) { return s->ReadFull(out, n) == static_cast<long>(n); }

// The fmt chunk's body: encoding, channels, rate and mask.
WavParse ParseFormat(const uint8_t* f, uint64_t size, WavLayout* layout, std::string* error) {
  if (size < 16) return Malformed(error, "the format chunk is too short");
  uint16_t tag = U16(f);
  const uint16_t channels = U16(f + 2);
  const uint32_t rate = U32(f + 4);
  const uint16_t blockAlign = U16(f + 12);
  const uint16_t bits = U16(f + 14);
  if (tag == 0xFFFE) {
    // The mask at 20 and the 16-byte GUID at 24 end at byte 40; the extension starts at 18, hence
    // its minimum length of 22.
    if (size < 40 || U16(f + 16) < 22) return Malformed(error, "the extensible format chunk is too short");
    layout->channelMask = U32(f + 20);
    const uint8_t* guid = f + 24;
    if (std::memcmp(guid + 2, kSubformatTail, sizeof(kSubformatTail)) != 0) return WavParse::Unsupported;
    // The GUID's first two bytes carry the ordinary format tag, so the encoding checks below serve
    // both kinds of chunk.
    tag = U16(guid);
  }
  if (channels == 0 || channels > kMaxChannels) {
    return Malformed(error, "the header gives " + std::to_string(channels) + " channels");
  }
  layout->channels = channels;
  layout->sampleRate = rate;
  if (tag == 1) {
    switch (bits) {
      case 8: layout->encoding = PcmEncoding::U8; break;
      case 16: layout->encoding = PcmEncoding::S16; break;
      case 24: layout->encoding = PcmEncoding::S24; break;
      case 32: layout->encoding = PcmEncoding::S32; break;
      default: return WavParse::Unsupported;
    }
  } else if (tag == 3) {
    if (bits == 32) layout->encoding = PcmEncoding::F32;
    else if (bits == 64) layout->encoding = PcmEncoding::F64;
    else return WavParse::Unsupported;
  } else {
    return WavParse::Unsupported;
  }
  // Only tightly packed samples pass: six channels of 16 bits need a block of 12. Samples held in
  // wider slots are refused here.
  if (blockAlign != PcmBytes(layout->encoding) * channels) return WavParse::Unsupported;
  if (layout->channelMask != 0) layout->positions = PositionsFromMask(layout->channelMask, channels);
  return WavParse::Ok;
}

// RIFF and RF64: 8-byte chunk headers with 32-bit sizes, padded to even lengths.
WavParse ParseRiff(ByteSource* s, bool rf64, WavLayout* layout, std::string* error, uint64_t sizeFieldMax) {
  layout->container = rf64 ? "RF64" : "WAV";
  uint64_t ds64Data = 0;
  bool haveDs64 = false, haveFormat = false;
  while (true) {
    uint8_t h[8];
    if (!Take(s, h, 8)) return Malformed(error, "the header ends before the audio data");
    const uint32_t size = U32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) {
      if (!haveFormat) return Malformed(error, "the audio data comes before its format chunk");
      layout->dataOffset = s->Position();
      if (rf64 && size == 0xFFFFFFFFu) {
        // Without a usable 64-bit size the length stays unknown. The upper bound also keeps the
        // cast to int64_t from going negative.
        const bool placeholder = !haveDs64 || ds64Data == 0 || ds64Data >= (1ull << 62);
        layout->dataBytes = placeholder ? -1 : static_cast<int64_t>(ds64Data);
      } else {
        // An RF64 file whose 32-bit field holds a real size comes this way too, and its ds64 value
        // is then ignored.
        layout->dataBytes = IsPlaceholderSize(size, sizeFieldMax) ? -1 : static_cast<int64_t>(size);
      }
      return WavParse::Ok;
    }
    // Widened before the pad byte is added: 0xFFFFFFFF becomes 0x100000000 instead of wrapping to
    // 0.
    const uint64_t padded = static_cast<uint64_t>(size) + (size & 1);
    if (std::memcmp(h, "fmt ", 4) == 0 || (rf64 && std::memcmp(h, "ds64", 4) == 0)) {
      // The size comes straight from the file, so it is bounded before it decides an allocation.
      if (size > 4096) return Malformed(error, "a header chunk claims " + std::to_string(size) + " bytes");
      std::vector<uint8_t> body(static_cast<size_t>(padded));
      if (!Take(s, body.data(), body.size())) return Malformed(error, "the header ends inside a chunk");
      if (h[0] == 'f') {
        if (haveFormat) return Malformed(error, "two format chunks");
        // Gets the unpadded size, so that a pad byte never counts towards the chunk's required
        // length.
        WavParse r = ParseFormat(body.data(), size, layout, error);
        if (r != WavParse::Ok) return r;
        haveFormat = true;
      } else {
        // The chunk starts with three 64-bit values, 24 bytes in all; the data size is the second,
        // at offset 8.
        if (size < 24) return Malformed(error, "the ds64 chunk is too short");
        ds64Data = U64(body.data() + 8);
        haveDs64 = true;
      }
      continue;
    }
    if (!s->Seek(s->Position() + padded)) return Malformed(error, "the header ends inside a chunk");
  }
}

// W64: 24-byte chunk headers (a GUID and a 64-bit size that counts the header), 8-aligned.
WavParse ParseW64(ByteSource* s, WavLayout* layout, std::string* error) {
  layout->container = "W64";
  bool haveFormat = false;
  while (true) {
    uint8_t h[24];
    if (!Take(s, h, 24)) return Malformed(error, "the header ends before the audio data");
    const uint64_t size = U64(h + 16);
    const bool known = std::memcmp(h + 4, kW64Tail, sizeof(kW64Tail)) == 0;
    if (known && std::memcmp(h, "data", 4) == 0) {
      if (!haveFormat) return Malformed(error, "the audio data comes before its format chunk");
      layout->dataOffset = s->Position();
      // The size includes the 24-byte header, so 1024 means 1000 bytes of samples. A size of
      // exactly 24 also reads to the end of the input.
      layout->dataBytes = size <= 24 || size >= (1ull << 62) ? -1 : static_cast<int64_t>(size - 24);
      return WavParse::Ok;
    }
    // Must precede the subtraction below, which would wrap for sizes under 24; the upper limit
    // keeps the rounding from overflowing.
    if (size < 24 || size >= (1ull << 62)) return Malformed(error, "a chunk has an impossible size");
    // Rounds up to a multiple of 8: a body of 18 bytes occupies 24.
    const uint64_t body = size - 24, padded = (body + 7) & ~7ull;
    if (known && std::memcmp(h, "fmt ", 4) == 0) {
      if (body > 4096 || haveFormat) return Malformed(error, "an impossible format chunk");
      std::vector<uint8_t> f(static_cast<size_t>(padded));
      if (!Take(s, f.data(), f.size())) return Malformed(error, "the header ends inside a chunk");
      WavParse r = ParseFormat(f.data(), body, layout, error);
      if (r != WavParse::Ok) return r;
      haveFormat = true;
      continue;
    }
    if (!s->Seek(s->Position() + padded)) return Malformed(error, "the header ends inside a chunk");
  }
}

}  // namespace

bool IsPlaceholderSize(uint64_t size, uint64_t sizeFieldMax) {
  const uint64_t half = (sizeFieldMax >> 1) + 1;
  // For 0xFFFFFFFF, half is 0x80000000 and the band 65536, so 0x7FFF0000 to 0x7FFFFFFF count as
  // placeholders. For a small maximum such as 0xFFFF the band is held at 1, leaving just 0x7FFF.
  const uint64_t band = half >> 15 > 0 ? half >> 15 : 1;
  return size == 0 || size == sizeFieldMax || (size < half && size >= half - band);
}

std::vector<ChannelPosition> PositionsFromMask(uint32_t mask, int channels) {
  std::vector<ChannelPosition> positions;
  for (int bit = 0; bit < 32 && static_cast<int>(positions.size()) < channels; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const size_t n = sizeof(kMaskBits) / sizeof(kMaskBits[0]);
    // A set bit beyond the table still uses up a channel, so the channels after it stay matched to
    // their own bits.
    positions.push_back(static_cast<size_t>(bit) < n ? kMaskBits[bit] : ChannelPosition::Unplaceable);
  }
  // Mask 0x3 with four channels gives FrontLeft, FrontRight, Unknown, Unknown.
  positions.resize(static_cast<size_t>(channels), ChannelPosition::Unknown);
  return positions;
}

WavParse ParseWavHeader(ByteSource* s, WavLayout* layout, std::string* error, uint64_t sizeFieldMax) {
  *layout = WavLayout();
  uint8_t head[12];
  // A short read is not yet an error: under 4 bytes the input is NotWav, while a known tag
  // followed by too little is Malformed.
  const long n = s->ReadFull(head, sizeof(head));
  if (n < 0) return Malformed(error, "read failed: " + s->Error());
  if (n >= 4 && std::memcmp(head, kW64Riff, 4) == 0) {
    uint8_t rest[40];  // the riff GUID, the size and the wave GUID
    std::memcpy(rest, head, 12);
    if (n < 12 || !Take(s, rest + 12, 28)) return Malformed(error, "the header is cut short");
    // The four letters only suggested W64; the whole GUID decides, and a mismatch leaves the file
    // to other readers.
    if (std::memcmp(rest, kW64Riff, 16) != 0) return WavParse::NotWav;
    return ParseW64(s, layout, error);
  }
  const bool riff = n >= 4 && std::memcmp(head, "RIFF", 4) == 0;
  const bool rf64 = n >= 4 && std::memcmp(head, "RF64", 4) == 0;
  if (!riff && !rf64) return WavParse::NotWav;
  if (n < 12) return Malformed(error, "the header is cut short");
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return WavParse::NotWav;
  return ParseRiff(s, rf64, layout, error, sizeFieldMax);
}

}  // namespace zrcli
