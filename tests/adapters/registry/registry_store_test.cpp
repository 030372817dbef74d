// The portable registry store: keys, values, enumeration, deletion and the error codes a
// Windows registry gives for the same calls; names that try to leave the store's root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "registry/temp_store.h"

namespace {

RegistryKey Hklm() { return RegistryLocalMachine(); }

// Fixture in which each test gets a fresh TempStore and therefore an empty registry. Handles from
// Create and Open belong to the fixture; a test that calls the registry functions directly closes
// its own handle.
class RegistryStoreTest : public ::testing::Test {
 protected:
  // Creates `path` with write access and keeps the handle for the test.
  RegistryKey Create(const std::wstring& path, RegistryAccess access = RegistryAccess::All) {
    RegistryKey key = nullptr;
    // EXPECT rather than ASSERT, because googletest's fatal assertions only compile in functions
    // returning void. A failed call is recorded and the test runs on with whatever handle came
    // back.
    EXPECT_EQ(RegistryCreateKey(Hklm(), path.c_str(), access, &key), kRegistryOk);
    handles_.push_back(key);
    return key;
  }
  RegistryKey Open(const std::wstring& path, RegistryAccess access = RegistryAccess::All) {
    RegistryKey key = nullptr;
    EXPECT_EQ(RegistryOpenKey(Hklm(), path.c_str(), access, &key), kRegistryOk);
    handles_.push_back(key);
    return key;
  }
  // googletest calls this before the members are destroyed, so the handles are closed while the
  // store's directory still exists and the environment variable still points at it.
  void TearDown() override {
    for (RegistryKey key : handles_) RegistryCloseKey(key);
  }

