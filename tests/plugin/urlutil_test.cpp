#include "plugin/urlutil.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(UrlUtil, EqualsHostDomainAndServer) {
  EXPECT_TRUE(UrlEquals("HTTP://Host/A", "http://host/a"));
  EXPECT_TRUE(UrlEquals("http://h/\ta", "http://h/a")) << "control characters are skipped";
  EXPECT_FALSE(UrlEquals("http://h/a", "http://h/ab"));
  EXPECT_TRUE(UrlIsFile("FILE:///c:/x"));
  EXPECT_FALSE(UrlIsFile("fil"));
  char b[64];
  EXPECT_EQ(UrlGetHost("http://www.example.org:8080/x", b, sizeof b), 20);
  EXPECT_STREQ(b, "www.example.org:8080");
  UrlGetHost("http://h.org\\x", b, sizeof b);
  EXPECT_STREQ(b, "h.org");
  UrlGetHost("http://abcdef/x", b, 4);
  EXPECT_STREQ(b, "abc");
  char host[] = "h.org:80/x";
  HostStripPort(host);
  EXPECT_STREQ(host, "h.org/x");
  UrlGetDomain("http://a.b.example.org/x", b, sizeof b);
  EXPECT_STREQ(b, "example.org");
  UrlGetDomain("http://localhost/x", b, sizeof b);
  EXPECT_STREQ(b, "localhost");
  UrlGetDomain("relative/x", b, sizeof b);
  EXPECT_STREQ(b, "");
  EXPECT_TRUE(UrlSameServer("http://www.example.org:81/a", "http://cdn.EXAMPLE.org/b"));
  EXPECT_FALSE(UrlSameServer("http://www.example.org/a", "http://www.example.com/b"));
}

}  // namespace
