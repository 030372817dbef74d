// The input's bytes, read in order from a file descriptor or from memory. The first bytes
// stay available for a second look (format detection reads a header and then hands the
// stream to another reader from its start), also when the input is a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrcli {

class ByteSource {
 public:
  // How many bytes from the start a pipe keeps for Seek back.
  static constexpr size_t kRetainedBytes = 1 << 20;

  // Reads `fd` (taken over: closed on destruction unless it is 0). A regular file seeks
  // freely; anything else is read in order, with the first kRetainedBytes kept.
  explicit ByteSource(int fd);
  // Reads `size` bytes at `data` (not copied; must outlive the source). Seeks freely.
  ByteSource(const uint8_t* data, size_t size);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Up to `bytes` bytes: what one read of the descriptor brings (at least 1 unless at the
  // end), 0 at the end, -1 on an error (errno kept in Error()).
  long ReadSome(void* out, size_t bytes);
  // Exactly `bytes` bytes unless the end comes first: the count read, -1 on an error.
  long ReadFull(void* out, size_t bytes);
  // Moves to `offset` from the start: anywhere in a regular file or memory; in a pipe,
  // forward by reading, back only within the retained first bytes. False when it cannot.
  bool Seek(uint64_t offset);

  uint64_t Position() const { return position_; }
  bool Seekable() const { return seekable_; }
  // The total length when known (a regular file or memory), else -1.
  int64_t Size() const { return size_; }
  // The reason for the last -1 from a read.
  std::string Error() const;
  // Frees the retained bytes once no Seek back is needed.
  void StopRetaining();

 private:
  long ReadDevice(void* out, size_t bytes);

  int fd_ = -1;
  const uint8_t* memory_ = nullptr;
  bool seekable_ = false;
  int64_t size_ = -1;
  uint64_t position_ = 0;   // the reader's position
  uint64_t devicePos_ = 0;  // bytes taken from a pipe so far
  bool retaining_ = true;
  std::vector<uint8_t> retained_;  // a pipe's first bytes
  int errno_ = 0;
};

}  // namespace zrcli
