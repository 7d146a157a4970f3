/*
 * Checks the URL text helpers: comparing, cutting out parts, resolving a relative URL against a
 * base, removing dot segments and deciding whether two URLs share a server. The copying helpers
 * write into a buffer of the caller's and cut to its size less one, while the port and dot segment
 * helpers edit the text in place. Most checks are tables of input and expected output, so a new
 * rule is usually one more row. Slash and backslash both count as path separators throughout, and
 * the one found in the input is kept.
 */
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
  // The port belongs to the host here: 15 characters of name and 5 of ":8080" make 20.
  EXPECT_EQ(UrlGetHost("http://www.example.org:8080/x", b, sizeof b), 20);
  EXPECT_STREQ(b, "www.example.org:8080");
  UrlGetHost("http://h.org\\x", b, sizeof b);
  EXPECT_STREQ(b, "h.org");
  UrlGetHost("http://abcdef/x", b, 4);
  EXPECT_STREQ(b, "abc");
  // A writable array is needed, as the port is cut out in place. What follows it moves up, so "/x"
  // stays.
  char host[] = "h.org:80/x";
  HostStripPort(host);
  EXPECT_STREQ(host, "h.org/x");
  // The domain is the last two labels of the host. A host of one label is returned whole, and a
  // URL without a host gives the empty string.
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

