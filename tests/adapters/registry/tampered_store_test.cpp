// Registration against a store that someone who could write its root has tampered with: a
// link planted where the installers' lock lives, deleted trees left behind by earlier runs,
// a key tree too deep to hold a descriptor per level; and installers cycling in several
// processes at once, which must leave nothing behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/registration.h"
#include "platform/registry.h"
#include "registry/temp_store.h"
#include "registry/test_entries.h"

namespace {

const std::string kLockFile = "l.componentinstalled";

// The directory of key `path` below the store root (names of plain ASCII only).
std::string KeyDirectory(const TempStore& store, const std::wstring& path) {
  std::string dir = store.root() + "/k.";
  for (wchar_t c : path) {
    if (c == L'\\') {
      dir += "/k.";
    } else {
      dir.push_back(static_cast<char>(std::towlower(c)));
    }
  }
  return dir;
}

// A tree as a deleter that died half-way leaves it: subkeys, values and a name file.
void PlantDeletedTree(const std::string& dir) {
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  ASSERT_EQ(mkdir((dir + "/k.inner").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/k.inner/k.deeper").c_str(), 0755), 0);
  for (const std::string& file : {dir + "/v.", dir + "/k.inner/n", dir + "/k.inner/k.deeper/v.value"}) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << file;
    close(fd);
  }
}

class TamperedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(store_.root().c_str(), 0755), 0); }

  // The store holds nothing but the installers' lock file and the key SOFTWARE, which
  // unregistering leaves in place.
  bool OnlyTheLockIsLeft() const {
    return store_.PathsInsideRoot() == std::set<std::string>{kLockFile, "k.software", "k.software/n"};
  }

  const std::wstring key_ = kBase + kTestClassText;
  TempStore store_;
};

// Without the lock, two installers could interleave their read-change-write of "RefCount";
// registration fails instead of going on unguarded, and writes nothing.
TEST_F(TamperedStoreTest, ALinkPlantedAtTheLockFailsRegistration) {
  const std::string lock = store_.root() + "/" + kLockFile;
  ASSERT_EQ(symlink((store_.outside() + "/lock-target").c_str(), lock.c_str()), 0);
  EXPECT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationLockFailed);
  EXPECT_FALSE(KeyExists(kMaker));
  const ModuleHandle saved = moduleHandle;
  moduleHandle = ThisModule();
  EXPECT_EQ(RegisterServer(), E_FAIL);
  moduleHandle = saved;
  EXPECT_EQ(UnregisterClass(kPlain), RegistrationOk);  // nothing registered: nothing to change

  // Unregistration is refused the same way and leaves the count as it was.
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink((store_.outside() + "/lock-target").c_str(), lock.c_str()), 0);
  EXPECT_EQ(UnregisterClass(kPlain), RegistrationLockFailed);
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 1u);
  EXPECT_EQ(store_.PathsOutsideRoot(), std::set<std::string>{"outside"});
}

TEST_F(TamperedStoreTest, DeletedTreesLeftBehindGoWithTheNextUnregistration) {
  ASSERT_EQ(RegisterClass(ThisModule(), kWithCategory), RegistrationOk);
  for (const std::wstring& key : {kMaker, kBase.substr(0, kBase.size() - 1), key_,
                                  kBase + L"Category\\Encoders"}) {
    PlantDeletedTree(KeyDirectory(store_, key) + "/t.deleted.999999999.7");
  }
  ASSERT_EQ(UnregisterClass(kWithCategory), RegistrationOk);
  EXPECT_TRUE(OnlyTheLockIsLeft()) << ::testing::PrintToString(store_.PathsInsideRoot());
}

