// URL scheme helpers shared by the runtime and the plug-in.
#include "plugin/services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The helper hands UrlGetScheme a buffer of 256 bytes, so size must not pass 256. It must also be
// at least 1: with size 0 nothing is written and the string would be built from uninitialised
// bytes. Each call also checks that the returned count is the length of the text, without its
// terminator.
std::string Scheme(const char* url, int32_t size = kUrlSchemeSize) {
  char buffer[256];
  const int32_t n = UrlGetScheme(url, buffer, size);
  EXPECT_EQ(n, static_cast<int32_t>(std::string(buffer).size())) << url;
  return buffer;
}

// A scheme counts only when ":" is the first stop met; "/", ";", "?" or "#" before it gives an
// empty one. Letter case is kept, and a drive letter reads as a scheme: "c:\dir\file" gives "c".
TEST(UrlGetScheme, Table) {
  struct Case {
    const char* url;
    const char* scheme;
  };
  const Case cases[] = {
      {"http://host/a", "http"},
      {"HTTPS://host", "HTTPS"},
      {"file:///c:/x", "file"},
      {"javascript:alert(1)", "javascript"},
      {"mailto:someone", "mailto"},
      {"c:\\dir\\file", "c"},
      {"dir/file:x", ""},  // the first stop is "/"
      {"a;b:c", ""},
      {"a?b:c", ""},
      {"a#b:c", ""},
      {"nocolon", ""},
      {"", ""},
      {":rest", ""},
      {"ht\ttp\x7f\x80://x", "http"},  // characters outside 32-126 are skipped
      {"h t:x", "h t"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scheme(c.url), c.scheme) << "url \"" << c.url << "\"";
}

TEST(UrlGetScheme, KeepsAtMostSizeLessOne) {
  const std::string longScheme(100, 'x');
  EXPECT_EQ(Scheme((longScheme + "://host").c_str()), std::string(63, 'x'));
  EXPECT_EQ(Scheme("http://host", 3), "ht");
  EXPECT_EQ(Scheme("http://host", 1), "");
  // Size 0 leaves no room even for the terminator, so a single char can stand as the buffer. A
  // null URL with room still writes the empty string over the old "zz".
  char untouched = 'q';
  EXPECT_EQ(UrlGetScheme("http://x", &untouched, 0), 0);
  EXPECT_EQ(untouched, 'q');
  char buffer[8] = "zz";
  EXPECT_EQ(UrlGetScheme(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(UrlSchemeEquals, IgnoresCase) {
  EXPECT_EQ(UrlSchemeEquals("HTTP://x", "http"), 1);
  EXPECT_EQ(UrlSchemeEquals("http://x", "HtTp"), 1);
  EXPECT_EQ(UrlSchemeEquals("https://x", "http"), 0);
  EXPECT_EQ(UrlSchemeEquals("http://x", "https"), 0);
  EXPECT_EQ(UrlSchemeEquals("dir/http:x", "http"), 0);
  EXPECT_EQ(UrlSchemeEquals("relative", ""), 1);  // no scheme is the empty scheme
  EXPECT_EQ(UrlSchemeEquals("http://x", nullptr), 0);
  // The scheme is compared as cut to the 64-byte buffer.
  const std::string longScheme(70, 'y');
  // Only the URL's side is cut: 70 letters become 63, which no longer equal the 70 asked for but
  // do equal 63.
  EXPECT_EQ(UrlSchemeEquals((longScheme + ":x").c_str(), longScheme.c_str()), 0);
  EXPECT_EQ(UrlSchemeEquals((longScheme + ":x").c_str(), std::string(63, 'y').c_str()), 1);
}

TEST(UrlIsAbsolute, Table) {
  struct Case {
    const char* url;
    int absolute;
  };
  const Case cases[] = {
      {"http://host/path", 1},
      {"http://host", 1},
      {"http://host\\path", 1},  // a host ending at a backslash
      {"http://host;x", 0},
      {"http://host?q", 0},
      {"http://host#f", 0},
      {"http://", 1},
      {"http:relative", 0},  // no "//" and not a file URL
      {"file:///c:/x", 1},
      {"file:c:/x", 1},      // file: without "//"
      {"FILE:c:\\x", 1},
      {"file:name?x", 0},
      {"javascript:void(0)", 1},
      {"JavaScript:x?y", 1},  // always absolute
      {"dir/a:b", 0},         // a "/" before the first ":"
      {"relative/path", 0},
      {"", 0},
      {"c:\\dir", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlIsAbsolute(c.url), c.absolute) << "url \"" << c.url << "\"";
  EXPECT_EQ(UrlIsAbsolute(nullptr), 0);
}

}  // namespace
