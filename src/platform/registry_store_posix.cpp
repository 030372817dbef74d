// The portable registry store: HKEY_LOCAL_MACHINE as a directory tree.
//
//   <root>/                  HKEY_LOCAL_MACHINE
//     k.<escaped name>/      a subkey (its own layout repeats below)
//       n                    the key's name as created (UTF-16LE), for enumeration
//       v.<escaped name>     a value: 4-byte type, low byte first, then the data
//       v.                   the default value
//       t.*                  a value being written (renamed into place when complete)
//       t.deleted.*          a key being deleted (see below)
//     l.<name>               an installers' lock file (root only)
//
// Names are folded to lower case (ASCII), then every character outside [a-z0-9 _.{}-] is
// written as %xx per UTF-8 byte. An escaped name therefore holds no '/', and the prefix
// keeps it from being "." or "..": every path the store builds is one file name below a
// directory of the tree. Directories are walked one name at a time from an open descriptor
// with O_NOFOLLOW, so a symbolic link planted in the tree leads nowhere. Values are written
// to a temporary file and renamed over the old one, so a reader sees the old or the new
// value, never a torn one. A directory whose name is not the escaped form of a key name
// (planted by hand) is no key: enumeration skips it and deleting its parent removes it.
//
// Deleting a key first renames it to t.deleted.<pid>.<n> in its parent and holds an
// exclusive flock on its directory until the tree is gone or put back. A deleter that ends
// half-way leaves such a tree behind, unlocked; the next deletion in the same directory
// removes it. Trees are removed depth first with a few descriptors whatever their depth.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/registry.h"

struct RegistryKeyObject {
  int dir;  // -1 for the predefined root, which is opened afresh by every call
  RegistryAccess access;
};

namespace {

RegistryKeyObject g_localMachine{-1, RegistryAccess::All};

constexpr const char* kDefaultRoot = "/var/lib/zrdtsien/registry";
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr size_t kMaxEscapedBytes = 240;
constexpr size_t kMaxValueBytes = 1u << 20;

RegistryStatus StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kRegistryFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kRegistryAccessDenied;
    case ENOTDIR:
    case ELOOP:
      return kRegistryBadKey;
    case ENOMEM:
      return kRegistryOutOfMemory;
    case ENOSPC:
    case EDQUOT:
      return kRegistryDiskFull;
    case ENAMETOOLONG:
      return kRegistryInvalidParameter;
    case ENOTEMPTY:
      return kRegistryKeyHasChildren;
    default:
      return kRegistryIoFailed;
  }
}

std::string RootPath() {
  const char* root = std::getenv("ZRDTSIEN_REGISTRY_ROOT");
  return (root && *root) ? std::string(root) : std::string(kDefaultRoot);
}

// mkdir -p with 0755 (before the umask), as an installer's data directory.
int MakeDirectories(const std::string& path) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int OpenRoot(bool create, RegistryStatus* status) {
  std::string root = RootPath();
  if (create) {
    int error = MakeDirectories(root);
    if (error != 0) {
      *status = StatusFromErrno(error);
      return -1;
    }
  }
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *status = fd < 0 ? StatusFromErrno(errno) : kRegistryOk;
  return fd;
}

