// Registration of class entries in the tree of installed components, against a store of
// its own: the reference count across installs, removal of the keys and their empty
// parents, refused writes, and installers running at the same time.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/class_table.h"
#include "com/registration.h"
#include "encoder_object/izrdtsienc.h"
#include "platform/class_id_text.h"
#include "platform/module_path.h"
#include "platform/registry.h"
#include "registry/temp_store.h"
#include "registry/test_entries.h"

namespace {

const std::wstring kEncoderText = L"{C2D84E61-7A35-4F09-B6E2-903F1D5A27BC}";
// The last field is an empty string, which is not the same as having no category: RegisterClass
// and UnregisterClass both refuse this entry as an invalid argument.
const ClassEntry kEmptyCategory = {&kTestClass, nullptr, L"Test component", L""};

// Takes the expected "File" value from the path of the running test program. The check is an
// EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
std::wstring ThisFileName() {
  std::wstring path;
  EXPECT_TRUE(GetModulePath(ThisModule(), &path));
  return FindFileName(path.c_str());
}

// GoogleTest builds a new fixture object for each test, so each starts with its own store_. Subkey
// names are appended to kBase directly, while kMaker needs a backslash before them.
class RegistrationTest : public ::testing::Test {
 protected:
  const std::wstring key_ = kBase + kTestClassText;
  const std::wstring categoryKey_ = kBase + L"Category\\Encoders\\" + kTestClassText;
  TempStore store_;
};

TEST_F(RegistrationTest, FirstRegistrationWritesDescriptionFileAndCountOne) {
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  EXPECT_EQ(QueryString(key_, nullptr), std::wstring(L"Test component"));
  EXPECT_EQ(QueryString(key_, L"File"), ThisFileName());
  // Holds the helper against a literal name, so that the "File" check above does not rest on the
  // helper alone.
  EXPECT_EQ(ThisFileName(), L"registry_tests");
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 1u);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(QueryRaw(key_, nullptr, &type, &data));
  // Strings are stored as two-byte units whatever the size of wchar_t: 14 characters take 28 bytes
  // and the zero 2 more, 30 in all.
  EXPECT_EQ(data.size(), 2u * 14 + 2);  // with the terminating zero
  EXPECT_FALSE(KeyExists(kBase + L"Category"));
}

TEST_F(RegistrationTest, SecondRegistrationCountsTwoAndRewritesTheValues) {
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  RegistryKey key = nullptr;
  // Overwrites both values by hand. Otherwise the checks at the end would also pass if the second
  // registration only raised the count and left the first one's values alone.
  ASSERT_EQ(RegistryOpenKey(RegistryLocalMachine(), key_.c_str(), RegistryAccess::Write, &key), kRegistryOk);
  ASSERT_EQ(RegistrySetString(key, L"File", L"stale.dll"), kRegistryOk);
  ASSERT_EQ(RegistrySetString(key, nullptr, L"stale"), kRegistryOk);
  RegistryCloseKey(key);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 2u);
  EXPECT_EQ(QueryString(key_, L"File"), ThisFileName());
  EXPECT_EQ(QueryString(key_, nullptr), std::wstring(L"Test component"));
}

TEST_F(RegistrationTest, UnregisteringTwiceRemovesKeysAndEmptyParents) {
  // A neighbour directly under SOFTWARE. Removal climbs from the class key through its emptied
  // parents and has to stop at the first one that still holds something.
  ASSERT_EQ(CreateWithDword(L"SOFTWARE\\Other Maker", L"Keep", 1), kRegistryOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);

  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 1u);
  EXPECT_EQ(QueryString(key_, L"File"), ThisFileName());

  // The count goes from 1 to 0 here, and only now do the class key, kBase and kMaker disappear.
  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_FALSE(KeyExists(key_));
  EXPECT_FALSE(KeyExists(kBase));
  EXPECT_FALSE(KeyExists(kMaker));
  EXPECT_EQ(Subkeys(L"SOFTWARE"), std::vector<std::wstring>{L"Other Maker"});
}

