#include "platform/profile.h"

#include "platform/vinstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using plat::DWORD;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/q7profileXXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/TEST.INI";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "DEF", DWORD size = 64) {
    std::string buf(size + 2, '#');
    DWORD n = plat::GetPrivateProfileStringA(section, key, def, buf.data(), size, path_.c_str());
    std::string s(buf.data());
    EXPECT_EQ(n, s.size());
    return s;
  }
  // A double-NUL list as "a|b|" for comparison.
  std::string List(const char* section, const char* key, DWORD size, DWORD* count) {
    std::string buf(size + 2, '#');
    *count = plat::GetPrivateProfileStringA(section, key, "DEF", buf.data(), size, path_.c_str());
    std::string out;
    for (DWORD i = 0; i < *count; ++i) out += buf[i] == '\0' ? '|' : buf[i];
    if (size > 0) {
      EXPECT_EQ(buf[*count], '\0');  // the list's closing NUL
    }
    return out;
  }

  std::string dir_;
  std::string path_;
};

constexpr const char kSample[] =
    "; settings\r\n"
    "top=before any section\r\n"
    "[Debug]\r\n"
    "  ShowErrors  =  yes  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "; Commented=1\r\n"
    "NoEquals\r\n"
    "ShowErrors=second\r\n"
    "\r\n"
    "[ Options ]\r\n"
    "Count=42\r\n"
    "Negative=-7\r\n"
    "Junk=12abc\r\n"
    "Word=abc\r\n"
    "[debug]\r\n"
    "Later=1\r\n";

TEST_F(ProfileTest, ReadTable) {
  WriteFile(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"Debug", "ShowErrors", "DEF", "yes"},       // blanks trimmed, first match wins
      {"DEBUG", "showerrors", "DEF", "yes"},       // no case
      {"Debug", "Quoted", "DEF", "  spaced  "},    // one pair of quotes removed
      {"Debug", "Single", "DEF", "x"},
      {"Debug", "Half", "DEF", "\"open"},          // unmatched quote stays
      {"Debug", "Empty", "DEF", ""},               // present but empty: not the default
      {"Debug", "Commented", "DEF", "DEF"},
      {"Debug", "NoEquals", "DEF", "DEF"},
      {"Debug", "Later", "DEF", "DEF"},            // a second [debug] is not searched
      {"Options", "Count", "DEF", "42"},           // header name trimmed
      {"Debug", "top", "DEF", "DEF"},              // lines before any section belong to none
      {"Debug", "Missing", "DEF", "DEF"},
      {"Missing", "Count", "DEF", "DEF"},
      {"Debug", "Missing", "trail   ", "trail"},   // trailing blanks of the default dropped
      {"Debug", "Missing", nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(Get("Debug", "ShowErrors", "no"), "no");
  EXPECT_EQ(plat::GetPrivateProfileIntA("Debug", "Count", 5, path_.c_str()), 5u);
  DWORD n;
  EXPECT_EQ(List(nullptr, nullptr, 16, &n), "");
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ProfileTest, IntegerTable) {
  WriteFile(kSample);
  struct Case {
    const char* key;
    int def;
    int expected;
  } cases[] = {
      {"Count", 9, 42}, {"Negative", 9, -7}, {"Junk", 9, 12}, {"Word", 9, 0}, {"Missing", 9, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(plat::GetPrivateProfileIntA("Options", c.key, c.def, path_.c_str())), c.expected)
        << c.key;
  }
  EXPECT_EQ(plat::GetPrivateProfileIntA("Debug", "Empty", 3, path_.c_str()), 3u);  // empty value
}

TEST_F(ProfileTest, ValueCutToBuffer) {
  WriteFile("[s]\nk=abcdef\n");
  char buf[8] = "#######";
  EXPECT_EQ(plat::GetPrivateProfileStringA("s", "k", "", buf, 4, path_.c_str()), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(plat::GetPrivateProfileStringA("s", "k", "", buf, 0, path_.c_str()), 0u);
  EXPECT_EQ(buf[0], 'a');  // size 0 writes nothing
}

TEST_F(ProfileTest, NameLists) {
  WriteFile(kSample);
  DWORD n;
  EXPECT_EQ(List(nullptr, nullptr, 64, &n), "Debug|Options|debug|");
  EXPECT_EQ(List("Debug", nullptr, 128, &n), "ShowErrors|Quoted|Single|Half|Empty|ShowErrors|");
  EXPECT_EQ(List("Missing", nullptr, 64, &n), "");
  // Cut: the last name is cut, two NULs follow, and the count is size - 2.
  EXPECT_EQ(List(nullptr, nullptr, 10, &n), "Debug|Op");
  EXPECT_EQ(n, 8u);
  char cut[10];
  plat::GetPrivateProfileStringA(nullptr, nullptr, "", cut, sizeof cut, path_.c_str());
  EXPECT_EQ(std::string(cut, 10), std::string("Debug\0Op\0\0", 10));
  EXPECT_EQ(List(nullptr, nullptr, 8, &n), "Debug|");
  EXPECT_EQ(n, 6u);

  char buf[4];
  EXPECT_EQ(plat::GetPrivateProfileSectionNamesA(buf, sizeof buf, path_.c_str()), 2u);
  EXPECT_EQ(std::string(buf, 2), "De");
}

TEST_F(ProfileTest, SectionRead) {
  WriteFile(kSample);
  char buf[128];
  DWORD n = plat::GetPrivateProfileSectionA("options", buf, sizeof buf, path_.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("Count=42\0Negative=-7\0Junk=12abc\0Word=abc\0", 41));
  EXPECT_EQ(buf[n], '\0');
  EXPECT_EQ(plat::GetPrivateProfileSectionA("none", buf, sizeof buf, path_.c_str()), 0u);
}

TEST_F(ProfileTest, WritesCreateReplaceAndDelete) {
  // The first write creates the file with CR LF line ends.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("Debug", "ShowErrors", "yes", path_.c_str()));
  EXPECT_EQ(ReadFile(), "[Debug]\r\nShowErrors=yes\r\n");
  // A new key goes at the end of its section, before the blank line that ends it.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("Other", "a", "1", path_.c_str()));
  ASSERT_TRUE(plat::WritePrivateProfileStringA("debug", "Log", "on", path_.c_str()));
  EXPECT_EQ(ReadFile(), "[Debug]\r\nShowErrors=yes\r\nLog=on\r\n\r\n[Other]\r\na=1\r\n");
  // Replace keeps the line's place; the key is found without case.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("DEBUG", "showerrors", "no", path_.c_str()));
  EXPECT_EQ(Get("Debug", "ShowErrors"), "no");
  // A null value deletes the key, a null key the whole section.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("Debug", "Log", nullptr, path_.c_str()));
  EXPECT_EQ(ReadFile(), "[Debug]\r\nshowerrors=no\r\n\r\n[Other]\r\na=1\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("debug", nullptr, nullptr, path_.c_str()));
  EXPECT_EQ(ReadFile(), "[Other]\r\na=1\r\n");
  // Deleting what is not there changes nothing.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("Nope", nullptr, nullptr, path_.c_str()));
  ASSERT_TRUE(plat::WritePrivateProfileStringA("Other", "b", nullptr, path_.c_str()));
  EXPECT_EQ(ReadFile(), "[Other]\r\na=1\r\n");
}

TEST_F(ProfileTest, WritesKeepTheFileAsItWas) {
  // Bare LF line ends, comments, a last line without a line end and non-ASCII bytes survive.
  WriteFile("; caf\xE9\n[s]\nk=1\n; note\nz=\xE9t\xE9");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("s", "new", "2", path_.c_str()));
  EXPECT_EQ(ReadFile(), "; caf\xE9\n[s]\nk=1\n; note\nz=\xE9t\xE9\nnew=2\n");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("t", "x", "3", path_.c_str()));
  EXPECT_EQ(ReadFile(), "; caf\xE9\n[s]\nk=1\n; note\nz=\xE9t\xE9\nnew=2\n\n[t]\nx=3\n");
}

TEST_F(ProfileTest, AKeyAddedAfterALastLineEndingInALoneCrIsALineOfItsOwn) {
  // A CR without its LF does not end the line, so the new key needs a line end before it.
  WriteFile("[s]\r\na=1\r");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("s", "b", "2", path_.c_str()));
  EXPECT_EQ(Get("s", "b"), "2");
  EXPECT_EQ(Get("s", "a"), "1");
  EXPECT_EQ(ReadFile(), "[s]\r\na=1\r\r\nb=2\r\n");
}

