/*
 * Gives one reading interface over memory, a regular file and a pipe. position_ is where the
 * reader stands. For a pipe, devicePos_ counts the bytes taken from the descriptor, and while
 * position_ is behind it, reads are served from retained_. ReadFull and a pipe's forward Seek are
 * built on ReadSome, so the bookkeeping stays in one place.
 */
#include "cli/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zrcli {

ByteSource::ByteSource(int fd) : fd_(fd) {
  struct stat st;
  // A descriptor that fails one of these tests is handled as a pipe. A file is read from the
  // descriptor's current offset, while size_ is the length of the whole file.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0) {
    seekable_ = true;
    size_ = static_cast<int64_t>(st.st_size);
    position_ = static_cast<uint64_t>(lseek(fd, 0, SEEK_CUR));
    retaining_ = false;
  }
}

ByteSource::ByteSource(const uint8_t* data, size_t size)
    : memory_(data), seekable_(true), size_(static_cast<int64_t>(size)), retaining_(false) {}

ByteSource::~ByteSource() {
  if (fd_ > 0) close(fd_);
}

std::string ByteSource::Error() const { return std::strerror(errno_); }

void ByteSource::StopRetaining() {
  if (position_ < devicePos_) return;  // still reading from the retained bytes
  retaining_ = false;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(retained_);
}

long ByteSource::ReadDevice(void* out, size_t bytes) {
  while (true) {
    ssize_t n = read(fd_, out, bytes);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Saved at once, because a later library call may change errno before Error() is asked.
    errno_ = errno;
    return -1;
  }
}

long ByteSource::ReadSome(void* out, size_t bytes) {
  if (bytes == 0) return 0;
  if (memory_ != nullptr) {
    // Seek may have put the position past the end; the test keeps the subtraction from wrapping
    // round.
    const uint64_t left = position_ < static_cast<uint64_t>(size_) ? static_cast<uint64_t>(size_) - position_ : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, bytes));
    std::memcpy(out, memory_ + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }
  if (seekable_) {
    long n = ReadDevice(out, bytes);
    if (n > 0) position_ += static_cast<uint64_t>(n);
    return n;
  }
  // Such a read stops at the end of the retained bytes, even if more was asked for; the next one
  // goes to the descriptor.
  if (position_ < devicePos_) {  // replaying the retained start of a pipe
    const size_t n = static_cast<size_t>(std::min<uint64_t>(devicePos_ - position_, bytes));
    std::memcpy(out, retained_.data() + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }
  long n = ReadDevice(out, bytes);
  if (n <= 0) return n;
  // A block is kept whole or the retained start is given up altogether. With 1040000 bytes held, a
  // read of 65536 would make 1105536, above the limit of 1048576, so everything held is freed.
  if (retaining_ && devicePos_ + static_cast<uint64_t>(n) <= kRetainedBytes) {
    const uint8_t* p = static_cast<const uint8_t*>(out);
    retained_.insert(retained_.end(), p, p + n);
  } else if (retaining_) {
    retaining_ = false;  // past the retained start: no way back any more
    std::vector<uint8_t>().swap(retained_);
  }
  devicePos_ += static_cast<uint64_t>(n);
  position_ = devicePos_;
  return n;
}

long ByteSource::ReadFull(void* out, size_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(out);
  size_t have = 0;
  while (have < bytes) {
    long n = ReadSome(p + have, bytes - have);
    // An error after some bytes discards their count, although the position has moved past them.
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return static_cast<long>(have);
}

bool ByteSource::Seek(uint64_t offset) {
  if (memory_ != nullptr) {
    position_ = offset;
    return true;
  }
  if (seekable_) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return false;
    }
    position_ = offset;
    return true;
  }
  // position_ is never beyond devicePos_, so once retention has ended each step back in a pipe
  // fails.
  if (offset < position_) {
    if (!retaining_ && offset < devicePos_) return false;
    if (offset > retained_.size()) return false;
    position_ = offset;
    return true;
  }
  // Skipping goes through ReadSome, so skipped bytes are still retained while they fit. If the
  // input ends first, the position stays where the reading stopped.
  uint8_t scratch[8192];
  while (position_ < offset) {
    long n = ReadSome(scratch, static_cast<size_t>(std::min<uint64_t>(offset - position_, sizeof(scratch))));
    if (n <= 0) return false;
  }
  return true;
}

}  // namespace zrcli
