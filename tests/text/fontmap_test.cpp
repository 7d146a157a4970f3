/*
 * Feeds font-mapping text to a FontMapper and checks the lookups it then answers. Text reaches the
 * mapper through a FontTokenizer that pulls it in pieces from a callback; each well-formed line
 * becomes entries in the table for its platform direction, and MapFont searches these. In these
 * tests table 0 takes a Mac face to a Windows face and table 1 goes the other way.
 */
#include "text/fontmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The callback returns the count it copied, and 0 once the text is used up, which ends the input.
// It holds text and at by reference, so all reading has to happen before this function returns.
void Read(FontMapper& mapper, const std::string& text) {
  size_t at = 0;
  FontTokenizer tokens;
  ASSERT_EQ(tokens.Start([&](void* buffer, int32_t size) -> int32_t {
    const size_t n = std::min(static_cast<size_t>(size), text.size() - at);
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<int32_t>(n);
  }), 0);
  EXPECT_EQ(mapper.ReadLines(tokens), 0);
}

struct Mapped {
  int32_t result;
  std::string name;
  int32_t size;
  int32_t mapChars;
};

Mapped Map(FontMapper& mapper, const char* face, int32_t size, uint32_t from = 2, uint32_t to = 1) {
  // mapChars starts at -1, a value no mapping sets here, so a lookup that finds no entry can be
  // told from one that answers 0 or 1.
  Mapped m{0, "", 0, -1};
  char name[64];
  m.result = mapper.MapFont(name, sizeof name, &m.size, &m.mapChars, to, face, size, from);
  m.name = name;
  return m;
}

TEST(FontMapper, FaceLinesWithSizePairs) {
  FontMapper mapper;
  Read(mapper,
       "Mac:A => Win:Arial 9 => 8 10 => 9\n"
       "Mac:A => Win:Arial 11 => 1\n"             // the same face pair again: ignored
       "Mac:B => Mac:Arial\r\n"                     // one platform twice: nothing
       "Win:Arial => Mac:Geneva Map None ; note\r"
       "Mac:\"New York\" => Win:'Times New Roman' -- comment\n\r"
       "Mac:C => Win:Arial Map Some\n"              // malformed: nothing
       "Mac:;$!$:D => Win:\"No Such Face\"\n"
       "junk line Mac:E => Win:Arial\n"
       "Mac:\"\" => Win:Arial");
  ASSERT_EQ(mapper.Table(0).size(), 5u) << "A three times, New York, D";
  EXPECT_EQ(mapper.Table(1).size(), 1u);
  // Result 3 is the face's own entry with an installed target, 1 an own entry whose target is not
  // installed, 0 no entry at all. A at 10 becomes 9 through its size pair; at 12 it has no pair
  // and keeps 12.
  struct Case {
    const char* face;
    int32_t size;
    Mapped expected;
  } cases[] = {
      {"A", 10, {3, "Arial", 9, 1}},
      {"A", 9, {3, "Arial", 8, 1}},
      {"A", 12, {3, "Arial", 12, 1}},
      {"A", 0, {3, "Arial", 0, 1}},
      {"New York", 12, {3, "Times New Roman", 12, 1}},
      {"D", 12, {1, "No Such Face", 12, 1}},
      {"E", 12, {0, "E", 12, -1}},
      {"C", 14, {0, "C", 14, -1}},
  };
  for (const Case& c : cases) {
    const Mapped m = Map(mapper, c.face, c.size);
    EXPECT_EQ(m.result, c.expected.result) << c.face << " " << c.size;
    EXPECT_EQ(m.name, c.expected.name) << c.face;
    EXPECT_EQ(m.size, c.expected.size) << c.face << " " << c.size;
    EXPECT_EQ(m.mapChars, c.expected.mapChars) << c.face;
  }
  // The opposite direction reads table 1; its line said Map None, hence mapChars 0.
  const Mapped back = Map(mapper, "Arial", 12, 1, 2);
  EXPECT_EQ(back.result, 1) << "Mac targets are never checked";
  EXPECT_EQ(back.name, "Geneva");
  EXPECT_EQ(back.mapChars, 0);
}

TEST(FontMapper, DefaultEntriesCoverOtherFaces) {
  FontMapper mapper;
  Read(mapper, "Mac:_Default_ => Win:Arial\nMac:Monaco => Win:\"No Such Face\"\n");
  const Mapped other = Map(mapper, "Chicago", 12);
  EXPECT_EQ(other.result, 2);
  EXPECT_EQ(other.name, "Arial");
  const Mapped own = Map(mapper, "Monaco", 9);
  EXPECT_EQ(own.result, 2) << "a face whose own target is missing takes the installed default";
  EXPECT_EQ(own.name, "Arial");
}

TEST(FontMapper, WorkingFlagsAreClearedAfterReading) {
  FontMapper mapper;
  Read(mapper, "Mac:A => Win:Arial\n");
  Map(mapper, "A", 12);
  EXPECT_NE(mapper.Table(0)[0].flags & kMapEntryChosen, 0u);
  // The lookup above marked an entry as chosen; the second read must leave that entry with
  // kMapEntryUsed alone.
  Read(mapper, "Mac:B => Win:Arial\n");
  for (const FontMapEntry& e : mapper.Table(0)) EXPECT_EQ(e.flags, kMapEntryUsed);
  EXPECT_NE(mapper.state & kMapperLoaded, 0u);
}

TEST(FontMapper, PlatformPairs) {
  EXPECT_EQ(PlatformPairIndex(2, 1), 0);
  EXPECT_EQ(PlatformPairIndex(1, 2), 1);
  EXPECT_EQ(PlatformPairIndex(1, 1), 0);
}

}  // namespace
