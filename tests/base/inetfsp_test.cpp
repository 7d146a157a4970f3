/*
 * Checks how a URL spec is split into folder, name and extension, how setting one part rebuilds
 * the URL, and how specs compare and display. It also covers the matching of URL schemes and the
 * searches that turn a spec's name into a new spec. The tests build their specs through one helper
 * and read parts through another, and delete the specs themselves. The comparison and search tests
 * hold the spec pool for their whole length. The search test swaps functions in a shared table, so
 * it saves the table first and puts it back at the end.
 */
#include "base/inetfsp.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/str.h"

namespace {

struct Pool {
  Pool() { FileSpecPoolCreate(); }
  ~Pool() { FileSpecPoolDestroy(); }
};

// The caller owns the result and must delete it. The check is EXPECT because ASSERT cannot be used
// in a function that returns a value.
InternetFileSpec* Url(const char* url) {
  FileSpec* s = nullptr;
  EXPECT_EQ(NewInternetSpecFromUrl(url, &s), 0);
  return static_cast<InternetFileSpec*>(s);
}

// Takes the getter as a member pointer so one helper serves all the parts. The buffer starts
// uninitialised and is turned into a string whatever the status, so the getter has to leave
// terminated text even when it reports kSpecAbsent.
std::string Get(int32_t (PathFileSpec::*op)(char*, int32_t), PathFileSpec* s, int32_t* r = nullptr) {
  char b[kUrlBufferSize];
  int32_t got = (s->*op)(b, sizeof b);
  if (r) *r = got;
  return b;
}

// The query belongs to the name and the extension, and a slash inside it does not count as a
// separator: in the first row the folder ends at "docs/", not at "a/".
TEST(InternetSpec, PartsTable) {
  struct Case {
    const char* url;
    const char* folder;
    const char* name;
    const char* ext;
  } cases[] = {
      {"http://h/docs/page.htm?x=a/b", "http://h/docs/", "page.htm?x=a/b", "htm?x=a/b"},
      {"http://h/a\\b.htm", "http://h/a\\", "b.htm", "htm"},
      {"page.htm?q=/x", "", "page.htm?q=/x", "htm?q=/x"},  // no separator before the query: all name
      {"http://h/dir/", "http://h/dir/", "", ""},
  };
  for (const auto& k : cases) {
    InternetFileSpec* s = Url(k.url);
    EXPECT_EQ(Get(&PathFileSpec::GetFolder, s), k.folder) << k.url;
    EXPECT_EQ(Get(&PathFileSpec::GetName, s), k.name) << k.url;
    EXPECT_EQ(Get(&PathFileSpec::GetExtension, s), k.ext) << k.url;
    delete s;
  }
  InternetFileSpec empty;
  int32_t r;
  Get(&PathFileSpec::GetName, &empty, &r);
  EXPECT_EQ(r, kSpecAbsent);
  Get(&PathFileSpec::GetFolder, &empty, &r);
  EXPECT_EQ(r, kSpecAbsent);
  EXPECT_EQ(empty.SetName("x"), kSpecAbsent);
  EXPECT_EQ(Get(&PathFileSpec::GetVolumeRoot, &empty), "Internet");
}

TEST(InternetSpec, SetPartsAndTheWorkingBuffer) {
  InternetFileSpec* s = Url("http://h/a/b.htm?q=1");
  ASSERT_EQ(s->SetName("lesson.q7r"), 0);
  EXPECT_STREQ(s->Text(), "http://h/a/lesson.q7r") << "the query goes with the old name";
  ASSERT_EQ(s->SetFolder("http://other/x/"), 0);
  EXPECT_STREQ(s->Text(), "http://other/x/lesson.q7r");
  // The folder text is put in front of the name as given, so the last piece "y" merges with it,
  // and the name is "ylesson.q7r" from here on.
  ASSERT_EQ(s->SetFolder("http://other/y"), 0);
  EXPECT_STREQ(s->Text(), "http://other/ylesson.q7r") << "no separator is added";
  ASSERT_EQ(s->SetExtension("q7p"), 0);
  EXPECT_STREQ(s->Text(), "http://other/ylesson.q7p");
  std::string big(2040, 'f');
  EXPECT_EQ(s->SetFolder(big.c_str()), kSpecNull) << "folder and name beyond the working buffer";
  EXPECT_EQ(s->SetName(big.c_str()), kSpecAbsent);
  EXPECT_STREQ(s->Text(), "http://other/ylesson.q7p") << "the URL stays";
  std::string huge = "http://h/" + std::string(3000, 'n');
  InternetSpecSetUrl(s, huge.c_str());
  // Larger than the whole URL of 3009 characters, so the cut seen below comes from the spec and
  // not from this buffer.
  char name[4096];
  ASSERT_EQ(s->GetName(name, sizeof name), 0);
  EXPECT_EQ(std::strlen(name), 2047u - 9u) << "parts are read from the first 2047 characters";
  delete s;
}

TEST(InternetSpec, ComparisonsAndDisplay) {
  Pool pool;
  InternetFileSpec* a = Url("http://Host/Docs/Page.htm");
  InternetFileSpec* b = Url("HTTP://host/docs/page.HTM");
  InternetFileSpec* c = Url("http://host/docs/page.txt");
  EXPECT_TRUE(FileSpecEqual(a, b)) << "URLs compare without regard to case";
  EXPECT_FALSE(FileSpecEqual(a, c));
  EXPECT_TRUE(FileSpecSameName(a, b));
  EXPECT_TRUE(FileSpecSameFolder(a, c));
  EXPECT_TRUE(FileSpecSameExtension(a, b));
  EXPECT_FALSE(FileSpecSameExtension(a, c)) << "extensions are compared";
  FileSpec* local = nullptr;
  ASSERT_EQ(FileSpecFromPath("http://Host/Docs/Page.htm", &local), 0);
  EXPECT_FALSE(FileSpecEqual(a, local)) << "internet and local specs are never equal";
  FileSpecFree(local);

  char buf[64];
  std::strcpy(buf, "garbage");
  a->GetDisplayName(buf, sizeof buf, 2);
  EXPECT_STREQ(buf, "http://Host/Docs/Page.htm") << "style 2 overwrites the buffer";
  a->GetDisplayName(buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "Page.htm");
  a->GetDisplayName(buf, sizeof buf, 3);
  EXPECT_STREQ(buf, "Internet");
  InternetFileSpec* d = Url("\\\\srv\\share\\aaa\\bbb\\ccc\\page.htm");
  // The full path has 32 characters. Keeping "aaa\" would still need 26, while the expected text
  // has 22 and fits in 24 with its terminator.
  d->GetDisplayName(buf, 24, 1);
  EXPECT_STREQ(buf, "\\\\...\\bbb\\ccc\\page.htm") << "shortened at backslashes with ...\\";
  InternetFileSpec* q = Url("http://h/a.htm?x=1&y=2");
  q->GetDisplayName(buf, sizeof buf, 1);
  EXPECT_STREQ(buf, "http://h/a.htm?x=1&y=2");
  InternetFileSpec empty;
  std::strcpy(buf, "garbage");
  empty.GetDisplayName(buf, sizeof buf, 4);
  EXPECT_STREQ(buf, "Unknown");
  std::strcpy(buf, "keep");
  empty.GetDisplayName(buf, sizeof buf, 9);
  EXPECT_STREQ(buf, "keep") << "other styles leave the buffer alone";
  // Starting from 7 shows that the three results are set to zero even though the call fails.
  uint32_t u = 7, s = 7, bp = 7;
  EXPECT_EQ(a->GetDiskSpace(&u, &s, &bp), kSpecAbsent);
  EXPECT_EQ(u + s + bp, 0u);
  for (InternetFileSpec* x : {a, b, c, d, q}) delete x;
}

// The flags are a mask of accepted schemes: 5 is 1 and 4 together and takes both http and https,
// while 31 sets all five bits and still rejects ftp, a drive path and empty text.
TEST(InternetSpec, SchemeFlags) {
  struct Case {
    const char* url;
    uint32_t flags;
    int result;
  } cases[] = {
      {"HTTPS://h/x", 5, 1},          {"http://h/x", 5, 1},         {"file:///c:/x", 5, 0},
      {"file:///c:/x", 2, 1},         {"rtsp://h/s", 16, 1},        {"javascript:go()", 8, 1},
      {"http:relative", 1, 0},        {"", 31, 0},                  {"C:\\x\\y.htm", 31, 0},
      {"ftp://h/x", 31, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(IsUrlScheme(k.url, k.flags), k.result) << k.url << " " << k.flags;
}

TEST(InternetSpec, SearchesThroughTheChannelCalls) {
  Pool pool;
  InternetFileSpec* s = Url("http://h/lib/media.q7l");
  // A non-null start value proves that a search without a result clears the pointer.
  FileSpec* out = reinterpret_cast<FileSpec*>(1);
  EXPECT_EQ(ChannelSearchContent(s, &out, 0), 0) << "no channel: nothing found";
  EXPECT_EQ(out, nullptr);
  InetSearchCalls saved = InetSearch();
  InetSearch().SearchContent = [](const char* name, char* found, int32_t size, int32_t) -> int32_t {
    // The search function is handed only the name part "media.q7l", not the whole URL.
    if (std::strcmp(name, "media.q7l") != 0) return 0;
    StrCopyN(found, "C:\\Cache\\media.q7l", size);
    return 1;
  };
  InetSearch().SearchLibrary = [](const char* name, char* found, int32_t size, int32_t) -> int32_t {
    if (std::strcmp(name, "media.q7l") != 0) return 0;
    StrCopyN(found, "http://h/libs/media.q7l", size);
    return 1;
  };
  ASSERT_EQ(ChannelSearchContent(s, &out, 1), 1);
  // The type of the new spec follows from the text found: a drive path gives a local spec, an http
  // URL an internet one.
  EXPECT_EQ(FileSpecType(out), kSpecTypeLocal);
  char path[kPathBufferSize];
  FileSpecGetFullPath(out, path, sizeof path);
  EXPECT_STREQ(path, "C:\\Cache\\media.q7l");
  FileSpecFree(out);
  ASSERT_EQ(ChannelSearchLibrary(s, &out, 0), 1);
  EXPECT_EQ(FileSpecType(out), kSpecTypeInternet);
  FileSpecFree(out);
  InternetSpecSetUrl(s, "http://h/other.q7l");
  EXPECT_EQ(ChannelSearchLibrary(s, &out, 0), 0);
  EXPECT_EQ(out, nullptr);
  InetSearch() = saved;
  delete s;
}

}  // namespace
