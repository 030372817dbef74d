/*
 * Passes six-channel PCM from a file descriptor on as whole sample frames in host byte order.
 * InputInfo is filled from the constructor's arguments and constants, since the data has no header
 * to consult. Read joins the bytes left over from the previous call with newly arrived ones, hands
 * over the whole frames and keeps the rest for the next call.
 */
#include "cli/raw_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrcli {
namespace {

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Reverses the bytes of each sample in place: for four bytes, 0 trades with 3 and 1 with 2.
void SwapToHost(uint8_t* data, size_t bytes, size_t sampleBytes) {
  for (size_t i = 0; i + sampleBytes <= bytes; i += sampleBytes) {
    for (size_t a = 0, b = sampleBytes - 1; a < b; ++a, --b) std::swap(data[i + a], data[i + b]);
  }
}

class RawInput final : public InputReader {
 public:
  RawInput(int fd, std::string name, SampleKind kind, int64_t frames) : fd_(fd), name_(std::move(name)) {
    info_.description = std::string("raw ") +
                        (kind == SampleKind::Int16 ? "s16le" : kind == SampleKind::Float32 ? "f32le" : "f64le");
    info_.channels = SlotCount;
    info_.sampleRate = 48000;
    info_.frames = frames;
    info_.nativeKind = kind;
    info_.positions = {ChannelPosition::FrontLeft,  ChannelPosition::FrontRight,
                       ChannelPosition::FrontCenter, ChannelPosition::Lfe,
                       ChannelPosition::SideLeft,   ChannelPosition::SideRight};
    frameBytes_ = SampleBytes(kind) * SlotCount;
  }
  ~RawInput() override {
    if (fd_ > 0) close(fd_);
  }

  const InputInfo& Info() const override { return info_; }

  long Read(void* out, long maxFrames, SampleKind kind, std::string* error) override {
    if (kind != info_.nativeKind || maxFrames <= 0) {
      *error = "raw input read in a foreign sample kind";
      return -1;
    }
    uint8_t* dst = static_cast<uint8_t*>(out);
    // Room for at least one frame, while the carry is always shorter than one, so read(2) is not
    // asked for 0 bytes and a result of 0 means the end of the data.
    const size_t room = static_cast<size_t>(maxFrames) * frameBytes_;
    // The part of a sample frame left over from the previous read goes first.
    std::memcpy(dst, carry_, carryBytes_);
    size_t have = carryBytes_;
    carryBytes_ = 0;
    while (true) {
      ssize_t n = read(fd_, dst + have, room - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = name_ + ": read failed: " + std::strerror(errno);
        return -1;
      }
      if (n == 0) {
        if (have % frameBytes_ != 0) {
          *error = name_ + ": ends with " + std::to_string(have % frameBytes_) +
                   " bytes of an incomplete sample frame (a frame is " +
                   std::to_string(frameBytes_) + " bytes: six channels of " +
                   std::to_string(frameBytes_ / SlotCount) + " bytes)";
          return -1;
        }
        break;
      }
      have += static_cast<size_t>(n);
      if (have >= frameBytes_) break;  // something whole to pass on
    }
    // With 12-byte s16le frames, 30 bytes give 24 to return (2 frames) and 6 to carry. The carry
    // stays in file byte order and is swapped only once its frame is complete.
    const size_t whole = have - have % frameBytes_;
    carryBytes_ = have - whole;
    std::memcpy(carry_, dst + whole, carryBytes_);
    if (!HostIsLittleEndian()) SwapToHost(dst, whole, frameBytes_ / SlotCount);
    return static_cast<long>(whole / frameBytes_);
  }

 private:
  int fd_;
  std::string name_;
  InputInfo info_;
  size_t frameBytes_ = 12;
  // Has to hold one byte less than the largest frame, which is six doubles or 48 bytes.
  uint8_t carry_[48] = {};
  size_t carryBytes_ = 0;
};

}  // namespace

std::unique_ptr<InputReader> OpenRawInput(int fd, const std::string& name, SampleKind kind,
                                          int64_t frames) {
  return std::unique_ptr<InputReader>(new RawInput(fd, name, kind, frames));
}

}  // namespace zrcli
