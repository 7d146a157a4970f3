// Filter matching: the lower-cased extension as "*.ext" followed by "|" or ";" anywhere in the filter.
#include "modules/mediafilter.h"

#include <gtest/gtest.h>

#include "base/fspglue.h"

namespace {

TEST(MediaFilter, TheExtensionMatchesAPatternEndedByBarOrSemicolon) {
  struct Case {
    const char* path;
    const char* filter;
    int32_t want;
  };
  const Case cases[] = {
      {"C:\\M\\CLIP.BMP", "Pictures|*.bmp;", 0},
      {"C:\\M\\clip.bmp", "Pictures|*.gif;*.bmp|", 0},
      {"C:\\M\\clip.Abc", "Movies|*.abc|", 0},
      {"C:\\M\\clip.abc", "Movies|*.abc", 1},          // a filter without "|" or ";" after the pattern
      {"C:\\M\\clip.ab", "Movies|*.abc;", 1},          // a prefix of a longer extension
      {"C:\\M\\clip.bc", "Movies|*.abc;", 1},          // a suffix is no pattern ("*." must lead it)
      {"C:\\M\\clip", "Movies|*.;", 0},                // no extension: "*." itself
      {"C:\\M\\clip.abc", "", 1},
      {"C:\\M\\x.tar.gz", "Archives|*.gz|", 0},         // only the last dot counts
  };
  for (const Case& c : cases) {
    FileSpec* spec = nullptr;
    ASSERT_EQ(FileSpecFromPath(c.path, &spec), 0) << c.path;
    EXPECT_EQ(MediaFilterMatches(spec, c.filter), c.want) << c.path << " in " << c.filter;
    FileSpecFree(spec);
  }
}

TEST(MediaFilter, MissingSpecOrFilterDoesNotMatch) {
  EXPECT_EQ(MediaFilterMatches(nullptr, "*.bmp|"), 1);
  EXPECT_EQ(MediaFilterMatchesExtension("bmp", nullptr), 1);
  EXPECT_EQ(MediaFilterMatchesExtension("BMP", "*.bmp|"), 0);
}

}  // namespace