TEST_F(RegistrationTest, ParentsThatHoldOtherEntriesStay) {
  // One neighbour sits beside kBase and one inside it. The inner one keeps kBase from being empty,
  // and that in turn keeps kMaker.
  ASSERT_EQ(CreateWithDword(kMaker + L"\\Other Product", L"Keep", 1), kRegistryOk);
  ASSERT_EQ(CreateWithDword(kBase + L"{11111111-2222-3333-4444-555555555555}", L"RefCount", 1), kRegistryOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_FALSE(KeyExists(key_));
  EXPECT_EQ(Subkeys(kBase), std::vector<std::wstring>{L"{11111111-2222-3333-4444-555555555555}"});
  EXPECT_EQ(Subkeys(kMaker), (std::vector<std::wstring>{L"Component Installed", L"Other Product"}));
}

TEST_F(RegistrationTest, UnregisteringAMissingClassSucceedsAndChangesNothingElse) {
  ASSERT_EQ(CreateWithDword(kMaker + L"\\Keep", L"Value", 1), kRegistryOk);
  RegistryKey key = nullptr;
  ASSERT_EQ(RegistryCreateKey(RegistryLocalMachine(), (kBase + L"Category").c_str(), RegistryAccess::Write, &key),
            kRegistryOk);
  RegistryCloseKey(key);
  EXPECT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_FALSE(KeyExists(kBase + L"Category"));  // the one change: an empty "Category" goes
  // kBase held nothing but "Category" and is empty by now, yet it stays when the class key was
  // missing to begin with.
  EXPECT_TRUE(KeyExists(kBase));
  EXPECT_EQ(QueryDword(kMaker + L"\\Keep", L"Value"), 1u);
  // With nothing at all registered, and for an entry with a category.
  EXPECT_EQ(UnregisterClass(kWithCategory), RegistrationOk);
  EXPECT_EQ(UnregisterServer(), S_OK);
  EXPECT_EQ(QueryDword(kMaker + L"\\Keep", L"Value"), 1u);
}

TEST_F(RegistrationTest, ACountOfZeroWrapsAndTheKeysStay) {
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  ASSERT_EQ(CreateWithDword(key_, L"RefCount", 0), kRegistryOk);
  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  // The count is an unsigned 32-bit number, so 0 - 1 gives 0xFFFFFFFF. That is not zero, so the
  // entry is treated as still in use.
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 0xFFFFFFFFu);
  EXPECT_EQ(QueryString(key_, nullptr), std::wstring(L"Test component"));
}

TEST_F(RegistrationTest, AnUnreadableCountStartsFromZeroAndUnregistersAtOnce) {
  // Six bytes do not fit the 4-byte read: the count is unreadable.
  ASSERT_EQ(CreateWithRaw(key_, L"RefCount", kRegistryTypeString, {'5', 0, '5', 0, 0, 0}), kRegistryOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationOk);
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 1u);
  ASSERT_EQ(CreateWithRaw(key_, L"RefCount", kRegistryTypeBinary, {9, 0}), kRegistryOk);
  // Two bytes are read as the low part of a count of 9: 8 remain.
  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 8u);
  // Five bytes are again too long for the read. Unlike a stored zero, which wraps and keeps the
  // keys, an unreadable count lets a single call remove the class.
  ASSERT_EQ(CreateWithRaw(key_, L"RefCount", kRegistryTypeBinary, {1, 2, 3, 4, 5}), kRegistryOk);
  ASSERT_EQ(UnregisterClass(kPlain), RegistrationOk);
  EXPECT_FALSE(KeyExists(key_));
}

TEST_F(RegistrationTest, CategoryKeysComeAndGoWithTheClass) {
  ASSERT_EQ(RegisterClass(ThisModule(), kWithCategory), RegistrationOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kWithCategory), RegistrationOk);
  EXPECT_EQ(QueryString(categoryKey_, nullptr), std::wstring(L"Test component"));
  EXPECT_EQ(QueryDword(key_, L"RefCount"), 2u);
  // Both registrations share one category key, which follows the class count: it survives the step
  // from 2 to 1 and goes at 0, together with the emptied "Encoders" and "Category" above it.
  ASSERT_EQ(UnregisterClass(kWithCategory), RegistrationOk);
  EXPECT_TRUE(KeyExists(categoryKey_));
  ASSERT_EQ(UnregisterClass(kWithCategory), RegistrationOk);
  EXPECT_FALSE(KeyExists(categoryKey_));
  EXPECT_FALSE(KeyExists(kBase + L"Category"));
  EXPECT_FALSE(KeyExists(kMaker));
}

