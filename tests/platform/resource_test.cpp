/*
 * Checks that resources are found by type and name, loaded through handles and read as raw bytes
 * or as code page text. A lookup goes from FindResourceA through LoadResource to LockResource,
 * while LoadStringA goes straight to a string entry. Tests lay their own strings and binaries over
 * the program's built-in table, and ClearResources uncovers the built-in entries again. The
 * overlay and the active code page are shared by the whole process, so they have to be put back
 * after use.
 */
#include "platform/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mem.h"
#include "platform/text.h"

using namespace plat;

namespace {

class Resources : public ::testing::Test {
 protected:
  void TearDown() override {
    test::ClearResources();
    test::SetActiveCodePage(1252);
  }
};

}  // namespace

// Bundle ids start at 1, so string 49 lies in bundle 49 / 16 + 1 = 4 at index 49 % 16 = 1. A
// bundle holds sixteen strings in a row, each a 16-bit length followed by that many UTF-16 units,
// without a NUL.
TEST_F(Resources, StringTableIsKeptInBundlesOfSixteen) {
  // Entry 49 is the second string of bundle 4.
  HRSRC r = FindResourceA(0, MAKEINTRESOURCEA(49 / 16 + 1), RT_STRING());
  ASSERT_NE(r, 0u);
  HGLOBAL loaded = LoadResource(0, r);
  const uint8_t* p = static_cast<const uint8_t*>(LockResource(loaded));
  ASSERT_NE(p, nullptr);
  DWORD size = SizeofResource(0, r);
  // Even sixteen empty strings need their length words, 16 * 2 = 32 bytes.
  ASSERT_GE(size, 32u);
  uint32_t first = p[0] | p[1] << 8;
  ASSERT_LE(2 + 2 * first + 2, size);
  // There is no offset table, so the second string is reached by stepping over the first one's
  // length word and its units.
  const uint8_t* second = p + 2 + 2 * first;
  ASSERT_EQ(second[0] | second[1] << 8, 7);
  std::string text;
  // Taking the low byte of each unit is enough because the expected text is ASCII.
  for (int i = 0; i < 7; ++i) text.push_back(static_cast<char>(second[2 + 2 * i]));
  EXPECT_EQ(text, "Q7W.LOG");
}

// The size counts the terminating NUL but the result does not: 8 bytes hold the seven characters
// of "Q7W.LOG", while 7 bytes leave room for six.
TEST_F(Resources, LoadStringTruncatesAndTerminates) {
  struct Case {
    UINT id;
    int size;
    int result;
    const char* text;
  } cases[] = {
      {49, 64, 7, "Q7W.LOG"}, {49, 8, 7, "Q7W.LOG"}, {49, 7, 6, "Q7W.LO"}, {49, 4, 3, "Q7W"},
      {49, 1, 0, ""},         {0x10000 + 49, 64, 7, "Q7W.LOG"},  // only the low word names the entry
      {6898, 64, 5, "Debug"}, {6899, 64, 10, "ShowErrors"},      {1, 64, 7, "7.0 F1 "},
      {12345, 64, 0, ""},     {50, 64, 0, ""},  // missing, also inside a bundle that exists
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The filler makes a missing terminator show up as extra x characters in the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadStringA(0, c.id, buffer, c.size), c.result) << c.id << " in " << c.size;
    EXPECT_STREQ(buffer, c.text) << c.id << " in " << c.size;
  }
  char untouched[4] = "abc";
  EXPECT_EQ(LoadStringA(0, 49, untouched, 0), 0);
  EXPECT_STREQ(untouched, "abc") << "size 0 leaves the buffer alone";
  EXPECT_EQ(LoadStringA(0, 49, nullptr, 10), 0);
}

