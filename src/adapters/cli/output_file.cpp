/*
 * Writes an output so that a regular file appears under its final name only once complete. Open
 * chooses between stdout, an existing device or pipe written directly, and a temporary file beside
 * the target. Write collects data for regular files, WriteAt patches earlier bytes, and Commit
 * flushes, syncs, closes and renames. Discard, also run by the destructor, removes a temporary
 * file that was not committed. The name of that file is mirrored in a process-wide buffer for a
 * signal handler.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrcli {
namespace {

// Limit of the write buffer, 64 KiB: with 2048-byte writes, 32 fit and the 33rd causes a flush.
constexpr size_t kBufferBytes = 1 << 16;
// A plain array, so that a signal handler can read it without allocating. One slot for the
// process; an empty string means nothing is pending.
char pendingTemp[4096] = {0};

void SetPending(const std::string& path) {
  // The extra byte is the terminator: 4095 characters fit, and a longer path leaves the slot
  // unchanged.
  if (path.size() + 1 > sizeof(pendingTemp)) return;
  std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
}
void ClearPending() { pendingTemp[0] = '\0'; }

// "out.dts" gives ".", "/out.dts" gives "/" and "a/out.dts" gives "a".
std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds off the termination signals while the pending name and the file disagree, so that
// a signal handler never misses a temporary file nor removes a finished one.
class SignalsHeld {
 public:
  // Signals that arrive meanwhile stay pending until the destructor restores the saved mask.
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// rename() that fails with EEXIST instead of replacing, where the system can.
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean that the file system or the kernel lacks the flag; any other error,
  // EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // A hard link is as exclusive; file systems without links fall back to a checked rename.
  if (link(from, to) == 0) return unlink(from) == 0 || errno == ENOENT ? 0 : -1;
  if (errno == EEXIST) return -1;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as existing.
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

}  // namespace

// The same directory keeps the later rename within one file system: "out/film.dts" gives
// "out/.film.dts.XXXXXX".
std::string TemporaryPattern(const std::string& path, size_t nameMax) {
  std::string base = BaseName(path);
  const size_t extra = 1 + 7;  // the dot before, ".XXXXXX" after
  // With a limit of 255 the base is cut to 247 bytes, leaving 8 for the additions. The first test
  // keeps the subtraction from wrapping. The final name is unaffected.
  if (nameMax > extra + 1 && base.size() + extra > nameMax) base.resize(nameMax - extra);
  return Directory(path) + "/." + base + ".XXXXXX";
}

const char* PendingTemporaryFile() { return pendingTemp; }

OutputFile::~OutputFile() { Discard(); }

// An inputIno of 0 means there is no input file to compare with. The comparison comes before force
// is looked at, so --force cannot override it.
bool OutputFile::Open(const std::string& path, dev_t inputDev, ino_t inputIno, bool force, std::string* error) {
  path_ = path;
  force_ = force;
  displayName_ = path == "-" ? "stdout" : path;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      *error = "stdout: " + std::string(std::strerror(errno));
      return false;
    }
    if (isatty(fd_)) {
      *error = "stdout is a terminal; refusing to write binary audio there (redirect it or name a file)";
      return false;
    }
    // Device and inode identify the file itself, so redirections and links to the input are
    // recognised.
    if (inputIno != 0 && st.st_dev == inputDev && st.st_ino == inputIno) {
      *error = "stdout is the input file; refusing to overwrite it";
      return false;
    }
    regular_ = S_ISREG(st.st_mode);
    // stdout redirected to a file: its header can be completed in place.
    seekable_ = regular_ && lseek(fd_, 0, SEEK_CUR) == 0;
    // Pipes get no buffer, so each Write reaches the reader at once.
    if (regular_) buffer_.reserve(kBufferBytes);
    return true;
  }

  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && inputIno != 0 && st.st_dev == inputDev && st.st_ino == inputIno) {
    *error = path + ": is the input file; refusing to overwrite it";
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  if (exists && S_ISREG(st.st_mode) && !force) {
    *error = path + ": exists; pass -f (--force) to replace it";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a named pipe: written directly, nothing to rename.
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path + ": cannot open for writing: " + std::strerror(errno);
      return false;
    }
    ownsFd_ = true;
    // tempPath_ is not set on this path, which is why Commit has nothing to rename.
    return true;
  }

  long nameMax = pathconf(Directory(path).c_str(), _PC_NAME_MAX);
  std::string pattern = TemporaryPattern(path, nameMax > 0 ? static_cast<size_t>(nameMax) : 255);
  // mkstemp replaces the X characters in place and needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    SignalsHeld held;
    fd_ = mkstemp(name.data());
    if (fd_ >= 0) SetPending(name.data());
  }
  if (fd_ < 0) {
    *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  tempPath_ = name.data();
  ownsFd_ = true;
  regular_ = true;
  seekable_ = true;
  // mkstemp makes the file private; give it the mode a new file normally gets.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 then gives
  // mode 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  buffer_.reserve(kBufferBytes);
  return true;
}

bool OutputFile::WriteAll(const void* data, size_t bytes, std::string* error) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    // write may accept fewer bytes than asked, hence the loop; an interrupted call is repeated.
    ssize_t n = write(fd_, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = displayName_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::FlushBuffer(std::string* error) {
  if (buffer_.empty()) return true;
  bool ok = WriteAll(buffer_.data(), buffer_.size(), error);
  // Cleared even after a failure, so the same bytes are not written twice; a false result
  // therefore has to end the output.
  buffer_.clear();
  return ok;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
  if (fd_ < 0) {
    *error = displayName_ + ": not open";
    return false;
  }
  written_ += bytes;
  if (!regular_) return WriteAll(data, bytes, error);
  // Flushing first keeps the order: 60000 buffered plus 10000 new exceeds 65536, so the old bytes
  // go out before the new ones are stored.
  if (buffer_.size() + bytes > kBufferBytes && !FlushBuffer(error)) return false;
  // The buffer is empty by now, so a large block can bypass it.
  if (bytes >= kBufferBytes) return WriteAll(data, bytes, error);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  buffer_.insert(buffer_.end(), p, p + bytes);
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error) {
  if (!seekable_) {
    *error = displayName_ + ": cannot seek";
    return false;
  }
  // Bytes still buffered may belong to the range being patched. pwrite leaves the file position
  // alone, so later writes continue where they were.
  if (!FlushBuffer(error)) return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    ssize_t n = pwrite(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = displayName_ + ": write failed: " + std::strerror(errno);
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// The order is the guarantee: data is flushed, synced and closed before the rename, and any
// failure returns before the final name is touched.
bool OutputFile::Commit(std::string* error) {
  if (!FlushBuffer(error)) return false;
  if (!ownsFd_) {
    committed_ = true;
    return true;
  }
  if (regular_ && fsync(fd_) != 0 && errno != EINVAL) {
    *error = displayName_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  int fd = fd_;
  // Reset before close, so Discard does not close the descriptor again if close reports an error.
  fd_ = -1;
  if (close(fd) != 0) {
    *error = displayName_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  if (!tempPath_.empty()) {
    SignalsHeld held;
    const int rc = force_ ? rename(tempPath_.c_str(), path_.c_str()) : RenameNoReplace(tempPath_.c_str(), path_.c_str());
    // On failure tempPath_ stays set, so that Discard still removes the temporary file.
    if (rc != 0) {
      *error = errno == EEXIST ? path_ + ": exists (it appeared while encoding); pass -f (--force) to replace it"
                               : path_ + ": cannot rename the finished file into place: " + std::strerror(errno);
      return false;
    }
    tempPath_.clear();
    ClearPending();
  }
  committed_ = true;
  return true;
}

// Buffered bytes are dropped, not written. Calling it again, or after a successful Commit, does
// nothing further, and stdout is never closed.
void OutputFile::Discard() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) {
    SignalsHeld held;
    unlink(tempPath_.c_str());
    tempPath_.clear();
    ClearPending();
  }
}

}  // namespace zrcli
