/*
 * Stores finished bursts in an output file, either unchanged, unchanged behind a WAV header, or
 * reduced to the frame each one carries. CreateContainerWriter picks the writer; the caller then
 * runs Begin, WriteBurst for each burst and Finish, in that order. The WAV writer needs that order
 * because Begin reserves the header's space and Finish overwrites it once the data size is known.
 * The writers borrow the OutputFile and neither commit nor close it.
 */
#include "cli/container_writer.h"

#include <cstring>

#include "cli/encoder_session.h"

namespace zrcli {
namespace {

// The Put functions append low byte first whatever the host's byte order: Put32 of 48000 (0xBB80)
// gives 80 BB 00 00.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x));
  Put16(v, static_cast<uint16_t>(x >> 16));
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
  Put32(v, static_cast<uint32_t>(x));
  Put32(v, static_cast<uint32_t>(x >> 32));
}
void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

uint16_t Word(const uint8_t* burst, int index) {
  return static_cast<uint16_t>(burst[2 * index] | (burst[2 * index + 1] << 8));
}

class SpdifWriter final : public ContainerWriter {
 public:
  explicit SpdifWriter(OutputFile* out) : out_(out) {}
  bool Begin(std::string*) override { return true; }
  bool WriteBurst(const uint8_t* burst, std::string* error) override {
    return out_->Write(burst, kBurstBytes, error);
  }
  bool Finish(std::string*) override { return true; }

 private:
  OutputFile* out_;
};

class WavWriter final : public ContainerWriter {
 public:
  explicit WavWriter(OutputFile* out) : out_(out) {}
  bool Begin(std::string* error) override {
    // A stream cannot come back to fill in the sizes: it says "unknown" as a pipe's WAV does.
    std::vector<uint8_t> header = WavHeader(out_->Seekable() ? 0 : UINT64_MAX);
    return out_->Write(header.data(), header.size(), error);
  }
  bool WriteBurst(const uint8_t* burst, std::string* error) override {
    dataBytes_ += kBurstBytes;
    return out_->Write(burst, kBurstBytes, error);
  }
  bool Finish(std::string* error) override {
    // On a stream the header from Begin stands; otherwise this one replaces it byte for byte,
    // which works because WavHeader returns 80 bytes for every size.
    if (!out_->Seekable()) return true;
    std::vector<uint8_t> header = WavHeader(dataBytes_);
    return out_->WriteAt(0, header.data(), header.size(), error);
  }

 private:
  OutputFile* out_;
  uint64_t dataBytes_ = 0;
};

class DtsWriter final : public ContainerWriter {
 public:
  explicit DtsWriter(OutputFile* out) : out_(out) {}
  bool Begin(std::string*) override { return true; }
  bool WriteBurst(const uint8_t* burst, std::string* error) override {
    uint8_t frame[kBurstBytes];
    size_t length = FrameFromBurst(burst, frame, error);
    // A length of 0 is the failure mark, so *error already holds the reason that is extended here.
    if (length == 0) {
      *error = "encoder produced a malformed burst: " + *error;
      return false;
    }
    return out_->Write(frame, length, error);
  }
  bool Finish(std::string*) override { return true; }

 private:
  OutputFile* out_;
};

}  // namespace

size_t FrameFromBurst(const uint8_t* burst, uint8_t* frame, std::string* error) {
  const uint16_t pa = Word(burst, 0), pb = Word(burst, 1), pc = Word(burst, 2), pd = Word(burst, 3);
  if (pa != 0xF872 || pb != 0x4E1F) {
    *error = "no IEC 61937 preamble";
    return 0;
  }
  const int dataType = pc & 0x1F;
  if (dataType < 11 || dataType > 13) {
    *error = "burst data type " + std::to_string(dataType) + " is not DTS";
    return 0;
  }
  // Pd counts bits, so a partial byte is rounded up: 8101 bits give 1013 bytes. The upper limit is
  // the burst less its 8 preamble bytes, which keeps the reads below inside the burst.
  const size_t length = (static_cast<size_t>(pd) + 7) / 8;
  if (length == 0 || length > kBurstBytes - 8) {
    *error = "burst length " + std::to_string(pd) + " bits out of range";
    return 0;
  }
  const uint8_t* payload = burst + 8;
  for (size_t i = 0; i + 1 < length; i += 2) {
    frame[i] = payload[i + 1];
    frame[i + 1] = payload[i];
  }
  // With 1013 bytes the loop ends after frame[1011]; the last byte, frame[1012], comes from
  // payload[1013], since payload[1012] is the low half of that word.
  if (length % 2 != 0) frame[length - 1] = payload[length];  // the high byte of the last word
  return length;
}

std::vector<uint8_t> WavHeader(uint64_t dataBytes) {
  std::vector<uint8_t> h;
  const bool stream = dataBytes == UINT64_MAX;
  // Counts everything after the first 8 bytes: "WAVE", the 28-byte chunk, fmt and the data chunk's
  // header make 72, plus the data. RF64 therefore starts slightly below 4 GiB of data, at more
  // than 4294967223 bytes. A stream skips the sum, which would wrap around.
  const uint64_t riffBytes = stream ? 0 : 4 + (8 + 28) + (8 + 16) + 8 + dataBytes;
  const bool rf64 = !stream && riffBytes > 0xFFFFFFFFull;
  PutTag(h, rf64 ? "RF64" : "RIFF");
  Put32(h, stream || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes));
  PutTag(h, "WAVE");
  PutTag(h, rf64 ? "ds64" : "JUNK");
  Put32(h, 28);
  if (rf64) {
    Put64(h, riffBytes);
    Put64(h, dataBytes);
    Put64(h, dataBytes / 4);  // sample frames
    Put32(h, 0);              // no table of other chunk sizes
  } else {
    h.insert(h.end(), 28, 0);
  }
  PutTag(h, "fmt ");
  Put32(h, 16);
  Put16(h, 1);       // PCM
  Put16(h, 2);       // channels
  Put32(h, 48000);   // sample rate
  Put32(h, 192000);  // bytes per second
  Put16(h, 4);       // block align
  Put16(h, 16);      // bits per sample
  PutTag(h, "data");
  Put32(h, stream || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return h;
}

std::unique_ptr<ContainerWriter> CreateContainerWriter(Container container, OutputFile* out) {
  switch (container) {
    case Container::Wav: return std::unique_ptr<ContainerWriter>(new WavWriter(out));
    case Container::Dts: return std::unique_ptr<ContainerWriter>(new DtsWriter(out));
    // Everything but Wav and Dts lands here, Auto included, so the caller has to settle Auto
    // beforehand.
    default: return std::unique_ptr<ContainerWriter>(new SpdifWriter(out));
  }
}

}  // namespace zrcli
