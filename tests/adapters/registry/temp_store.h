// A registry store of its own for each test: a temporary directory holding the store root
// ("root") beside an untouched neighbour ("outside"), with ZRDTSIEN_REGISTRY_ROOT pointing at
// the root for the test's duration.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"

class TempStore {
 public:
  TempStore();
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  const std::string& base() const { return base_; }
  const std::string& root() const { return root_; }
  const std::string& outside() const { return outside_; }

  // Every path below base() that is not below root(), relative to base().
  std::set<std::string> PathsOutsideRoot() const;
  // Every path below root(), relative to it.
  std::set<std::string> PathsInsideRoot() const;

 private:
  std::string base_;
  std::string root_;
  std::string outside_;
  std::optional<std::string> previousRoot_;
};

// Reads of HKEY_LOCAL_MACHINE for checks.
bool KeyExists(const std::wstring& path);
std::optional<std::wstring> QueryString(const std::wstring& path, const wchar_t* name);
std::optional<uint32_t> QueryDword(const std::wstring& path, const wchar_t* name);
// Raw value: type and bytes.
bool QueryRaw(const std::wstring& path, const wchar_t* name, uint32_t* type, std::vector<uint8_t>* data);
std::vector<std::wstring> Subkeys(const std::wstring& path);
// Creates `path` and sets one value; returns the status of the first failing call.
RegistryStatus CreateWithDword(const std::wstring& path, const wchar_t* name, uint32_t value);
RegistryStatus CreateWithRaw(const std::wstring& path, const wchar_t* name, uint32_t type,
                             const std::vector<uint8_t>& data);
// Removes a directory tree from disk (no registry calls).
void RemoveTree(const std::string& path);

// Runs `body` in a child process and returns its exit status (or -1 when it did not exit).
template <typename Body>
int InChild(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `body` in `count` child processes at once; returns how many did not exit with 0.
template <typename Body>
int InChildren(int count, Body body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed;
}