  TempStore store_;
  std::vector<RegistryKey> handles_;
};

TEST_F(RegistryStoreTest, MissingKeysAndAnUnwrittenRoot) {
  // Starts as a non-null dummy, so the null check below proves that a failed open overwrites the
  // output handle instead of leaving it alone.
  RegistryKey key = reinterpret_cast<RegistryKey>(1);
  EXPECT_EQ(RegistryOpenKey(Hklm(), L"SOFTWARE", RegistryAccess::Read, &key), kRegistryFileNotFound);
  EXPECT_EQ(key, nullptr);
  wchar_t name[8];
  uint32_t chars = 8;
  // TempStore names the root directory but does not create it, so this enumerates a root that is
  // not on disk yet. That must look like an empty key, not like an error.
  EXPECT_EQ(RegistryEnumSubkey(Hklm(), 0, name, &chars), kRegistryNoMoreItems);
  EXPECT_EQ(RegistryDeleteKey(Hklm(), L"SOFTWARE"), kRegistryFileNotFound);
  EXPECT_EQ(RegistryDeleteEmptyKey(Hklm(), L"SOFTWARE"), kRegistryFileNotFound);
  EXPECT_TRUE(store_.PathsOutsideRoot() == std::set<std::string>{"outside"});
}

TEST_F(RegistryStoreTest, CreateMakesEveryKeyOnThePathAndPersists) {
  Create(L"SOFTWARE\\Maker\\Product");
  EXPECT_TRUE(KeyExists(L"SOFTWARE"));
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\Maker"));
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\Maker\\Product"));
  // Creating an existing key opens it.
  Create(L"SOFTWARE\\Maker");
  EXPECT_EQ(Subkeys(L"SOFTWARE\\Maker"), std::vector<std::wstring>{L"Product"});
  // The tree is on disk below the root.
  struct stat info {};
  // On disk a key is a directory named "k." plus the lower-cased name, nested as the keys are.
  // Changing this layout makes existing stores unreadable and breaks the other tests that spell
  // out such paths.
  EXPECT_EQ(stat((store_.root() + "/k.software/k.maker/k.product").c_str(), &info), 0);
}

TEST_F(RegistryStoreTest, StringsKeepTheirTerminatingZeroAsUtf16) {
  RegistryKey key = Create(L"SOFTWARE\\Strings");
  ASSERT_EQ(RegistrySetString(key, nullptr, L"DTSI Encoder plugin"), kRegistryOk);
  ASSERT_EQ(RegistrySetString(key, L"Wide", L"\u00e9\U0001F600"), kRegistryOk);
  ASSERT_EQ(RegistrySetString(key, L"Empty", L""), kRegistryOk);

  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(QueryRaw(L"SOFTWARE\\Strings", nullptr, &type, &data));
  EXPECT_EQ(type, kRegistryTypeString);
  // Text is stored as UTF-16 including its zero: 19 characters take 38 bytes, plus 2 for the
  // terminator, which makes 40.
  EXPECT_EQ(data.size(), 2u * 19 + 2);
  EXPECT_EQ(data[0], 'D');
  EXPECT_EQ(data[1], 0);
  ASSERT_TRUE(QueryRaw(L"SOFTWARE\\Strings", L"Wide", &type, &data));
  // U+00E9 is one unit, E9 00. U+1F600 lies above 0xFFFF and becomes a surrogate pair: 0x1F600 -
  // 0x10000 = 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00, each stored low byte
  // first. The last two bytes are the terminator.
  EXPECT_EQ(data, (std::vector<uint8_t>{0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(QueryString(L"SOFTWARE\\Strings", L"Wide"), std::wstring(L"\u00e9\U0001F600"));
  ASSERT_TRUE(QueryRaw(L"SOFTWARE\\Strings", L"Empty", &type, &data));
  // An empty string is still a value: it holds just the two-byte terminator, which tells it apart
  // from a missing one.
  EXPECT_EQ(data.size(), 2u);
  // Empty and null value names both name the default value.
  EXPECT_EQ(QueryString(L"SOFTWARE\\Strings", L""), std::wstring(L"DTSI Encoder plugin"));
  // Not a code point: refused, nothing written.
  const wchar_t bad[] = {static_cast<wchar_t>(0x110000), 0};
  // The last code point is 0x10FFFF, so 0x110000 is the first number past the range. It fits in
  // wchar_t here and has no UTF-16 form.
  EXPECT_EQ(RegistrySetString(key, L"Bad", bad), kRegistryInvalidParameter);
  EXPECT_FALSE(QueryRaw(L"SOFTWARE\\Strings", L"Bad", &type, &data));
}

TEST_F(RegistryStoreTest, DwordsAreFourBytesLowByteFirst) {
  RegistryKey key = Create(L"SOFTWARE\\Numbers");
  ASSERT_EQ(RegistrySetDword(key, L"RefCount", 0x01020304u), kRegistryOk);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(QueryRaw(L"SOFTWARE\\Numbers", L"RefCount", &type, &data));
  EXPECT_EQ(type, kRegistryTypeDword);
  EXPECT_EQ(data, (std::vector<uint8_t>{4, 3, 2, 1}));
  ASSERT_EQ(RegistrySetDword(key, L"RefCount", 0xFFFFFFFFu), kRegistryOk);  // rewritten in place
  EXPECT_EQ(QueryDword(L"SOFTWARE\\Numbers", L"RefCount"), 0xFFFFFFFFu);
}

TEST_F(RegistryStoreTest, QueryReportsSizeAndTooSmallBuffers) {
  RegistryKey key = Create(L"SOFTWARE\\Sizes");
  ASSERT_EQ(RegistrySetString(key, L"Text", L"abc"), kRegistryOk);
  uint32_t type = 0;
  uint32_t size = 0;
  // With a null buffer the call only reports the size: "abc" needs 3 * 2 + 2 = 8 bytes.
  EXPECT_EQ(RegistryQueryValue(key, L"Text", &type, nullptr, &size), kRegistryOk);
  EXPECT_EQ(size, 8u);
  uint8_t small[4] = {};
  // The size is read as the buffer's capacity and overwritten with the size needed, so it has to
  // be set again before each call. Here 4 goes in and 8 comes out, and the type is reported even
  // though the data did not fit.
  size = sizeof small;
  EXPECT_EQ(RegistryQueryValue(key, L"Text", &type, small, &size), kRegistryMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, kRegistryTypeString);
  size = sizeof small;
  EXPECT_EQ(RegistryQueryValue(key, L"Missing", &type, small, &size), kRegistryFileNotFound);
}

TEST_F(RegistryStoreTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
  RegistryKey key = Create(L"Software\\Velmora Tech");
  ASSERT_EQ(RegistrySetDword(key, L"RefCount", 7), kRegistryOk);
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\VELMORA TECH"));
  EXPECT_EQ(QueryDword(L"software\\velmora tech", L"REFCOUNT"), 7u);
  Create(L"SOFTWARE\\VELMORA TECH");  // the same key, not a second one
  // The first creation fixes the spelling that enumeration reports. Creating the key again in
  // capitals opens it and leaves "Velmora Tech" as it was.
  EXPECT_EQ(Subkeys(L"SOFTWARE"), std::vector<std::wstring>{L"Velmora Tech"});
  // An empty path opens HKEY_LOCAL_MACHINE itself, so this lists the top-level keys.
  EXPECT_EQ(Subkeys(L""), std::vector<std::wstring>{L"Software"});
}

TEST_F(RegistryStoreTest, EnumerationEndsWithNoMoreItemsAndReportsShortBuffers) {
  Create(L"SOFTWARE\\Tree\\Beta");
  Create(L"SOFTWARE\\Tree\\Alpha");
  Create(L"SOFTWARE\\Tree\\Gamma");
  // Create returned handles to the three leaves, so their parent needs a handle of its own for
  // enumeration.
  RegistryKey tree = Open(L"SOFTWARE\\Tree", RegistryAccess::Read);
  std::vector<std::wstring> names;
  for (uint32_t index = 0; index < 3; ++index) {
    wchar_t name[256];
    uint32_t chars = 256;
    ASSERT_EQ(RegistryEnumSubkey(tree, index, name, &chars), kRegistryOk);
    // On input the count is the buffer's capacity with room for the zero; on output it is the
    // name's length without it.
    EXPECT_EQ(chars, std::wcslen(name));
    names.emplace_back(name);
  }
  // The keys were created as Beta, Alpha, Gamma, so the order of enumeration is by name and not by
  // creation.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
  wchar_t name[256];
  uint32_t chars = 256;
  EXPECT_EQ(RegistryEnumSubkey(tree, 3, name, &chars), kRegistryNoMoreItems);
  // "Alpha" has 5 characters and needs 6 with its zero, so a capacity of 5 is one short.
  chars = 5;  // no room for the terminating zero
  EXPECT_EQ(RegistryEnumSubkey(tree, 0, name, &chars), kRegistryMoreData);
}

TEST_F(RegistryStoreTest, HandlesAllowOnlyTheirAccess) {
  Create(L"SOFTWARE\\Access\\Sub");
  RegistryKey write = Open(L"SOFTWARE\\Access", RegistryAccess::Write);
  RegistryKey read = Open(L"SOFTWARE\\Access", RegistryAccess::Read);
  EXPECT_EQ(RegistrySetDword(write, L"Value", 1), kRegistryOk);
  EXPECT_EQ(RegistrySetDword(read, L"Value", 2), kRegistryAccessDenied);
  uint32_t size = 4;
  uint8_t data[4];
  // Write access does not imply read access: this handle has just set the value and still may not
  // query it, nor enumerate subkeys below.
  EXPECT_EQ(RegistryQueryValue(write, L"Value", nullptr, data, &size), kRegistryAccessDenied);
  size = 4;
  EXPECT_EQ(RegistryQueryValue(read, L"Value", nullptr, data, &size), kRegistryOk);
  // Still 1, so the refused write of 2 through the read handle changed nothing.
  EXPECT_EQ(data[0], 1);
  wchar_t name[256];
  uint32_t chars = 256;
  EXPECT_EQ(RegistryEnumSubkey(write, 0, name, &chars), kRegistryAccessDenied);
}

TEST_F(RegistryStoreTest, DeleteKeyNeedsAKeyWithoutSubkeys) {
  RegistryKey key = Create(L"SOFTWARE\\Doomed\\Child");
  ASSERT_EQ(RegistrySetDword(key, L"Value", 1), kRegistryOk);
  // A key with subkeys is refused as access denied, whereas RegistryDeleteEmptyKey reports
  // kRegistryKeyHasChildren for the same situation. Callers must not treat the two codes as
  // interchangeable.
  EXPECT_EQ(RegistryDeleteKey(Hklm(), L"SOFTWARE\\Doomed"), kRegistryAccessDenied);
  EXPECT_TRUE(KeyExists(L"SOFTWARE\\Doomed\\Child"));
  // The fixture still holds an open handle to this key. Deletion goes ahead regardless, and the
  // handle is used again below to see what it reports.
  EXPECT_EQ(RegistryDeleteKey(Hklm(), L"SOFTWARE\\doomed\\CHILD"), kRegistryOk);  // values go with it
  EXPECT_FALSE(KeyExists(L"SOFTWARE\\Doomed\\Child"));
  EXPECT_EQ(RegistryDeleteKey(Hklm(), L"SOFTWARE\\Doomed\\Child"), kRegistryFileNotFound);
  // An empty or null path would mean the base key itself, which cannot be deleted this way.
  EXPECT_EQ(RegistryDeleteKey(Hklm(), L""), kRegistryBadKey);
  EXPECT_EQ(RegistryDeleteKey(Hklm(), nullptr), kRegistryBadKey);
  // The handle of a deleted key reports it.
  EXPECT_EQ(RegistrySetDword(key, L"Value", 2), kRegistryKeyDeleted);
  // Nothing of the child remains on disk, neither its directory nor its value. Its parent stays,
  // though it is now empty: deleting a key does not prune the keys above it.
  EXPECT_EQ(store_.PathsInsideRoot(), (std::set<std::string>{"k.software", "k.software/n",
                                                             "k.software/k.doomed",
                                                             "k.software/k.doomed/n"}));
}

TEST_F(RegistryStoreTest, DeleteEmptyKeyLeavesKeysWithValuesOrSubkeys) {
  RegistryKey withValue = Create(L"SOFTWARE\\Full");
  ASSERT_EQ(RegistrySetString(withValue, nullptr, L"x"), kRegistryOk);
  Create(L"SOFTWARE\\Parent\\Child");
  Create(L"SOFTWARE\\Empty");
  // A single default value is enough to make a key count as not empty. RegistryDeleteKey would
  // have removed the value along with the key.
  EXPECT_EQ(RegistryDeleteEmptyKey(Hklm(), L"SOFTWARE\\Full"), kRegistryKeyHasChildren);
  EXPECT_EQ(RegistryDeleteEmptyKey(Hklm(), L"SOFTWARE\\Parent"), kRegistryKeyHasChildren);
  EXPECT_EQ(RegistryDeleteEmptyKey(Hklm(), L"SOFTWARE\\Empty"), kRegistryOk);
  EXPECT_EQ(RegistryDeleteEmptyKey(Hklm(), L"SOFTWARE\\Empty"), kRegistryFileNotFound);
  EXPECT_EQ(Subkeys(L"SOFTWARE"), (std::vector<std::wstring>{L"Full", L"Parent"}));
}

TEST_F(RegistryStoreTest, MalformedPaths) {
  struct Case {
    const wchar_t* path;
    RegistryStatus status;
  };
  // Empty components are refused wherever they stand: at the start, in the middle, or as a second
  // separator at the end.
  const Case cases[] = {
      {L"\\SOFTWARE", kRegistryBadPathname},
      {L"SOFTWARE\\\\Maker", kRegistryBadPathname},
      {L"SOFTWARE\\Maker\\\\", kRegistryBadPathname},
      {L"\\", kRegistryBadPathname},
      {L"SOFTWARE\\Maker\\", kRegistryOk},  // one trailing separator is ignored
  };
  for (const Case& c : cases) {
    RegistryKey key = nullptr;
    EXPECT_EQ(RegistryCreateKey(Hklm(), c.path, RegistryAccess::Write, &key), c.status) << c.path;
    RegistryCloseKey(key);
  }
  // Only the accepted row leaves a key here, and its trailing separator did not add a subkey with
  // an empty name.
  EXPECT_EQ(Subkeys(L"SOFTWARE"), std::vector<std::wstring>{L"Maker"});
  // A key name may have at most 240 characters: 241 is refused and 240, tried next, is accepted.
  std::wstring longName(241, L'a');
  RegistryKey key = nullptr;
  EXPECT_EQ(RegistryCreateKey(Hklm(), longName.c_str(), RegistryAccess::Write, &key),
            kRegistryInvalidParameter);
  EXPECT_EQ(RegistryCreateKey(Hklm(), std::wstring(240, L'a').c_str(), RegistryAccess::Write, &key),
            kRegistryOk);
  RegistryCloseKey(key);
}

// Names that would leave the root if they reached a path: each becomes an ordinary key (or
// value) inside the store, which reads back under the same name.
TEST_F(RegistryStoreTest, NoKeyOrValueNameLeavesTheRoot) {
  // The zero is appended as a single character, because a literal containing it would be cut off
  // there when converted to a string.
  const std::wstring withNul = std::wstring(L"nul") + L'\0' + L"/../../outside/x";
  // Besides traversal names, the list has a slash look-alike, names that already look
  // percent-escaped, and names shaped like the store's own files, such as "n", "v." and "t.1".
  // Without escaping, those could collide with its bookkeeping.
  const std::wstring names[] = {
      L"..", L".", L"...", L"../outside", L"../../etc", L"/tmp", L"/",
      L"a/../../outside", L"..\u2215outside", L"%2e%2e", L"%2F..%2Foutside", L"k.",
      L"v.", L"n", L"t.1", L"l.ComponentInstalled", L"~", L"C:", L"\u00c9t\u00e9 \U0001F600",
      withNul,  // a wide C string ends at the zero: this is the key "nul"
  };
  const std::set<std::string> before = store_.PathsOutsideRoot();
  for (const std::wstring& name : names) {
    const std::wstring path = L"SOFTWARE\\" + name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    RegistryKey key = nullptr;
    ASSERT_EQ(RegistryCreateKey(Hklm(), path.c_str(), RegistryAccess::All, &key), kRegistryOk);
    // The same text serves as key name and as value name, so both ways of turning a name into a
    // file name are exercised.
    ASSERT_EQ(RegistrySetString(key, name.c_str(), L"inside"), kRegistryOk);
    ASSERT_EQ(RegistrySetString(key, nullptr, L"default"), kRegistryOk);
    RegistryCloseKey(key);
    EXPECT_EQ(QueryString(path, name.c_str()), std::wstring(L"inside"));
    EXPECT_EQ(QueryString(path, nullptr), std::wstring(L"default"));
  }
  // Paths made only of traversal names.
  for (const wchar_t* path : {L"..\\..\\..\\outside", L"..\\..", L"/\\etc\\passwd", L".\\.\\x"}) {
    RegistryKey key = nullptr;
    ASSERT_EQ(RegistryCreateKey(Hklm(), path, RegistryAccess::All, &key), kRegistryOk) << path;
    // Backslashes separate keys in a path but not in a value name, so this is one value with an
    // odd name.
    ASSERT_EQ(RegistrySetDword(key, L"..\\..\\x", 1), kRegistryOk);
    RegistryCloseKey(key);
  }
  EXPECT_EQ(store_.PathsOutsideRoot(), before);
  std::vector<std::wstring> expected(std::begin(names), std::end(names));
  expected.back() = L"nul";
  // The traversal paths above were created directly under HKEY_LOCAL_MACHINE, so they do not
  // appear among the subkeys of SOFTWARE.
  std::vector<std::wstring> found = Subkeys(L"SOFTWARE");
  // Both lists are sorted because only the set of names matters here, not the order of
  // enumeration.
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  // Every file the store made is one escaped name per level, with no "." or ".." among them.
  for (const std::string& path : store_.PathsInsideRoot()) {
    size_t start = 0;
    // Splits the path at its slashes. "k.software/n" gives "k.software" with start moving to 11,
    // then "n" with start moving to 13, past the length of 12, which ends the loop.
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      std::string part = path.substr(start, slash - start);
      EXPECT_NE(part, "..") << path;
      EXPECT_NE(part, ".") << path;
      start = slash + 1;
    }
  }
}

// A symbolic link planted in the tree (by someone who could write the root) leads nowhere.
TEST_F(RegistryStoreTest, SymbolicLinksInTheTreeAreNotFollowed) {
  // The key's directory must exist before links can be planted inside it.
  Create(L"SOFTWARE");
  ASSERT_EQ(symlink(store_.outside().c_str(), (store_.root() + "/k.software/k.link").c_str()), 0);
  // This link dangles, since nothing named "target" exists outside. A write that followed it would
  // create that file, and the final check would list it.
  ASSERT_EQ(symlink((store_.outside() + "/target").c_str(),
                    (store_.root() + "/k.software/v.planted").c_str()),
            0);
  RegistryKey key = nullptr;
  EXPECT_EQ(RegistryCreateKey(Hklm(), L"SOFTWARE\\Link\\Inner", RegistryAccess::All, &key), kRegistryBadKey);
  EXPECT_EQ(RegistryOpenKey(Hklm(), L"SOFTWARE\\Link", RegistryAccess::All, &key), kRegistryBadKey);
  RegistryKey software = Open(L"SOFTWARE");
  uint32_t size = 0;
  // A link in place of a value reads as a missing value, while a link in place of a key is
  // reported as a bad key.
  EXPECT_EQ(RegistryQueryValue(software, L"Planted", nullptr, nullptr, &size), kRegistryFileNotFound);
  // Writing the value replaces the link itself; its target is never created.
  EXPECT_EQ(RegistrySetDword(software, L"Planted", 1), kRegistryOk);
  EXPECT_EQ(QueryDword(L"SOFTWARE", L"Planted"), 1u);
  EXPECT_EQ(store_.PathsOutsideRoot(), std::set<std::string>{"outside"});
}

// A root that is a file rather than a directory is an error, not a fresh start.
TEST_F(RegistryStoreTest, ARootThatIsNoDirectoryFails) {
  // The root does not exist yet, so this creates an ordinary file at its path.
  FILE* file = std::fopen(store_.root().c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  RegistryKey key = nullptr;
  // Any error will do: the test requires failure and a null handle, not a particular code.
  EXPECT_NE(RegistryCreateKey(Hklm(), L"SOFTWARE", RegistryAccess::Write, &key), kRegistryOk);
  EXPECT_EQ(key, nullptr);
}

}  // namespace