TEST_F(RegistrationTest, ACategorySharedWithAnotherClassStays) {
  // Another class in the same category. Only this class's own key below "Encoders" may go, and the
  // shared parents must stay.
  ASSERT_EQ(CreateWithDword(kBase + L"Category\\Encoders\\{other}", L"Keep", 1), kRegistryOk);
  ASSERT_EQ(RegisterClass(ThisModule(), kWithCategory), RegistrationOk);
  ASSERT_EQ(UnregisterClass(kWithCategory), RegistrationOk);
  EXPECT_FALSE(KeyExists(categoryKey_));
  EXPECT_EQ(Subkeys(kBase + L"Category\\Encoders"), std::vector<std::wstring>{L"{other}"});
  EXPECT_FALSE(KeyExists(key_));
}

TEST_F(RegistrationTest, InvalidArguments) {
  EXPECT_EQ(RegisterClass(nullptr, kPlain), RegistrationInvalidArgument);
  EXPECT_EQ(RegisterClass(ThisModule(), kEmptyCategory), RegistrationInvalidArgument);
  EXPECT_EQ(UnregisterClass(kEmptyCategory), RegistrationInvalidArgument);
  // A handle that lies in no loaded module.
  EXPECT_EQ(RegisterClass(reinterpret_cast<ModuleHandle>(16), kPlain), RegistrationInvalidArgument);
  // Refused calls must leave no key behind. The store is either untouched or holds this single
  // path; a key such as SOFTWARE would show up as k.software.
  EXPECT_TRUE(store_.PathsInsideRoot().empty() ||
              store_.PathsInsideRoot() == std::set<std::string>{"l.componentinstalled"});
}

TEST(RegistrationResultTest, MapsToHresults) {
  struct Case {
    RegistrationResult result;
    HRESULT hr;
  };
  const Case cases[] = {
      {RegistrationOk, S_OK},
      {RegistrationBadClassId, E_INVALIDARG},
      {RegistrationInvalidArgument, E_INVALIDARG},
      {RegistrationRegistryFailed, E_FAIL},
      {RegistrationAccessDenied, E_ACCESSDENIED},
      {RegistrationLockFailed, E_FAIL},
      {static_cast<RegistrationResult>(1), E_FAIL},
      {static_cast<RegistrationResult>(99), E_FAIL},
  };
  // The two cast numbers at the end of the table check that a result without a mapping of its own
  // comes out as E_FAIL and never as success.
  for (const Case& c : cases) EXPECT_EQ(RegistrationResultToHresult(c.result), c.hr) << c.result;
  // Pins the constant to the value Windows uses, since callers compare the number. The cast is
  // needed because the literal is unsigned.
  EXPECT_EQ(E_ACCESSDENIED, static_cast<HRESULT>(0x80070005u));
}