// A deleted tree whose deleter is still at work (it holds the tree's lock) is left to it.
TEST_F(TamperedStoreTest, ADeletedTreeStillBeingRemovedIsLeftToItsDeleter) {
  ASSERT_EQ(CreateWithDword(L"SOFTWARE\\Parent\\Child", L"Value", 1), kRegistryOk);
  const std::string parent = KeyDirectory(store_, L"SOFTWARE\\Parent");
  PlantDeletedTree(parent + "/t.deleted.1.1");
  PlantDeletedTree(parent + "/t.deleted.1.2");
  int busy = open((parent + "/t.deleted.1.2").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  EXPECT_EQ(RegistryDeleteKey(RegistryLocalMachine(), L"SOFTWARE\\Parent\\Child"), kRegistryOk);
  struct stat info {};
  EXPECT_NE(lstat((parent + "/t.deleted.1.1").c_str(), &info), 0);
  EXPECT_EQ(lstat((parent + "/t.deleted.1.2/k.inner/k.deeper").c_str(), &info), 0);
  close(busy);
}

// Directories planted under names that the store never writes are no keys: enumeration
// leaves them out and they go with their parent. A stored spelling that names another
// directory is not believed either: what is enumerated always opens the key it was found as.
// (An empty name, or one of a zero character, would open the parent itself, and deleting
// the tree would descend without end.)
TEST_F(TamperedStoreTest, PlantedDirectoriesThatNoKeyNameGivesAreNoKeys) {
  ASSERT_EQ(CreateWithDword(L"SOFTWARE\\Parent\\Real", L"Value", 1), kRegistryOk);
  const std::string parent = KeyDirectory(store_, L"SOFTWARE\\Parent");
  for (const char* planted : {"/k.UPPER", "/k.%zz", "/k.a%5cb", "/k.%00", "/k.x%2", "/k."}) {
    ASSERT_EQ(mkdir((parent + planted).c_str(), 0755), 0) << planted;
  }
  FILE* spelling = std::fopen((parent + "/k.real/n").c_str(), "wb");
  ASSERT_NE(spelling, nullptr);
  std::fwrite("O\0t\0h\0e\0r\0", 1, 10, spelling);
  std::fclose(spelling);
  EXPECT_EQ(Subkeys(L"SOFTWARE\\Parent"), std::vector<std::wstring>{L"real"});
  EXPECT_EQ(QueryDword(L"SOFTWARE\\Parent\\real", L"Value"), 1u);
  EXPECT_EQ(DeleteKeyTree(RegistryLocalMachine(), L"SOFTWARE\\Parent"), kRegistryOk);
  struct stat info {};
  EXPECT_NE(lstat(parent.c_str(), &info), 0);
}

// Unregistering deletes the class key's whole tree, however deep, with a few descriptors:
// here 3000 levels under a limit of 64 open files.
TEST_F(TamperedStoreTest, ADeepTreeUnderTheClassKeyGoesWithFewDescriptors) {
  constexpr int kDepth = 3000;
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  int dir = open(KeyDirectory(store_, key_).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(mkdirat(dir, "k.d", 0755), 0);
    int next = openat(dir, "k.d", O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    ASSERT_GE(dir, 0);
  }
  close(dir);
  int status = InChild([] {
    rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    return UnregisterClass(kPlain) == RegistrationOk ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(OnlyTheLockIsLeft());
}

// Several installers registering and unregistering at once: every call succeeds, and when
// all are done nothing is left, neither keys nor the trees of deleted keys.
TEST_F(TamperedStoreTest, InstallersCyclingInSeveralProcessesLeaveNothingBehind) {
  constexpr int kProcesses = 4;
  constexpr int kCycles = 20;
  const int failed = InChildren(kProcesses, [] {
    int failures = 0;
    for (int c = 0; c < kCycles; ++c) {
      if (RegisterClass(ThisModule(), kWithCategory) != RegistrationOk) ++failures;
      if (UnregisterClass(kWithCategory) != RegistrationOk) ++failures;
    }
    return failures == 0 ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(OnlyTheLockIsLeft()) << ::testing::PrintToString(store_.PathsInsideRoot());
}

}  // namespace