TEST_F(Resources, LoadStringNeverSplitsADoubleByteCharacter) {
  test::AddString(60001, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");  // three kanji, UTF-8
  char buffer[16];
  EXPECT_EQ(LoadStringA(0, 60001, buffer, sizeof buffer), 3) << "no such characters in cp1252";
  EXPECT_STREQ(buffer, "???");
  test::SetActiveCodePage(932);
  EXPECT_EQ(LoadStringA(0, 60001, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "\x93\xFA\x96\x7B\x8C\xEA");
  // Two characters take 4 bytes and the third would need bytes 5 and 6, but one of the 6 is kept
  // for the NUL.
  EXPECT_EQ(LoadStringA(0, 60001, buffer, 6), 4) << "5 bytes of room hold two characters";
  EXPECT_STREQ(buffer, "\x93\xFA\x96\x7B");
  // One byte of room cannot hold half a character, so the result is empty.
  EXPECT_EQ(LoadStringA(0, 60001, buffer, 2), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(Resources, TestStringsReplaceAndKeepTheirNeighbours) {
  test::AddString(49, "OTHER.LOG");
  char buffer[32];
  EXPECT_EQ(LoadStringA(0, 49, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "OTHER.LOG");
  // String 48 shares bundle 4 with 49, so replacing one must not give its missing neighbour a
  // text.
  EXPECT_EQ(LoadStringA(0, 48, buffer, sizeof buffer), 0);
  test::AddString(49, "");
  EXPECT_EQ(LoadStringA(0, 49, buffer, sizeof buffer), 0) << "an empty text reads as missing";
  test::ClearResources();
  EXPECT_EQ(LoadStringA(0, 49, buffer, sizeof buffer), 7);
}

TEST_F(Resources, BinaryResourcesByTypeAndId) {
  const uint8_t alert[] = {2, 0, 'O', 'K', 0};
  test::AddResource(256, 60207, alert, sizeof alert);
  HRSRC r = FindResourceA(0, MAKEINTRESOURCEA(60207), MAKEINTRESOURCEA(256));
  ASSERT_NE(r, 0u);
  EXPECT_EQ(SizeofResource(0, r), sizeof alert);
  const void* p = LockResource(LoadResource(0, r));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, alert, sizeof alert), 0);

  SetLastError(0);
  // The last error tells the two failures apart: type 256 exists but lacks this id, whereas type
  // 999 does not exist at all.
  EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(60208), MAKEINTRESOURCEA(256)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(999)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FindResourceA(0, "NO_SUCH_NAME", RT_RCDATA()), 0u);
  EXPECT_EQ(FindResourceA(0, nullptr, RT_RCDATA()), 0u);

  // A resource handle is never a global-memory handle, nor the other way round.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(LockResource(block), nullptr);
  EXPECT_EQ(GlobalLock(LoadResource(0, r)), nullptr);
  GlobalFree(block);
  EXPECT_EQ(LoadResource(0, 0), 0u);
  EXPECT_EQ(SizeofResource(0, 0x7FFFFF), 0u);

  test::ClearResources();
  EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(60207), MAKEINTRESOURCEA(256)), 0u);
}

TEST_F(Resources, NamedTypesAndNamesCompareWithoutCase) {
  const uint8_t header[] = {1, 2, 3};
  test::AddNamedResource("DLL_Header", "Main", header, sizeof header);
  // The size of 2 registers just part of the array, which lets the size check tell this entry from
  // the first.
  test::AddNamedResource(MAKEINTRESOURCEA(RT_RCDATA_ID), "Table", header, 2);
  HRSRC r = FindResourceA(0, "MAIN", "dll_header");
  ASSERT_NE(r, 0u);
  EXPECT_EQ(SizeofResource(0, r), 3u);
  EXPECT_EQ(SizeofResource(0, FindResourceA(0, "table", RT_RCDATA())), 2u);
  EXPECT_EQ(FindResourceA(0, "MAIN", MAKEINTRESOURCEA(1)), 0u) << "a name never matches a number";
  EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(1), "DLL_HEADER"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(0, "MAINX", "DLL_HEADER"), 0u);
}

TEST(ResourceModules, AModuleAnswersFromItsOwnTable) {
  const HMODULE plugin = ResourceModule("NP32QVW");
  ASSERT_NE(plugin, 0u);
  EXPECT_EQ(ResourceModule("np32qvw"), plugin);
  EXPECT_EQ(ResourceModule("UNKNOWN"), 0u);
  EXPECT_EQ(ResourceModule(nullptr), 0u);
  // Dialog 200 is the module's; the program has none of that id, and the program's own string table is
  // not the module's.
  const LPCSTR dialog = MAKEINTRESOURCEA(RT_DIALOG_ID);
  EXPECT_NE(FindResourceA(plugin, MAKEINTRESOURCEA(200), dialog), 0u);
  EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(200), dialog), 0u);
  EXPECT_EQ(FindResourceA(0x4D000001u, MAKEINTRESOURCEA(200), dialog), 0u) << "any other handle is the program";
  char a[64], b[64];
  LoadStringA(plugin, 1000, a, sizeof a);
  LoadStringA(0, 1000, b, sizeof b);
  EXPECT_STRNE(a, b);
  // Test overlays are the program's only.
  test::AddString(1000, "overlay");
  // The same id is read again after the overlay is added, so an overlay leaking into the module
  // would change b and break the match with a.
  LoadStringA(plugin, 1000, b, sizeof b);
  EXPECT_STREQ(a, b);
  test::ClearResources();
}