// Other failures of the store are E_FAIL: here a file stands where a key must be.
TEST_F(RegistrationTest, RegistryFailuresOtherThanDenialAreEFail) {
  // The store's root does not exist until something is written, so it has to be made before the
  // file can be put in it. SOFTWARE is kept there as k.software, and a plain file of that name
  // blocks every key below it.
  ASSERT_EQ(mkdir(store_.root().c_str(), 0755), 0);
  FILE* file = std::fopen((store_.root() + "/k.software").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(RegisterClass(ThisModule(), kPlain), RegistrationRegistryFailed);
  // The class key cannot be read or deleted: that is a failure, not "nothing registered".
  EXPECT_EQ(UnregisterClass(kPlain), RegistrationRegistryFailed);
}

TEST_F(RegistrationTest, ServerExportsRegisterTheClassTable) {
  // With exactly one entry in the table, checking the encoder's key covers all that RegisterServer
  // writes. A second class would need checks of its own here.
  ASSERT_EQ(ClassTableCount, 1);
  std::wstring text;
  ASSERT_EQ(ClassIdToText(*ClassTable[0].clsid, &text), S_OK);
  ASSERT_EQ(text, kEncoderText);
  // RegisterServer takes the module from this global, which the other tests in the process share.
  // The checks up to the restore are EXPECTs, which carry on after a failure, so the old handle is
  // put back.
  const ModuleHandle saved = moduleHandle;
  moduleHandle = ThisModule();
  EXPECT_EQ(RegisterServer(), S_OK);
  EXPECT_EQ(QueryString(kBase + kEncoderText, nullptr), std::wstring(L"DTSI Encoder plugin"));
  EXPECT_EQ(QueryString(kBase + kEncoderText, L"File"), ThisFileName());
  EXPECT_EQ(QueryDword(kBase + kEncoderText, L"RefCount"), 1u);
  EXPECT_EQ(UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(kMaker));
  // Without a module handle there is no file name to record, and the invalid argument result
  // reaches the caller as E_INVALIDARG.
  moduleHandle = nullptr;
  EXPECT_EQ(RegisterServer(), E_INVALIDARG);
  moduleHandle = saved;
}

// Makes the calling (child) process one that may not write the store: an unprivileged user
// when it runs as root (root writes anything), else a root directory without write permission.
bool LoseWriteAccess(const std::string& root) {
  // The group must change first, because after setuid the process no longer has the right to
  // change it. 65534 stands in when the system has no "nobody" entry. The last test makes sure
  // that root rights are really gone. None of this can be undone, which is why it belongs in a
  // child process.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    return setgid(gid) == 0 && setuid(uid) == 0 && geteuid() != 0;
  }
  // This takes write permission from the top directory only; directories already below it keep
  // theirs.
  return chmod(root.c_str(), 0555) == 0;
}

TEST_F(RegistrationTest, RefusedWritesGiveAccessDenied) {
  // The parent makes the root beforehand, so that the child meets an existing directory it may not
  // write to, not a missing one.
  ASSERT_EQ(mkdir(store_.root().c_str(), 0755), 0);
  const ModuleHandle saved = moduleHandle;
  moduleHandle = ThisModule();
  // 1: no write access could be arranged; 2 + n: unexpected result n of RegisterServer.
  auto denied = [this](bool registered) {
    if (!LoseWriteAccess(store_.root())) return 1;
    HRESULT hr = registered ? UnregisterServer() : RegisterServer();
    return hr == E_ACCESSDENIED ? 0 : 2;
  };
  int status = InChild([&] { return denied(false); });
  // A mode set by the child belongs to the directory and outlives the process, so the parent has
  // to restore it before it can register anything itself.
  chmod(store_.root().c_str(), 0755);
  if (status == 1) GTEST_SKIP() << "cannot drop write access to the store here";
  EXPECT_EQ(status, 0) << "registration into a store without write access";
  EXPECT_FALSE(KeyExists(kBase + kEncoderText));

  ASSERT_EQ(RegisterServer(), S_OK);
  ASSERT_EQ(RegisterServer(), S_OK);
  // For an ordinary user LoseWriteAccess closes only the root directory. The key directories below
  // would still accept the writes, so these two cases make sense only when the test runs as root.
  if (geteuid() == 0) {  // the keys exist now; only an unprivileged user is refused writes to them
    EXPECT_EQ(InChild([&] { return denied(false); }), 0) << "second registration";
    EXPECT_EQ(InChild([&] { return denied(true); }), 0) << "unregistration";
  }
  // The refused registration must not have raised the count, nor the refused removal lowered it:
  // it is still the 2 of the parent's own calls.
  EXPECT_EQ(QueryDword(kBase + kEncoderText, L"RefCount"), 2u);
  moduleHandle = saved;
}

