// LocalPathFromModulePath (and StoredPathToNative over it): authors' stored paths to local ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/str.h"
#include "modules/services.h"
#include "platform/text.h"

namespace {

TEST(StoredPathToNative, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://host/a:b/c", "http://host/a:b/c"},  // URLs as they stand
      {"HTTPS://host/x", "HTTPS://host/x"},
      {"file:///c:/x", "file:///c:/x"},
      {"c:\\dir\\file.txt", "c:\\dir\\file.txt"},  // drive paths as they stand
      {"D:/dir/file", "D:/dir/file"},
      {":file.txt", ".\\file.txt"},  // colon-separated relative paths
      {":dir:file.txt", ".\\dir\\file.txt"},
      {":Media:intro.avi", ".\\Media\\intro.avi"},
      {"::Sounds:a.wav", "..\\Sounds\\a.wav"},  // each further leading colon climbs a folder
      {"::dir:file", "..\\dir\\file"},
      {":::up/two:x", "..\\..\\up\\two\\x"},
      {":file/x", ".\\file/x"},  // without a colon in the rest a slash stays
      {"C:\\Data\\x.avi", "C:\\Data\\x.avi"},
      {"C:\\Data:x.avi", "C:\\Data\\x.avi"},  // a drive path with a later colon
      {"C:/Data:sub/x.avi", "C:\\Data\\sub\\x.avi"},
      {"Volume:folder:file", "Volume:folder:file"},  // neither drive nor relative: as it stands
      {":", ".\\"},
      {"file.txt", "file.txt"},
      {"dir\\file.txt", "dir\\file.txt"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    EXPECT_EQ(StoredPathToNative(c.in, buffer, sizeof buffer), buffer) << c.in;
    EXPECT_STREQ(buffer, c.out) << "from \"" << c.in << "\"";
  }
}

TEST(StoredPathToNative, NoTextGivesNothing) {
  char buffer[8] = "x";
  EXPECT_EQ(StoredPathToNative(nullptr, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(StoredPathToNative("", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(StoredPathToNative("a", buffer, 0), nullptr);
}

TEST(StoredPathToNative, CopiesAreBoundedBySize) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  StoredPathToNative("c:\\a-long-folder\\file", buffer, 8);
  EXPECT_STREQ(buffer, "c:\\a-lo");
  EXPECT_EQ(buffer[8], '#');
  StoredPathToNative(":::abc", buffer, 7);  // "..\..\" is 6 bytes
  EXPECT_STREQ(buffer, "..\\..\\");
  StoredPathToNative(":::abc", buffer, 5);  // the second "..\" does not fit whole
  EXPECT_STREQ(buffer, "..\\");
  StoredPathToNative("x", buffer, 1);
  EXPECT_STREQ(buffer, "");
}

// Under a double-byte code page characters are stepped whole: a trail byte is never a separator and a
// cut never splits a character.
TEST(LocalPathFromModulePath, DoubleByteCharactersStayWhole) {
  plat::test::SetActiveCodePage(932);
  InitTextLocale(0, 0);
  struct Case {
    const char* in;
    int32_t size;
    const char* out;
  };
  const Case cases[] = {
      {":\x83\x5C:a.avi", 64, ".\\\x83\x5C\\a.avi"},        // katakana so ends in a backslash byte
      {"C:\\\x83\x5C:b", 64, "C:\\\x83\x5C\\b"},
      {":\x82\xA0\x82\xA0", 5, ".\\\x82\xA0"},  // the second character does not fit whole
  };
  for (const auto& c : cases) {
    char buffer[64];
    LocalPathFromModulePath(c.in, buffer, c.size);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  plat::test::SetActiveCodePage(1252);
  InitTextLocale(0, 0);
}

}  // namespace
