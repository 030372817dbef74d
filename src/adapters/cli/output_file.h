// Where the encoded stream goes: a regular file written under a temporary name in the same
// directory and renamed into place when complete (so that a failure leaves nothing
// partial behind), stdout, or a device or pipe written directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrcli {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an output that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // "-" is stdout. Refuses (false, reason in *error) when the path names the input file
  // (`inputDev`/`inputIno` from stat; pass ino 0 when there is no input file), also with
  // `force`; when the path is an existing regular file and `force` is false; when stdout is
  // a terminal; or when the temporary file cannot be created. The temporary name is the
  // final one with a dot before and ".XXXXXX" after, its base shortened to fit the
  // directory's name length limit.
  bool Open(const std::string& path, dev_t inputDev, ino_t inputIno, bool force, std::string* error);

  // True when the output keeps what was written only after Commit and can be rewritten at
  // an offset (a regular file).
  bool Seekable() const { return seekable_; }
  // True for pipes, terminals and devices: every Write is passed on at once.
  bool Streaming() const { return !regular_; }

  bool Write(const void* data, size_t bytes, std::string* error);
  // Overwrites bytes already written (only when Seekable()).
  bool WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error);
  // Flushes, closes and renames the temporary file to the final name; without `force` a
  // file that appeared there meanwhile is not replaced (the commit fails).
  bool Commit(std::string* error);
  // Removes the temporary file; safe to call more than once.
  void Discard();

  const std::string& Name() const { return displayName_; }

 private:
  bool FlushBuffer(std::string* error);
  bool WriteAll(const void* data, size_t bytes, std::string* error);

  int fd_ = -1;
  bool ownsFd_ = false;
  bool regular_ = false;
  bool seekable_ = false;
  bool committed_ = false;
  bool force_ = false;
  std::string path_, tempPath_, displayName_;
  std::vector<unsigned char> buffer_;
  uint64_t written_ = 0;
};

// The temporary file name currently in use, for a signal handler to unlink; empty when
// none. Async-signal-safe to read.
const char* PendingTemporaryFile();

// The temporary file's name for `path`: "dir/.base.XXXXXX", the base cut so that the name
// stays within `nameMax` bytes (a mkstemp pattern).
std::string TemporaryPattern(const std::string& path, size_t nameMax);

}  // namespace zrcli