namespace {

// The size passed must not exceed the 512 bytes of the buffer.
std::string Resolved(const char* base, const char* rel, int32_t size = 512) {
  char b[512];
  UrlResolve(base, rel, b, size);
  return b;
}

// What rel starts with decides how much of base stays: ";" keeps it through the path, "?" through
// the parameters, "#" through the query, and an empty rel drops only the fragment. A plain name
// replaces what follows the last separator. Dot segments go after the joining: "/a/b/" with
// "./../d/./e.qas" drops "b" and gives "/a/d/e.qas".
TEST(UrlResolve, Table) {
  struct Case {
    const char* base;
    const char* rel;
    const char* out;
  };
  const Case cases[] = {
      {"http://h/a/b.qam", "c.qas", "http://h/a/c.qas"},
      {"http://h/a/b.qam", "../c.qas", "http://h/c.qas"},
      {"http://h/a/b.qam", "/x/y", "http://h/x/y"},
      {"http://h/a/b.qam", "\\x\\y", "http://h\\x\\y"},         // a backslash starts an absolute path too
      {"http://h\\a\\b.qam", "c.qas", "http://h\\a\\c.qas"},    // and ends the folder path
      {"http://h/a/b.qam", "//other/z", "http://other/z"},
      {"http://h/a/b.qam", ";p", "http://h/a/b.qam;p"},
      {"http://h/a/b.qam;p?q#f", "?r", "http://h/a/b.qam;p?r"},
      {"http://h/a/b.qam?q#f", "#g", "http://h/a/b.qam?q#g"},
      {"http://h/a/b.qam?q#f", "", "http://h/a/b.qam?q#f"},
      {"http://h/a/b.qam", "ftp://x/y", "ftp://x/y"},             // a scheme: rel itself
      {"relative/b.qam", "c.qas", "c.qas"},                       // base not absolute
      {"http://h/a/b/c.qam", "./../d/./e.qas", "http://h/a/d/e.qas"},
      {"http://h/a/b.qam", "x//y", "http://h/a/x/y"},
      {"file:///c:/dir/map.qam", "seg1.qas", "file:///c:/dir/seg1.qas"},
      {"file:///c:/dir/map.qam", "../up.qas", "file:///c:/up.qas"},
      {"file:c:\\dir\\map.qam", "sub\\s.qas", "file:c:\\dir\\sub\\s.qas"},
      {"javascript:void(0)", "c.qas", "javascript:c.qas"},
      {"http://h/a/b.qam", "c\tq.qas", "http://h/a/cq.qas"},     // control characters dropped
  };
  for (const Case& c : cases) EXPECT_EQ(Resolved(c.base, c.rel), c.out) << c.base << " + " << c.rel;
  EXPECT_EQ(Resolved("http://h/a/b.qam", "c.qas", 8), "http://");
}

// A ".." takes the segment before it away. At the root of a host there is none, so the ".." itself
// is dropped: "/../a/../../b" loses the first "..", then "a" with the second, then the third, and
// leaves "/b". In a relative path a leading ".." has to stay, since it still means something to
// whoever joins the path later.
TEST(UrlRemoveDotSegments, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://h/a/./b", "http://h/a/b"},
      {"http://h/a/.", "http://h/a"},
      {"http://h/a/b/../c", "http://h/a/c"},
      {"http://h/a/..", "http://h"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/../a/../../b", "http://h/b"},
      {"../../x", "../../x"},                      // a previous ".." stays
      {"http://h/a/.b/..c", "http://h/a/.b/..c"},  // only whole segments
      {"http://h//a///b", "http://h/a/b"},
      {"http://h/a\\..\\b", "http://h\\b"},
      {"http://h/a/../b?x=/../y#/./z", "http://h/b?x=/../y#/./z"},  // the query and fragment stay
      {"file:///c:/a/../b", "file:///c:/b"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    const int32_t removed = UrlRemoveDotSegments(s.data());
    s.resize(std::strlen(s.c_str()));
    EXPECT_EQ(s, c.out) << c.in;
    EXPECT_EQ(removed, static_cast<int32_t>(std::strlen(c.in) - s.size())) << c.in;
  }
}

TEST(UrlParts, LevelsAndPredicates) {
  // The URL has all seven parts, numbered 0 to 6: scheme, authority, folder, file name,
  // parameters, query and fragment. The first copy ends with the part of its level and the second
  // starts with it. So the copy up to one level and the copy from the next join to the whole URL,
  // as "http:" and "//h.org:81/..." do.
  const char* url = "http://h.org:81/a/b/c.qam;p=1?q=2#frag";
  const char* levels[] = {"http:", "http://h.org:81", "http://h.org:81/a/b/", "http://h.org:81/a/b/c.qam",
                          "http://h.org:81/a/b/c.qam;p=1", "http://h.org:81/a/b/c.qam;p=1?q=2", url};
  const char* from[] = {url, "//h.org:81/a/b/c.qam;p=1?q=2#frag", "/a/b/c.qam;p=1?q=2#frag", "c.qam;p=1?q=2#frag",
                        ";p=1?q=2#frag", "?q=2#frag", "#frag"};
  char b[128];
  for (int level = 0; level <= 6; ++level) {
    UrlCopyPartsUpTo(level, url, b, sizeof b);
    EXPECT_STREQ(b, levels[level]) << level;
    UrlCopyPartsFrom(level, url, b, sizeof b);
    EXPECT_STREQ(b, from[level]) << level;
  }
  UrlCopyPartsUpTo(0, "ht\x80tp://x", b, sizeof b);
  EXPECT_STREQ(b, "http:") << "the scheme copy drops bytes of 128 and more";
  UrlGetFileName(url, b, sizeof b);
  EXPECT_STREQ(b, "c.qam");
  UrlGetFileName("http://h", b, sizeof b);
  EXPECT_STREQ(b, "");
  UrlGetQuery(url, b, sizeof b);
  // The query keeps its "?" and stops before the fragment.
  EXPECT_STREQ(b, "?q=2");

  struct Case {
    const char* url;
    int scheme, authority, path, abs_path, params, query, fragment;
  };
  // The flags are independent of each other: "//h/a" has an authority but no scheme, and
  // "mailto:x" a path that is not absolute. A file URL counts as having an authority even without
  // "//".
  const Case cases[] = {
      {"http://h/a", 1, 1, 1, 1, 0, 0, 0},
      {"http://h", 1, 1, 0, 0, 0, 0, 0},
      {"http://h?q", 1, 1, 0, 0, 0, 1, 0},
      {"file:c:\\x", 1, 1, 1, 1, 0, 0, 0},
      {"//h/a", 0, 1, 1, 1, 0, 0, 0},
      {"a/b;p#f", 0, 0, 1, 0, 1, 0, 1},
      {"dir/x:y", 0, 0, 1, 0, 0, 0, 0},  // the first '/' comes before the ':': no scheme
      {"#f", 0, 0, 0, 0, 0, 0, 1},
      {"mailto:x", 1, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlHasScheme(c.url), c.scheme) << c.url;
    EXPECT_EQ(UrlHasAuthority(c.url), c.authority) << c.url;
    EXPECT_EQ(UrlHasPath(c.url), c.path) << c.url;
    EXPECT_EQ(UrlPathIsAbsolute(c.url), c.abs_path) << c.url;
    EXPECT_EQ(UrlHasParams(c.url), c.params) << c.url;
    EXPECT_EQ(UrlHasQuery(c.url), c.query) << c.url;
    EXPECT_EQ(UrlHasFragment(c.url), c.fragment) << c.url;
  }
}

TEST(UrlSameServer, RegistrableDomainsByThePublicSuffixList) {
  struct Case {
    const char* a;
    const char* b;
    int same;
  };
  const Case cases[] = {
      {"http://www.example.org/a", "http://cdn.example.org:8080/b", 1},  // first label and port differ
      {"http://a.co.uk/x", "http://b.co.uk/x", 0},                        // two registrable domains
      {"http://www.a.co.uk/x", "http://A.CO.UK:81/y", 1},
      {"http://a.github.io/", "http://b.github.io/", 0},                  // a private suffix counts too
      {"http://10.0.0.1/a", "http://10.0.0.1:8080/b", 1},
      {"http://10.0.0.1/a", "http://10.0.0.2/a", 0},                      // IP literals compare whole
      {"http://1.2.3.4/a", "http://5.2.3.4/a", 0},
      {"http://[::1]:80/a", "http://[::1]/b", 1},
      {"http://[::1]/a", "http://[::2]/a", 0},
      {"http://localhost/a", "http://LOCALHOST:9/b", 1},
      {"http://localhost/a", "http://otherhost/a", 0},                    // single labels compare whole
      {"http://co.uk/a", "http://a.co.uk/a", 0},                          // a suffix itself stays whole
      {"http://example.org/a", "http://example.com/a", 0},
      {"javascript:x", "http://example.org/", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlSameServer(c.a, c.b), c.same) << c.a << " / " << c.b;
  char b[64];
  // UrlGetDomain takes the last two labels without regard to suffixes. Its result is the same for
  // unrelated hosts under "co.uk", so it can't stand in for UrlSameServer.
  UrlGetDomain("http://www.a.co.uk/x", b, sizeof b);
  EXPECT_STREQ(b, "co.uk") << "the domain keeps its own rule";
}

TEST(UrlNeedsEncoding, StrictAndWideClasses) {
  struct Case {
    const char* name;
    int strict, wide;
  };
  // Strict mode suits a bare file name and reports separators, ":" and "|"; the wide mode lets
  // these pass so that a whole URL can be checked. A "%" is reported in both, so a name already
  // encoded counts as needing it again.
  const Case cases[] = {
      {"seg_1-a.qas", 0, 0},
      {"a b.qas", 1, 1},
      {"dir/a.qas", 1, 0},
      {"http://h.org:80/a|b\\c", 1, 0},
      {"a*b!$'(),+.qas", 0, 0},  // '*' is allowed in the plug-in's classes
      {"a}b", 1, 1},             // '}' is not
      {"a%20b", 1, 1},
      {"\xE9t\xE9", 1, 1},
      {"tab\there", 1, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlNeedsEncoding(c.name, 1), c.strict) << c.name;
    EXPECT_EQ(UrlNeedsEncoding(c.name, 0), c.wide) << c.name;
  }
}

}  // namespace