// Installers in several processes at once: every registration counts.
TEST_F(RegistrationTest, ConcurrentInstallersKeepTheExactCount) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 25;
  // One loop serves both directions. A process goes on after a failed round and reports failure at
  // the end, so the others always compete with its full number of calls.
  auto runAll = [](bool registering) {
    return InChildren(kProcesses, [registering] {
      int failures = 0;
      for (int r = 0; r < kRounds; ++r) {
        RegistrationResult result = registering ? RegisterClass(ThisModule(), kWithCategory)
                                                : UnregisterClass(kWithCategory);
        if (result != RegistrationOk) ++failures;
      }
      return failures == 0 ? 0 : 1;
    });
  };
  ASSERT_EQ(runAll(true), 0);
  // 8 processes with 25 rounds each make 200. If two of them read the same old count and both
  // wrote it back plus one, the total would fall short.
  EXPECT_EQ(QueryDword(key_, L"RefCount"), static_cast<uint32_t>(kProcesses * kRounds));
  EXPECT_EQ(QueryString(categoryKey_, nullptr), std::wstring(L"Test component"));
  // Exactly 200 removals must bring the count to zero. One lost decrement would leave the keys in
  // place, and one counted twice would remove them too early.
  ASSERT_EQ(runAll(false), 0);
  EXPECT_FALSE(KeyExists(key_));
  EXPECT_FALSE(KeyExists(kMaker));
}

TEST_F(RegistrationTest, DeleteKeyTreeRemovesWholeTrees) {
  const std::wstring top = L"SOFTWARE\\Tree";
  // Creating a leaf also creates the keys above it, so A holds B and D, and B holds C and F. The
  // deletion has to go several levels down and cope with more than one child on a level.
  for (const wchar_t* leaf : {L"\\A\\B\\C", L"\\A\\D", L"\\E", L"\\A\\B\\F"}) {
    ASSERT_EQ(CreateWithDword(top + leaf, L"Value", 1), kRegistryOk);
  }
  // This name starts with "Tree" as well. It would vanish if the deletion matched path text by
  // prefix instead of following keys.
  ASSERT_EQ(CreateWithDword(L"SOFTWARE\\TreeSibling", L"Value", 1), kRegistryOk);
  EXPECT_EQ(DeleteKeyTree(RegistryLocalMachine(), top.c_str()), kRegistryOk);
  EXPECT_FALSE(KeyExists(top));
  EXPECT_EQ(Subkeys(L"SOFTWARE"), std::vector<std::wstring>{L"TreeSibling"});
  EXPECT_EQ(DeleteKeyTree(RegistryLocalMachine(), top.c_str()), kRegistryFileNotFound);
  // An empty or null path is refused; it is not taken to mean the whole of the local machine root.
  EXPECT_EQ(DeleteKeyTree(RegistryLocalMachine(), L""), kRegistryBadKey);
  EXPECT_EQ(DeleteKeyTree(RegistryLocalMachine(), nullptr), kRegistryBadKey);
}

TEST(PlatformTextTest, ClassIdentifiersAsText) {
  struct Case {
    CLSID clsid;
    const wchar_t* text;
  };
  const Case cases[] = {
      {CLSID_ZRDTSIEnc, L"{C2D84E61-7A35-4F09-B6E2-903F1D5A27BC}"},
      {IID_IZRDTSIEnc, L"{6A15F0D8-2E9C-4B17-9F60-18E52AB7C94D}"},
      {IID_IUnknown, L"{00000000-0000-0000-C000-000000000046}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  // The cases cover zero padding, upper-case digits and full-width fields. The fourth group is the
  // first two of the eight trailing bytes: C0 00 in IID_IUnknown is written as C000.
  for (const Case& c : cases) {
    std::wstring text;
    EXPECT_EQ(ClassIdToText(c.clsid, &text), S_OK);
    EXPECT_EQ(text, c.text);
  }
}

TEST(PlatformTextTest, FileNamesOfPaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
  };
  const Case cases[] = {
      {L"/usr/lib/libZRDTSIEn.so", L"libZRDTSIEn.so"},
      {L"C:\\Windows\\system32\\ZRDTSIEn.dll", L"ZRDTSIEn.dll"},
      {L"ZRDTSIEn.dll", L"ZRDTSIEn.dll"},
      {L"/opt/dir/", L"dir/"},
      {L"", L""},
  };
  // Both slash and backslash separate names, but one at the very end does not: "/opt/dir/" gives
  // "dir/" and not an empty name.
  for (const Case& c : cases) EXPECT_STREQ(FindFileName(c.path), c.name) << c.path;
  // Starts with text in it, so that the check below shows that a failed lookup clears the output.
  std::wstring path = L"x";
  EXPECT_FALSE(GetModulePath(nullptr, &path));
  EXPECT_TRUE(path.empty());
}

}  // namespace
