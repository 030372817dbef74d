/*
 * Pulls raw bytes from a ByteSource, regroups them into whole sample frames and hands these out in
 * the sample kind asked for. The source may return fewer bytes than requested, so Read loops until
 * one frame is complete, returns the whole frames it has and carries the odd bytes over to the
 * next call. Two counters tie the calls together: left_, the announced bytes not yet fetched, and
 * carry_, the undecoded bytes waiting in bytes_. OpenPcmInput takes over the source and returns
 * the reader behind the InputReader interface.
 */
#include "cli/pcm_input.h"

#include <cstring>
#include <vector>

namespace zrcli {
namespace {

class PcmInput final : public InputReader {
 public:
  PcmInput(std::unique_ptr<ByteSource> source, std::string name, const PcmStream& stream, InputInfo info)
      : source_(std::move(source)), name_(std::move(name)), stream_(stream), info_(std::move(info)) {
    sampleBytes_ = PcmBytes(stream.encoding);
    frameBytes_ = sampleBytes_ * static_cast<size_t>(stream.channels);
    info_.channels = stream.channels;
    info_.nativeKind = PcmNativeKind(stream.encoding);
    // Integer division leaves out an incomplete last frame: 100 bytes in 12-byte frames count as
    // 8. left_ still covers all 100, so the 4 odd bytes are read too and end up in the note.
    info_.frames = stream.dataBytes >= 0 ? stream.dataBytes / static_cast<int64_t>(frameBytes_) : -1;
    left_ = stream.dataBytes;
  }

  const InputInfo& Info() const override { return info_; }
  std::string EndNote() const override { return note_; }

  long Read(void* out, long maxFrames, SampleKind kind, std::string* error) override {
    if (maxFrames <= 0) return 0;
    const size_t room = static_cast<size_t>(maxFrames) * frameBytes_;
    // Where the samples need no conversion the stream goes straight into `out`, after the
    // partial frame carried from the last read; otherwise through bytes_.
    const bool direct = DecodeIsCopy(stream_.encoding, kind);
    uint8_t* buffer = static_cast<uint8_t*>(out);
    if (direct) {
      if (carry_ > 0) std::memcpy(buffer, bytes_.data(), carry_);
    } else {
      // Growing keeps the carried bytes at the front, where the next read continues after them.
      if (bytes_.size() < room) bytes_.resize(room);
      buffer = bytes_.data();
    }
    size_t have = carry_;
    carry_ = 0;
    while (have < frameBytes_) {
      size_t want = room - have;
      // Bytes beyond the announced data are never requested, so they cannot be taken for samples.
      // Once left_ reaches 0, want does too and the loop ends.
      if (left_ >= 0 && static_cast<uint64_t>(want) > static_cast<uint64_t>(left_)) want = static_cast<size_t>(left_);
      if (want == 0) break;
      long n = source_->ReadSome(buffer + have, want);
      if (n < 0) {
        *error = name_ + ": read failed: " + source_->Error();
        return -1;
      }
      if (n == 0) {
        if (left_ > 0) {
          const int64_t held = (stream_.dataBytes - left_) / static_cast<int64_t>(frameBytes_);
          *error = name_ + ": truncated: the header announces " + std::to_string(info_.frames) +
                   " sample frames, the input holds " + std::to_string(held);
          return -1;
        }
        break;
      }
      have += static_cast<size_t>(n);
      if (left_ > 0) left_ -= n;
    }
    const size_t whole = have - have % frameBytes_;
    carry_ = have - whole;
    if (whole == 0) {
      if (have > 0) {
        note_ = name_ + ": ends with " + std::to_string(have) + " bytes of an incomplete sample frame (a frame is " +
                std::to_string(frameBytes_) + " bytes: " + std::to_string(stream_.channels) + " channels of " +
                std::to_string(sampleBytes_) + " bytes); they were dropped";
      }
      // The dropped bytes must not count as the start of a frame if Read is called again.
      carry_ = 0;
      return 0;
    }
    if (direct) {
      // The partial frame after the whole ones waits in bytes_ for the next read.
      if (bytes_.size() < frameBytes_) bytes_.resize(frameBytes_);
      std::memcpy(bytes_.data(), buffer + whole, carry_);
    } else {
      if (!DecodePcm(buffer, whole / sampleBytes_, stream_.encoding, kind, out)) {
        *error = name_ + ": cannot read " + std::to_string(sampleBytes_ * 8) + "-bit samples as 16-bit";
        return -1;
      }
      // Must follow the decoding, since it overwrites the start of the frames just converted.
      std::memmove(bytes_.data(), bytes_.data() + whole, carry_);
    }
    return static_cast<long>(whole / frameBytes_);
  }

 private:
  std::unique_ptr<ByteSource> source_;
  std::string name_;
  PcmStream stream_;
  InputInfo info_;
  size_t sampleBytes_ = 2, frameBytes_ = 12;
  int64_t left_ = -1;  // data bytes still to come from the source; -1 when unknown
  std::vector<uint8_t> bytes_;
  size_t carry_ = 0;   // bytes of a partial sample frame at the start of bytes_
  std::string note_;
};

}  // namespace

std::unique_ptr<InputReader> OpenPcmInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                          const PcmStream& stream, InputInfo info) {
  return std::unique_ptr<InputReader>(new PcmInput(std::move(source), name, stream, std::move(info)));
}

}  // namespace zrcli