// The directory a call works in: the key's own descriptor, or the root opened for it.
class KeyDir {
 public:
  KeyDir(RegistryKey key, bool create) {
    if (!key) {
      status_ = kRegistryInvalidHandle;
    } else if (key == &g_localMachine) {
      fd_ = OpenRoot(create, &status_);
      owned_ = true;
    } else {
      fd_ = key->dir;
      struct stat info {};
      if (fstat(fd_, &info) != 0) {
        status_ = StatusFromErrno(errno);
      } else if (info.st_nlink == 0) {
        status_ = kRegistryKeyDeleted;  // removed while this handle was open
      }
    }
  }
  KeyDir(const KeyDir&) = delete;
  KeyDir& operator=(const KeyDir&) = delete;
  ~KeyDir() {
    if (owned_ && fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  RegistryStatus status() const { return status_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  RegistryStatus status_ = kRegistryOk;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(-1); }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool HasAccess(RegistryKey key, bool write) {
  if (key == &g_localMachine || key->access == RegistryAccess::All) return true;
  return write ? key->access == RegistryAccess::Write : key->access == RegistryAccess::Read;
}

// ---- text ------------------------------------------------------------------------------

bool IsCodePoint(uint32_t c) { return c <= 0x10FFFF; }

bool AppendUtf16(const wchar_t* text, size_t chars, std::vector<uint8_t>* out) {
  auto unit = [out](uint32_t u) {
    out->push_back(static_cast<uint8_t>(u & 0xFF));
    out->push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < chars; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (!IsCodePoint(c)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return true;
}

std::wstring FromUtf16(const uint8_t* bytes, size_t size) {
  std::wstring text;
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    text.push_back(static_cast<wchar_t>(u));
  }
  return text;
}

bool IsPlainChar(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
         c == '.' || c == '-' || c == '{' || c == '}';
}

// The file name of a key ("k.") or value ("v.") called `name`; false when the name is no
// valid text or its escaped form does not fit one file name.
bool EscapeName(const char* prefix, const wchar_t* name, size_t chars, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped = prefix;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t c = static_cast<uint32_t>(name[i]);
    if (!IsCodePoint(c)) return false;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (IsPlainChar(c)) {
      escaped.push_back(static_cast<char>(c));
      continue;
    }
    uint8_t bytes[4];
    int count;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      count = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      count = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      count = 4;
    }
    for (int b = 0; b < count; ++b) {
      escaped.push_back('%');
      escaped.push_back(kHex[bytes[b] >> 4]);
      escaped.push_back(kHex[bytes[b] & 0xF]);
    }
  }
  if (escaped.size() > kMaxEscapedBytes + 2) return false;
  *out = std::move(escaped);
  return true;
}

// Inverse of EscapeName for a key whose name file is missing (it is written just after the
// directory is made): the folded spelling, which still finds the key.
std::wstring UnescapeName(const std::string& fileName) {
  std::string bytes;
  for (size_t i = 2; i < fileName.size(); ++i) {
    if (fileName[i] == '%' && i + 2 < fileName.size()) {
      bytes.push_back(static_cast<char>(std::strtoul(fileName.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      bytes.push_back(fileName[i]);
    }
  }
  std::wstring text;
  for (size_t i = 0; i < bytes.size();) {
    uint8_t lead = static_cast<uint8_t>(bytes[i]);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    uint32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    ++i;
    for (int k = 0; k < extra && i < bytes.size(); ++k, ++i) {
      c = (c << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
    }
    text.push_back(static_cast<wchar_t>(c));
  }
  return text;
}

// Splits a key path at '\'. Accepts null or empty (no names) and one trailing '\'.
RegistryStatus SplitPath(const wchar_t* path, std::vector<std::wstring>* names) {
  names->clear();
  if (!path || !*path) return kRegistryOk;
  const wchar_t* p = path;
  while (*p) {
    const wchar_t* end = p;
    while (*end && *end != L'\\') ++end;
    if (end == p) return kRegistryBadPathname;  // leading '\' or "\\"
    if (static_cast<size_t>(end - p) > kMaxKeyNameChars) return kRegistryInvalidParameter;
    names->emplace_back(p, end);
    if (!*end) break;
    p = end + 1;  // a '\' at the very end leaves *p == 0 and ends the loop
  }
  return kRegistryOk;
}

// ---- files -----------------------------------------------------------------------------

std::atomic<uint32_t> g_tempCounter{0};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Writes `name` in `dir` whole or not at all.
RegistryStatus WriteFileAtomically(int dir, const char* name, const std::vector<uint8_t>& data) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = "t." + std::to_string(getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1)) + "." +
           std::to_string(attempt);
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return StatusFromErrno(errno);
  }
  if (fd < 0) return kRegistryIoFailed;
  bool ok = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(dir, temp.c_str(), dir, name) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlinkat(dir, temp.c_str(), 0);
    return StatusFromErrno(error);
  }
  return kRegistryOk;
}

RegistryStatus ReadRegularFile(int dir, const char* name, std::vector<uint8_t>* data) {
  Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ELOOP ? kRegistryFileNotFound : StatusFromErrno(errno);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return StatusFromErrno(errno);
  if (!S_ISREG(info.st_mode)) return kRegistryFileNotFound;
  if (static_cast<uint64_t>(info.st_size) > kMaxValueBytes + 4) return kRegistryIoFailed;
  data->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < data->size()) {
    ssize_t got = read(fd.get(), data->data() + done, data->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return StatusFromErrno(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  data->resize(done);
  return kRegistryOk;
}

// Opens the directory of subkey `escaped` below `dir`; a symbolic link or a file in its
// place is not a key.
int OpenSubdir(int dir, const std::string& escaped) {
  return openat(dir, escaped.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

RegistryStatus SubdirStatus(int error) {
  return (error == ENOTDIR || error == ELOOP) ? kRegistryBadKey : StatusFromErrno(error);
}

// Walks `names` down from `dir`; with `create`, makes missing keys. Returns the last
// directory's descriptor in *out (owned by the caller).
RegistryStatus Walk(int dir, const std::vector<std::wstring>& names, size_t count, bool create,
                    int* out) {
  *out = -1;
  Fd current(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return StatusFromErrno(errno);
  for (size_t i = 0; i < count; ++i) {
    std::string escaped;
    if (!EscapeName("k.", names[i].c_str(), names[i].size(), &escaped)) return kRegistryInvalidParameter;
    int next = OpenSubdir(current.get(), escaped);
    if (next < 0 && errno == ENOENT && create) {
      bool made = mkdirat(current.get(), escaped.c_str(), 0755) == 0;
      if (!made && errno != EEXIST) return StatusFromErrno(errno);
      next = OpenSubdir(current.get(), escaped);
      if (next >= 0 && made) {
        std::vector<uint8_t> spelled;
        if (AppendUtf16(names[i].c_str(), names[i].size(), &spelled)) {
          WriteFileAtomically(next, "n", spelled);  // without it the folded name is shown
        }
      }
    }
    if (next < 0) return SubdirStatus(errno);
    current.Reset(next);
  }
  *out = current.Release();
  return kRegistryOk;
}

// The entries of a directory: subdirectories and everything else.
struct DirListing {
  std::vector<std::string> dirs;
  std::vector<std::string> others;
};

RegistryStatus ListNames(int dir, DirListing* listing) {
  // A descriptor of its own (not dup, which shares the read position), so that listings
  // through one handle from two threads do not disturb each other.
  int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return StatusFromErrno(errno);
  DIR* stream = fdopendir(copy);
  if (!stream) {
    int error = errno;
    close(copy);
    return StatusFromErrno(error);
  }
  rewinddir(stream);
  while (dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isDir = fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    (isDir ? listing->dirs : listing->others).push_back(std::move(name));
  }
  closedir(stream);
  return kRegistryOk;
}

// Whether `text` is a key name that a path can reach (1 to 255 characters, no '\\', no zero
// character) whose escaped form is the directory name `dirName`. An empty name would open
// the parent itself.
bool NamesKeyDir(const std::wstring& text, const std::string& dirName) {
  if (text.empty() || text.size() > kMaxKeyNameChars || text.find_first_of(std::wstring(L"\\\0", 2)) != std::wstring::npos) {
    return false;
  }
  std::string escaped;
  return EscapeName("k.", text.c_str(), text.size(), &escaped) && escaped == dirName;
}

// Whether a directory called `name` is a key: "k." and the escaped form of a reachable name.
bool IsKeyDirName(const std::string& name) {
  return name.compare(0, 2, "k.") == 0 && NamesKeyDir(UnescapeName(name), name);
}

struct DirEntries {
  std::vector<std::string> subkeys;  // sorted
  size_t values = 0;
  std::vector<std::string> files;  // everything that is not a subkey
};

RegistryStatus ListDir(int dir, DirEntries* entries) {
  DirListing listing;
  RegistryStatus status = ListNames(dir, &listing);
  if (status != kRegistryOk) return status;
  for (std::string& name : listing.dirs) {
    (IsKeyDirName(name) ? entries->subkeys : entries->files).push_back(std::move(name));
  }
  for (std::string& name : listing.others) {
    if (name.compare(0, 2, "v.") == 0) ++entries->values;
    entries->files.push_back(std::move(name));
  }
  std::sort(entries->subkeys.begin(), entries->subkeys.end());
  return kRegistryOk;
}

// ---- deleted trees ---------------------------------------------------------------------

constexpr char kDeletedPrefix[] = "t.deleted.";

bool IsDeletedTreeName(const std::string& name) {
  return name.compare(0, sizeof kDeletedPrefix - 1, kDeletedPrefix) == 0;
}

// Whether `name` in `dir` is the very directory open as `fd` (not one put there since).
bool NamesDirectory(int dir, const std::string& name, int fd) {
  struct stat byName {};
  struct stat byFd {};
  return fstatat(dir, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &byFd) == 0 &&
         byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// flock(LOCK_EX), waiting or not; 0 on success, else -1 with errno.
int LockExclusive(int fd, bool wait) {
  int result;
  do {
    result = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Unlinks everything in `dir` that is not a directory; the directories go to *subdirs.
RegistryStatus RemoveFiles(int dir, std::vector<std::string>* subdirs) {
  DirListing listing;
  RegistryStatus status = ListNames(dir, &listing);
  if (status != kRegistryOk) return status;
  for (const std::string& name : listing.others) {
    if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return StatusFromErrno(errno);
  }
  *subdirs = std::move(listing.dirs);
  return kRegistryOk;
}

// Empties the directory `top` (which stays) depth first. At most three descriptors are open
// at any time whatever the depth: the way down is kept as names, and each level is left
// through ".." after checking that it leads to the directory holding the level's name.
RegistryStatus EmptyTree(int top) {
  struct Level {
    std::string name;                  // in the level above; empty for `top`
    std::vector<std::string> subdirs;  // still to remove
  };
  std::vector<Level> levels(1);
  Fd current(openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return StatusFromErrno(errno);
  RegistryStatus status = RemoveFiles(current.get(), &levels.back().subdirs);
  while (status == kRegistryOk) {
    if (!levels.back().subdirs.empty()) {
      std::string name = std::move(levels.back().subdirs.back());
      levels.back().subdirs.pop_back();
      int next = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {  // replaced by a file or a link meanwhile
          if (unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT) status = StatusFromErrno(errno);
        } else if (errno != ENOENT) {
          status = StatusFromErrno(errno);
        }
        continue;
      }
      current.Reset(next);
      levels.push_back(Level{std::move(name), {}});
      status = RemoveFiles(current.get(), &levels.back().subdirs);
      continue;
    }
    if (levels.size() == 1) break;
    std::string name = std::move(levels.back().name);
    levels.pop_back();
    Fd parent(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return StatusFromErrno(errno);
    if (!NamesDirectory(parent.get(), name, current.get())) return kRegistryIoFailed;  // moved away
    current.Reset(parent.Release());
    if (unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) {
        levels.back().subdirs.push_back(std::move(name));  // filled meanwhile: once more
      } else if (errno != ENOENT) {
        status = StatusFromErrno(errno);
      }
    }
  }
  return status;
}

// Removes the deleted trees in `dir` that their deleters left behind; one whose deleter
// still holds its lock is left to it. Best effort: what fails waits for the next sweep.
void SweepDeletedTrees(int dir) {
  DirListing listing;
  if (ListNames(dir, &listing) != kRegistryOk) return;
  for (const std::string& name : listing.dirs) {
    if (!IsDeletedTreeName(name)) continue;
    Fd tree(OpenSubdir(dir, name));
    if (tree.get() < 0 || LockExclusive(tree.get(), false) != 0) continue;
    if (!NamesDirectory(dir, name, tree.get())) continue;  // put back as a key meanwhile
    if (EmptyTree(tree.get()) == kRegistryOk) unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

RegistryStatus OpenOrCreate(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                            RegistryKey* key, bool create) {
  if (!key) return kRegistryInvalidParameter;
  *key = nullptr;
  std::vector<std::wstring> names;
  RegistryStatus status = SplitPath(path, &names);
  if (status != kRegistryOk) return status;
  KeyDir base(parent, create);
  if (base.status() != kRegistryOk) return base.status();
  int fd = -1;
  status = Walk(base.fd(), names, names.size(), create, &fd);
  if (status != kRegistryOk) return status;
  RegistryKeyObject* object = new (std::nothrow) RegistryKeyObject{fd, access};
  if (!object) {
    close(fd);
    return kRegistryOutOfMemory;
  }
  *key = object;
  return kRegistryOk;
}

RegistryStatus ValueFileName(const wchar_t* name, std::string* file) {
  size_t chars = name ? std::wcslen(name) : 0;
  if (chars > kMaxValueNameChars) return kRegistryInvalidParameter;
  return EscapeName("v.", name ? name : L"", chars, file) ? kRegistryOk : kRegistryInvalidParameter;
}

// Resolves `path` to its parent directory and the escaped name of its last key.
RegistryStatus ResolveLast(RegistryKey parent, const wchar_t* path, int* parentDir,
                           std::string* escaped) {
  *parentDir = -1;
  if (!path || !*path) return kRegistryBadKey;
  std::vector<std::wstring> names;
  RegistryStatus status = SplitPath(path, &names);
  if (status != kRegistryOk) return status;
  if (names.empty()) return kRegistryBadKey;
  if (!EscapeName("k.", names.back().c_str(), names.back().size(), escaped)) {
    return kRegistryInvalidParameter;
  }
  KeyDir base(parent, false);
  if (base.status() != kRegistryOk) return base.status();
  return Walk(base.fd(), names, names.size() - 1, false, parentDir);
}

}  // namespace

RegistryKey RegistryLocalMachine() { return &g_localMachine; }

RegistryStatus RegistryCreateKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                                 RegistryKey* key) {
  return OpenOrCreate(parent, path, access, key, true);
}

RegistryStatus RegistryOpenKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                               RegistryKey* key) {
  return OpenOrCreate(parent, path, access, key, false);
}

RegistryStatus RegistryCloseKey(RegistryKey key) {
  if (!key || key == &g_localMachine) return kRegistryOk;
  close(key->dir);
  delete key;
  return kRegistryOk;
}

RegistryStatus RegistrySetValue(RegistryKey key, const wchar_t* name, uint32_t type,
                                const void* data, uint32_t size) {
  if (!key) return kRegistryInvalidHandle;
  if (size > kMaxValueBytes || (size > 0 && !data)) return kRegistryInvalidParameter;
  if (!HasAccess(key, true)) return kRegistryAccessDenied;
  std::string file;
  RegistryStatus status = ValueFileName(name, &file);
  if (status != kRegistryOk) return status;
  KeyDir dir(key, true);
  if (dir.status() != kRegistryOk) return dir.status();
  std::vector<uint8_t> contents(4 + size);
  for (int i = 0; i < 4; ++i) contents[i] = static_cast<uint8_t>(type >> (8 * i));
  if (size > 0) std::memcpy(contents.data() + 4, data, size);
  return WriteFileAtomically(dir.fd(), file.c_str(), contents);
}

RegistryStatus RegistrySetString(RegistryKey key, const wchar_t* name, const wchar_t* text) {
  if (!text) return kRegistryInvalidParameter;
  std::vector<uint8_t> data;
  if (!AppendUtf16(text, std::wcslen(text) + 1, &data)) return kRegistryInvalidParameter;
  if (data.size() > kMaxValueBytes) return kRegistryInvalidParameter;
  return RegistrySetValue(key, name, kRegistryTypeString, data.data(),
                          static_cast<uint32_t>(data.size()));
}

RegistryStatus RegistrySetDword(RegistryKey key, const wchar_t* name, uint32_t value) {
  uint8_t data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  return RegistrySetValue(key, name, kRegistryTypeDword, data, sizeof data);
}

RegistryStatus RegistryQueryValue(RegistryKey key, const wchar_t* name, uint32_t* type,
                                  void* data, uint32_t* size) {
  if (!key) return kRegistryInvalidHandle;
  if (data && !size) return kRegistryInvalidParameter;
  if (!HasAccess(key, false)) return kRegistryAccessDenied;
  std::string file;
  RegistryStatus status = ValueFileName(name, &file);
  if (status != kRegistryOk) return status;
  KeyDir dir(key, false);
  if (dir.status() != kRegistryOk) return dir.status();
  std::vector<uint8_t> contents;
  status = ReadRegularFile(dir.fd(), file.c_str(), &contents);
  if (status != kRegistryOk) return status;
  if (contents.size() < 4) return kRegistryIoFailed;  // not a value this store wrote
  uint32_t valueType = 0;
  for (int i = 0; i < 4; ++i) valueType |= static_cast<uint32_t>(contents[i]) << (8 * i);
  uint32_t valueSize = static_cast<uint32_t>(contents.size() - 4);
  if (type) *type = valueType;
  if (!size) return kRegistryOk;
  uint32_t capacity = *size;
  *size = valueSize;
  if (!data) return kRegistryOk;
  if (valueSize > capacity) return kRegistryMoreData;
  if (valueSize > 0) std::memcpy(data, contents.data() + 4, valueSize);
  return kRegistryOk;
}

RegistryStatus RegistryEnumSubkey(RegistryKey key, uint32_t index, wchar_t* name,
                                  uint32_t* nameChars) {
  if (!key) return kRegistryInvalidHandle;
  if (!nameChars || (!name && *nameChars > 0)) return kRegistryInvalidParameter;
  if (!HasAccess(key, false)) return kRegistryAccessDenied;
  KeyDir dir(key, false);
  if (dir.status() != kRegistryOk) {
    // A root that was never written holds no keys.
    return (key == &g_localMachine && dir.status() == kRegistryFileNotFound) ? kRegistryNoMoreItems
                                                                            : dir.status();
  }
  DirEntries entries;
  RegistryStatus status = ListDir(dir.fd(), &entries);
  if (status != kRegistryOk) return status;
  if (index >= entries.subkeys.size()) return kRegistryNoMoreItems;
  const std::string& escaped = entries.subkeys[index];
  std::wstring spelled;
  Fd sub(OpenSubdir(dir.fd(), escaped));
  std::vector<uint8_t> stored;
  if (sub.get() >= 0 && ReadRegularFile(sub.get(), "n", &stored) == kRegistryOk && !stored.empty()) {
    spelled = FromUtf16(stored.data(), stored.size());
  }
  // A stored spelling counts only when it names this very directory, so that the name
  // enumerated always opens the key it was found as.
  if (spelled.empty() || !NamesKeyDir(spelled, escaped)) spelled = UnescapeName(escaped);
  if (spelled.size() + 1 > *nameChars) return kRegistryMoreData;
  std::wmemcpy(name, spelled.c_str(), spelled.size() + 1);
  *nameChars = static_cast<uint32_t>(spelled.size());
  return kRegistryOk;
}

RegistryStatus RegistryDeleteKey(RegistryKey parent, const wchar_t* path) {
  if (!parent) return kRegistryInvalidHandle;
  int parentFd = -1;
  std::string escaped;
  RegistryStatus status = ResolveLast(parent, path, &parentFd, &escaped);
  if (status != kRegistryOk) return status;
  Fd parentDir(parentFd);
  Fd target(OpenSubdir(parentDir.get(), escaped));
  if (target.get() < 0) return SubdirStatus(errno);
  // Held until the key is gone or back in place, so that no sweep takes it meanwhile.
  if (LockExclusive(target.get(), true) != 0) return StatusFromErrno(errno);
  // Another deleter of the same key may have held the lock first.
  if (!NamesDirectory(parentDir.get(), escaped, target.get())) return kRegistryFileNotFound;
  DirEntries entries;
  status = ListDir(target.get(), &entries);
  if (status != kRegistryOk) return status;
  if (!entries.subkeys.empty()) return kRegistryAccessDenied;
  // Move the key out of the tree first: from here on no path finds it, so it cannot gain
  // values or subkeys while its files are removed.
  std::string deleted;
  bool moved = false;
  for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
    deleted = kDeletedPrefix + std::to_string(getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1));
    if (renameat2(parentDir.get(), escaped.c_str(), parentDir.get(), deleted.c_str(), RENAME_NOREPLACE) == 0) {
      moved = true;
    } else if (errno != EEXIST) {
      return StatusFromErrno(errno);
    }
  }
  if (!moved) return kRegistryIoFailed;
  // Putting the key back never replaces a key of the same name created meanwhile; the tree
  // then stays for a later sweep.
  auto putBack = [&] {
    renameat2(parentDir.get(), deleted.c_str(), parentDir.get(), escaped.c_str(), RENAME_NOREPLACE);
  };
  entries = DirEntries{};
  status = ListDir(target.get(), &entries);
  if (status == kRegistryOk && !entries.subkeys.empty()) {
    putBack();  // a subkey appeared through a handle opened before the move
    return kRegistryAccessDenied;
  }
  status = EmptyTree(target.get());  // values, the name file, deleted trees left inside
  if (status == kRegistryOk && unlinkat(parentDir.get(), deleted.c_str(), AT_REMOVEDIR) != 0) {
    status = StatusFromErrno(errno);
  }
  if (status != kRegistryOk) {
    putBack();
    return status;
  }
  SweepDeletedTrees(parentDir.get());
  return kRegistryOk;
}

RegistryStatus RegistryDeleteEmptyKey(RegistryKey parent, const wchar_t* path) {
  RegistryKey key = nullptr;
  RegistryStatus status = RegistryOpenKey(parent, path, RegistryAccess::Read, &key);
  if (status != kRegistryOk) return status;
  DirEntries entries;
  status = ListDir(key->dir, &entries);
  RegistryCloseKey(key);
  if (status != kRegistryOk) return status;
  if (!entries.subkeys.empty() || entries.values > 0) return kRegistryKeyHasChildren;
  return RegistryDeleteKey(parent, path);
}

struct RegistryUpdateLock {
  int fd;
};

RegistryStatus RegistryLockUpdates(const wchar_t* name, RegistryUpdateLock** lock) {
  if (!lock) return kRegistryInvalidParameter;
  *lock = nullptr;
  std::string file;
  const wchar_t* lockName = name ? name : L"";
  if (!EscapeName("l.", lockName, std::wcslen(lockName), &file)) return kRegistryInvalidParameter;
  RegistryStatus createStatus = kRegistryOk;
  RegistryStatus openStatus = kRegistryOk;
  Fd root(OpenRoot(true, &createStatus));
  if (root.get() < 0) root.Reset(OpenRoot(false, &openStatus));  // readable, not writable
  if (root.get() < 0) {
    return createStatus == kRegistryAccessDenied ? kRegistryAccessDenied : kRegistryLockFailed;
  }
  // Readable by its owner only: whoever can open the file can hold the lock, and so stall
  // every installer. O_NONBLOCK keeps a planted FIFO from blocking the open.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  auto denied = [](int error) { return error == EACCES || error == EPERM || error == EROFS; };
  Fd fd(openat(root.get(), file.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  int error = errno;
  if (fd.get() < 0 && denied(error)) {
    // An existing lock file that this caller may only read still serialises it.
    fd.Reset(openat(root.get(), file.c_str(), O_RDONLY | kFlags));
    if (fd.get() < 0 && errno != ENOENT) error = errno;
  }
  if (fd.get() < 0) return denied(error) ? kRegistryAccessDenied : kRegistryLockFailed;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kRegistryLockFailed;
  // flock belongs to the open file, so two threads of one process exclude each other too.
  if (LockExclusive(fd.get(), true) != 0) return kRegistryLockFailed;
  *lock = new (std::nothrow) RegistryUpdateLock{fd.get()};
  if (!*lock) return kRegistryOutOfMemory;
  fd.Release();
  return kRegistryOk;
}

void RegistryUnlockUpdates(RegistryUpdateLock* lock) {
  if (!lock) return;
  close(lock->fd);  // releases the flock
  delete lock;
}
