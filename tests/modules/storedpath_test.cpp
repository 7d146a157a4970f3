// StoredPathToNative: authors' stored paths to native ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/services.h"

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
      {"::dir:file", ".\\..\\dir\\file"},
      {":::up/two:x", ".\\..\\..\\up\\two\\x"},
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
  StoredPathToNative("::abc", buffer, 6);  // ".\..\" is 5 bytes
  EXPECT_STREQ(buffer, ".\\..\\");
  StoredPathToNative("::abc", buffer, 4);  // the "..\" does not fit whole
  EXPECT_STREQ(buffer, ".\\");
  StoredPathToNative("x", buffer, 1);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
