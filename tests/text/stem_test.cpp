/*
 * Checks that StemWord turns irregular forms into base words from two resource tables and shortens
 * other words by suffix rules. The fixture loads the tables before each of its tests and frees
 * them afterwards, while the last test runs without them. StemWord writes into a buffer of the
 * caller's, so its limits are tested as well as its results, and the raw tables are checked for
 * the layout the records must keep.
 */
#include "text/stem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "platform/resource.h"

namespace {

class Stem : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadStemTables(), 1); }
  void TearDown() override { FreeStemTables(); }
  static std::string Of(const char* word) {
    char out[64];
    // With the buffer full of x, the string returned below ends in the right place only if
    // StemWord writes the terminator.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(StemWord(out, sizeof out, word), 0);
    return out;
  }
};

TEST_F(Stem, RulesAndIrregularForms) {
  // Stems are what the rules yield, not always words: fall gives fal and having gives hafe. Case
  // is ignored, so Were becomes be, while was, ran and agreed stay as they are.
  const struct {
    const char* word;
    const char* stem;
  } cases[] = {
      {"went", "go"},          {"children", "child"}, {"Were", "be"},        {"was", "was"},
      {"running", "run"},      {"hoping", "hope"},    {"dying", "die"},      {"sing", "sing"},
      {"stopped", "stop"},     {"carried", "carry"},  {"agreed", "agreed"},  {"boxes", "box"},
      {"churches", "church"},  {"flies", "fly"},      {"leaves", "leaf"},    {"fall", "fal"},
      {"cat's", "cat"},        {"at", "at"},          {"it's", "it"},      {"Runs", "run"},
      {"hoped", "hope"},       {"added", "add"},      {"classes", "class"},  {"buzzes", "buzz"},
      {"passed", "pass"},      {"hissing", "hiss"},   {"ties", "ty"},        {"lying", "lie"},
      {"having", "hafe"},      {"ran", "ran"},        {"ridden", "rid"},     {"ing", "ing"},
      {"tying", "tie"},        {"tried", "try"},      {"shipping", "ship"},  {"ringing", "ring"},
  };
  for (const auto& c : cases) EXPECT_EQ(Of(c.word), c.stem) << c.word;
}

// Irregular base forms longer than their forms: the stem must fit the caller's buffer of
// max(length + 1, 17) and never spill over it.
TEST_F(Stem, IrregularStemsLongerThanTheirFormStayInsideTheBuffer) {
  for (const char* form : {"mice", "lice", "left", "hove", "wove", "cleft", "clove", "bereft", "deepfroze"}) {
    // The longest form, deepfroze, needs 10 bytes, so room is kStemMinBuffer for all of them and
    // the last four bytes are guards.
    char buffer[kStemMinBuffer + 4];
    std::memset(buffer, '#', sizeof buffer);
    const size_t room = std::max(std::strlen(form) + 1, kStemMinBuffer);
    StemWord(buffer, room, form);
    const char* base = StemIrregularBase(form, std::strlen(form));
    ASSERT_NE(base, nullptr) << form;
    EXPECT_STREQ(buffer, base);
    EXPECT_GT(std::strlen(base), std::strlen(form)) << form;
    for (size_t k = room; k < sizeof buffer; ++k) EXPECT_EQ(buffer[k], '#') << form << " wrote past its room";
  }
  // A buffer shorter than the stem cuts it and stays terminated.
  char tiny[4] = {'#', '#', '#', '#'};
  // Size 3 leaves two characters and the terminator; the fourth byte must stay untouched.
  StemWord(tiny, 3, "mice");
  EXPECT_STREQ(tiny, "mo");
  EXPECT_EQ(tiny[3], '#');
}

TEST_F(Stem, TablesHaveTheirCountsSizesAndOrder) {
  const plat::HRSRC forms = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(kStemFormsResource), plat::RT_RCDATA());
  const plat::HRSRC bases = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(kStemBasesResource), plat::RT_RCDATA());
  ASSERT_TRUE(forms && bases);
  EXPECT_EQ(plat::SizeofResource(0, forms), 5940u);
  EXPECT_EQ(plat::SizeofResource(0, bases), 3792u);
  const auto* f = static_cast<const uint8_t*>(plat::LockResource(plat::LoadResource(0, forms)));
  const auto* b = static_cast<const char*>(plat::LockResource(plat::LoadResource(0, bases)));
  for (size_t i = 0; i < kStemFormCount; ++i) {
    // A form record is a little-endian index into the bases, followed by a 16-byte word ending in
    // zero.
    const uint8_t* r = f + i * kStemFormRecordSize;
    // Read as signed, so an index with its top bit set fails as negative.
    const int16_t index = static_cast<int16_t>(LoadU16LE(r));
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<size_t>(index), kStemBaseCount);
    EXPECT_EQ(r[2 + 15], 0) << "form " << i << " is terminated";
    if (i) {
      EXPECT_LE(std::memcmp(r - kStemFormRecordSize + 2, r + 2, 16), 0) << "sorted at " << i;
    }
  }
  for (size_t i = 0; i < kStemBaseCount; ++i) {
    EXPECT_EQ(b[i * kStemBaseRecordSize + 15], '\0');
    EXPECT_NE(b[i * kStemBaseRecordSize], '\0') << "base " << i;
  }
  EXPECT_STREQ(b, "abide");
}

// Without the tables the rules still apply and irregular forms stay as they are.
TEST(StemWithoutTables, RulesApplyAndIrregularFormsStay) {
  // Fixture tests have already freed the tables by now, so this call has to work with nothing
  // loaded.
  FreeStemTables();
  char out[32];
  StemWord(out, sizeof out, "went");
  EXPECT_STREQ(out, "went");
  StemWord(out, sizeof out, "running");
  EXPECT_STREQ(out, "run");
}

}  // namespace
