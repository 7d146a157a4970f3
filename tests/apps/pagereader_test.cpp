// The host's page reader and its POST header splitter.
#include <gtest/gtest.h>

#include "apps/nphost/pagereader.h"
#include "apps/nphost/posthdr.h"

namespace {

// Feeds literal text to the parsing functions and compares their whole results, without a browser,
// plug-in or server. Page text goes through FindFirstEmbed into an attribute list, which
// FindAttribute then searches; ParseEmbedArgument makes one such pair from a NAME=value argument,
// and SplitPostHeaders parts a POST buffer into headers and body.
TEST(PageReader, FirstEmbedAndItsAttributes) {
  struct Case {
    const char* html;
    bool found;
    EmbedAttributes attrs;
  } cases[] = {
      {"<html><body><EMBED SRC=\"a.qam\" WIDTH=320 height='240'></body>", true,
       {{"SRC", "a.qam"}, {"WIDTH", "320"}, {"height", "240"}}},
      {"<embed src=a.qam><embed src=b.qam>", true, {{"src", "a.qam"}}},
      {"<!-- <embed src=hidden.qam> --><embed src=shown.qam>", true, {{"src", "shown.qam"}}},
      {"<script>var s = '<embed src=x>';</script><p>none</p>", false, {}},
      {"<embedded src=x><embed/>", true, {}},
      {"<embed src=\"a&amp;b.qam?x=1&#38;y=2\" hidden>", true, {{"src", "a&b.qam?x=1&y=2"}, {"hidden", ""}}},
      {"<embed src=\"unterminated", true, {{"src", "unterminated"}}},
      {"<p>no element here</p>", false, {}},
      {"<!-- unterminated comment <embed src=x>", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EmbedAttributes attrs;
    EXPECT_EQ(FindFirstEmbed(c.html, &attrs), c.found);
    // Compared for pages without an embed too: the list must then stay empty.
    EXPECT_EQ(attrs, c.attrs);
  }
}

TEST(PageReader, AttributeLookupIgnoresCaseAndTakesTheFirst) {
  EmbedAttributes attrs{{"Src", "one"}, {"SRC", "two"}};
  ASSERT_NE(FindAttribute(attrs, "src"), nullptr);
  EXPECT_EQ(*FindAttribute(attrs, "src"), "one");
  EXPECT_EQ(FindAttribute(attrs, "width"), nullptr);
  std::pair<std::string, std::string> a;
  // The first equals sign divides, so a value may contain more of them; an empty name or a missing
  // sign is refused.
  EXPECT_TRUE(ParseEmbedArgument("WIDTH=10=x", &a));
  EXPECT_EQ(a, (std::pair<std::string, std::string>{"WIDTH", "10=x"}));
  EXPECT_FALSE(ParseEmbedArgument("=x", &a));
  EXPECT_FALSE(ParseEmbedArgument("novalue", &a));
}

TEST(PostHeaders, SplitOnlyWellFormedHeaderBlocks) {
  // A block counts only if its lines are well formed and a blank line ends it; otherwise the whole
  // buffer is the body. Content-length is taken out of the headers and cuts the body: 3 turns
  // "abcdef" into "abc", while 99 leaves the four bytes of "body" as they are. A negative length
  // spoils the block.
  struct Case {
    const char* buffer;
    std::vector<std::string> headers;
    const char* body;
  } cases[] = {
      {"Content-type:\tapplication/x-www-form-urlencoded\nContent-length:\t7\n\nx=1&y=2",
       {"Content-type: application/x-www-form-urlencoded"}, "x=1&y=2"},
      {"Content-Length: 3\r\n\r\nabcdef", {}, "abc"},
      {"X-One: 1\r\nX-Two: 2\r\n\r\n", {"X-One: 1", "X-Two: 2"}, ""},
      {"x=1&y=2", {}, "x=1&y=2"},
      {"no colon here\n\nbody", {}, "no colon here\n\nbody"},
      {"Bad Name: v\n\nbody", {}, "Bad Name: v\n\nbody"},
      {"Content-length: -4\n\nbody", {}, "Content-length: -4\n\nbody"},
      {"Content-length: 99\n\nbody", {}, "body"},
      {"Header: without end\n", {}, "Header: without end\n"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    PostParts parts = SplitPostHeaders(c.buffer);
    EXPECT_EQ(parts.headers, c.headers);
    EXPECT_EQ(parts.body, c.body);
  }
}

}  // namespace