TEST_F(ProfileTest, WriteSection) {
  WriteFile("[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileSectionA("A", "p=7\0q=8\0", path_.c_str()));
  EXPECT_EQ(ReadFile(), "[a]\r\np=7\r\nq=8\r\n\r\n[b]\r\nz=3\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileSectionA("c", "r=9\0", path_.c_str()));
  EXPECT_EQ(Get("c", "r"), "9");
}

TEST_F(ProfileTest, WriteFailures) {
  const std::string missing_folder = dir_ + "/no/such/TEST.INI";
  EXPECT_FALSE(plat::WritePrivateProfileStringA("s", "k", "v", missing_folder.c_str()));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(plat::WritePrivateProfileStringA(nullptr, "k", "v", path_.c_str()));
  EXPECT_FALSE(fs::exists(path_));
}

TEST(WinIni, LivesInTheWindowsFolder) {
  plat::test::TempInstallation inst;
  char buf[32];
  EXPECT_EQ(plat::GetProfileStringA("intl", "sDecimal", ".", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, ".");
  ASSERT_TRUE(plat::WriteProfileStringA("intl", "sDecimal", ","));
  ASSERT_TRUE(plat::WriteProfileStringA("intl", "iTime", "1"));
  EXPECT_EQ(plat::GetProfileStringA("INTL", "sdecimal", ".", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, ",");
  EXPECT_EQ(plat::GetProfileIntA("intl", "iTime", 0), 1u);
  std::ifstream in(inst.Host("C:\\WINDOWS\\WIN.INI"), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "[intl]\r\nsDecimal=,\r\niTime=1\r\n");
}

}  // namespace
