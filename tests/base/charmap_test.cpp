/*
 * Checks the character map that translates bytes between the Macintosh and Windows platforms. The
 * fixture creates the one shared map before a test and destroys it after, so tables, options and
 * state bits start fresh. Tables get filled in three ways: by parsing tokens from a scripted
 * source, by writing entries directly, or by loading a file's settings through replaced reader
 * functions. The conversion tests then run those tables over buffers, strings and pool strings, on
 * single-byte and double-byte code pages.
 */
#include "base/charmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/str_w.h"
#include "base/wbs.h"
#include "platform/mem.h"
#include "platform/text.h"

namespace {

struct Token {
  int code;
  uint32_t value = 0;
};

// Replays a fixed token list to the parser, then gives the end-of-file token on further calls.
// NumberValue belongs to the token NextToken returned last, so a parser has to read it before
// asking for the next one.
class Tokens : public CharMapTokenSource {
 public:
  explicit Tokens(std::vector<Token> t) : tokens_(std::move(t)) {}
  int NextToken() override {
    current_ = pos_ < tokens_.size() ? tokens_[pos_++] : Token{kFontTokenEndOfFile};
    return current_.code;
  }
  uint32_t NumberValue() const override { return current_.value; }
  size_t read() const { return pos_; }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  Token current_{0};
};

constexpr Token kWin{kFontTokenWin}, kMac{kFontTokenMac}, kColon{kFontTokenColon}, kArrow{kFontTokenArrow},
    kEnd{kFontTokenLineEnd};
Token N(uint32_t v) { return {kFontTokenNumber, v}; }

class CharMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CharMapCreate(), 0); }
  void TearDown() override {
    // Tests replace the readers, the flag, the code page and the allocation limit, which outlive
    // the fixture; leaving one changed would alter the next test.
    CharMapDestroy();
    CharMapSettings = saved_;
    DoubleByteFlag = 0;
    plat::test::SetActiveCodePage(1252);
    plat::test::FailAllocationsAfter(-1);
  }
  CharMap& map() { return *CharMapInstance(); }
  CharMapSettingsReaders saved_ = CharMapSettings;
};

std::string Converted(std::string s, uint32_t from, uint32_t to) {
  CharMapConvertBuffer(s.data(), static_cast<uint32_t>(s.size()), from, to);
  return s;
}

}  // namespace

TEST_F(CharMapTest, CreateGivesIdentityTablesAndDefaultOptions) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(map().mac_to_win[i], i);
    ASSERT_EQ(map().win_to_mac[i], i);
  }
  EXPECT_EQ(map().state, kCharMapAllocated);
  // 232 is 128 + 64 + 32 + 8: four option bits, matching the four conversions counted as on below.
  EXPECT_EQ(map().options, 232u);
  EXPECT_EQ(CharMapConvertsTitles() + CharMapConvertsScriptNames() + CharMapConvertsStrings() +
                CharMapConvertsWordLists(),
            4);
  DoubleByteFlag = 1;
  EXPECT_EQ(CharMapDefaultOptions(), 0u);

  CharMapDestroy();
  EXPECT_EQ(CharMapInstance(), nullptr);
  EXPECT_EQ(CharMapConvertsStrings(), 0);
  EXPECT_EQ(CharMapResetTables(), 8);
  plat::test::FailAllocationsAfter(1);
  EXPECT_EQ(CharMapCreate(), 8);
  EXPECT_EQ(CharMapInstance(), nullptr) << "a half-made map is not kept";
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(CharMapCreate(), 0);
}

TEST_F(CharMapTest, ParseMappingLines) {
  // The changed bit tells whether the parser got as far as the pairs. It is set even when no entry
  // was altered, as for byte 65, and stays clear when the line is dropped before the pairs, which
  // is not reported as an error.
  struct Case {
    const char* what;
    uint32_t from;
    std::vector<Token> tokens;
    int error;
    bool changed;  // the state's changed bit
  } cases[] = {
      {"pairs to the line end", kPlatformMac, {kWin, kColon, N(128), kArrow, N(203), N(138), kArrow, N(200), kEnd}, 0, true},
      {"end of the file ends it too", kPlatformMac, {kWin, kColon, N(129), kArrow, N(0x1C1)}, 0, true},
      {"bytes below 128 are never mapped", kPlatformMac, {kWin, kColon, N(65), kArrow, N(66), kEnd}, 0, true},
      {"past 255 is ignored", kPlatformMac, {kWin, kColon, N(300), kArrow, N(66), kEnd}, 0, true},
      {"the same platform twice", kPlatformMac, {kMac, kColon, N(130), kArrow, N(1), kEnd}, 0, false},
      {"no colon", kPlatformMac, {kWin, kArrow, N(130), kArrow, N(1), kEnd}, 0, false},
      {"a pair that breaks off", kPlatformMac, {kWin, kColon, N(131), kArrow, kEnd}, 1, true},
      {"a word after the pairs", kPlatformMac, {kWin, kColon, N(132), kArrow, N(7), {16}}, 1, true},
      {"the other direction", kPlatformWindows, {kMac, kColon, N(233), kArrow, N(142), kEnd}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CharMapDestroy();
    ASSERT_EQ(CharMapCreate(), 0);
    Tokens t(c.tokens);
    int error = -1;
    EXPECT_EQ(CharMapParseMapping(&t, c.from, &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ((map().state & kCharMapChanged) != 0, c.changed);
  }
  // The tables of the last runs.
  Tokens t({kWin, kColon, N(128), kArrow, N(203), N(138), kArrow, N(200), N(65), kArrow, N(66), N(300), kArrow, N(1),
            N(129), kArrow, N(0x1C1), kEnd});
  int error;
  // One line mixes good and ignored pairs: 65 and 300 are skipped without ending the parse, since
  // the pair for 129 after them still lands.
  CharMapParseMapping(&t, kPlatformMac, &error);
  EXPECT_EQ(map().mac_to_win[128], 203);
  EXPECT_EQ(map().mac_to_win[138], 200);
  EXPECT_EQ(map().mac_to_win[65], 65);
  EXPECT_EQ(map().mac_to_win[129], 0xC1) << "the low 8 bits";
  EXPECT_EQ(map().win_to_mac[128], 128);
  Tokens back({kMac, kColon, N(233), kArrow, N(142), kEnd});
  CharMapParseMapping(&back, kPlatformWindows, &error);
  EXPECT_EQ(map().win_to_mac[233], 142);
}

TEST_F(CharMapTest, ConversionsChangeOnlySingleHighBytes) {
  map().mac_to_win[0x8E] = 0xE9;
  map().mac_to_win[0xB1] = 0x41;
  map().mac_to_win['e'] = 'X';  // never consulted below 128
  EXPECT_EQ(Converted("caf\x8E e", kPlatformMac, kPlatformWindows), "caf\xE9 e");
  EXPECT_EQ(Converted("caf\x8E", kPlatformWindows, kPlatformWindows), "caf\x8E");
  EXPECT_EQ(Converted("caf\x8E", kPlatformWindows, kPlatformMac), "caf\x8E");
  EXPECT_EQ(Converted("caf\x8E", 3, kPlatformWindows), "caf\x8E");
  char s[] = "\x8E\xB1!";
  CharMapConvertString(s, kPlatformMac, kPlatformWindows);
  EXPECT_STREQ(s, "\xE9\x41!");
  EXPECT_EQ(CharMapHasHighChars("plain"), 0);
  EXPECT_EQ(CharMapHasHighChars("caf\xE9"), 1);
  EXPECT_EQ(CharMapHasHighCharsN("caf\xE9", 3), 0);

  // Shift-JIS: the katakana character 0x83 0x8E keeps its trail byte; half-width katakana 0xB1 is a
  // single byte and converts; 0x8E is a lead byte there, so one without its trail stays too.
  plat::test::SetActiveCodePage(932);
  DoubleByteFlag = 1;
  // mac_to_win maps 0x8E to 0xE9, so a 0x8E that survives shows the lead and trail bytes were
  // skipped and not looked up.
  EXPECT_EQ(Converted("\x83\x8E\xB1\x8E", kPlatformMac, kPlatformWindows), "\x83\x8E\x41\x8E");
  char j[] = "\x83\x8E\xB1\x8E";
  CharMapConvertString(j, kPlatformMac, kPlatformWindows);
  EXPECT_STREQ(j, "\x83\x8E\x41\x8E");
  // A single byte mapped onto a lead-byte value is still one character: the next one converts too.
  map().mac_to_win[0xB2] = 0x83;
  // Length 0 picks the string form and 3 the buffer form. Both must classify a byte before
  // replacing it: 0xB2 becomes 0x83, and if that result were tested as a lead byte, 0xB1 would
  // pass for its trail and stay unconverted.
  for (uint32_t length : {0u, 3u}) {
    char k[] = "\xB2\xB1!";
    if (length) CharMapConvertBuffer(k, length, kPlatformMac, kPlatformWindows);
    else CharMapConvertString(k, kPlatformMac, kPlatformWindows);
    EXPECT_STREQ(k, "\x83\x41!") << (length ? "buffer" : "string");
  }
  EXPECT_EQ(CharMapHasHighChars("\x83\x8E\xB1"), 1);
  EXPECT_EQ(CharMapHasHighChars("\x83\x8E"), 0) << "a double-byte character alone changes nothing";
  EXPECT_EQ(CharMapHasHighCharsN("a\x83\x8E", 3), 0);
  // A lead byte at the very end of a buffer stays, and nothing past the buffer is read.
  std::vector<char> edge{'\xB1', '\x83'};
  // The vector holds exactly two bytes and no NUL, so the length is the one thing that stops the
  // walk.
  CharMapConvertBuffer(edge.data(), 2, kPlatformMac, kPlatformWindows);
  EXPECT_EQ(edge, (std::vector<char>{'\x41', '\x83'}));
  EXPECT_EQ(CharMapHasHighCharsN(edge.data() + 1, 1), 0);
}

TEST_F(CharMapTest, PoolStringsStayInsideTheUsedLength) {
  map().mac_to_win[0x8E] = 0xE9;
  ByteArray a;
  ASSERT_EQ(ByteArrayNew(&a, 0), 1);
  uint32_t first = ByteArrayAppendString(&a, "\x8E one", 0);
  uint32_t second = ByteArrayAppendString(&a, "\x8E two", 0);
  ASSERT_GE(first, 8u);
  // Of these three offsets just the first starts a string. The used length is one past the end,
  // and 4 lies below the first string's offset of at least 8.
  CharMapConvertPoolString(&a, second, kPlatformMac, kPlatformWindows);
  CharMapConvertPoolString(&a, ByteArrayUsedLength(&a), kPlatformMac, kPlatformWindows);
  CharMapConvertPoolString(&a, 4, kPlatformMac, kPlatformWindows);
  char buf[16];
  ByteArrayReadString(&a, first, buf, sizeof buf);
  EXPECT_STREQ(buf, "\x8E one");
  ByteArrayReadString(&a, second, buf, sizeof buf);
  EXPECT_STREQ(buf, "\xE9 two");

  // A used length that cuts a string short bounds the conversion.
  uint8_t* whole = nullptr;
  uint32_t used = ByteArrayData(&a, 1, &whole);
  ASSERT_NE(whole, nullptr);
  whole[used - 1] = '\x8E';  // the NUL of the last string becomes a high byte
  ByteArrayUnlock(&a);
  // With its NUL gone the last string has no end of its own; the conversion has to stop at the
  // used length, yet still include the last byte.
  CharMapConvertPoolString(&a, second, kPlatformMac, kPlatformWindows);
  used = ByteArrayData(&a, 1, &whole);
  EXPECT_EQ(whole[used - 1], 0xE9);
  ByteArrayUnlock(&a);
  ByteArrayFree(&a);
}

namespace {

std::vector<uint8_t> g_options;
std::vector<uint8_t> g_tag200, g_tag201;

// Stands in for a settings read: the buffer is cleared, and data that does not fit is refused
// whole, not cut. A 255-byte vector read into 256 bytes returns 255, which lets the loader see
// that it is too short to be a table.
uint32_t ReadBytes(const std::vector<uint8_t>& from, void* buffer, uint32_t size) {
  std::memset(buffer, 0, size);
  if (from.empty() || from.size() > size) return 0;
  std::memcpy(buffer, from.data(), from.size());
  return static_cast<uint32_t>(from.size());
}
uint32_t FakeOptions(void* buffer, uint32_t size) { return ReadBytes(g_options, buffer, size); }
uint32_t FakeGroupTag(uint16_t slot, uint16_t tag, void* buffer, uint32_t size) {
  EXPECT_EQ(slot, 3);
  return ReadBytes(tag == 200 ? g_tag200 : tag == 201 ? g_tag201 : std::vector<uint8_t>{}, buffer, size);
}

}  // namespace

TEST_F(CharMapTest, LoadForFile) {
  CharMapSettings = {FakeOptions, FakeGroupTag};
  std::vector<uint8_t> table(256);
  // Entry i holds 255 - i, so a used entry never equals its index: 128 gives 127 and 255 gives 0,
  // while 10 would give 245 if the low half were taken.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  g_options = {0x4F, 0, 0, 0};  // bits 0-2 are dropped
  g_tag200 = table;
  g_tag201.assign(table.begin(), table.begin() + 255);  // 255 bytes: not a table
  EXPECT_EQ(CharMapLoadForFile(3), 0);
  // 0x4F is 0100 1111 in binary; clearing the low three bits leaves 0x48, bits 3 and 6, which
  // turns on strings and titles but not script names.
  EXPECT_EQ(map().options, 0x48u);
  EXPECT_EQ(CharMapConvertsStrings(), 1);
  EXPECT_EQ(CharMapConvertsTitles(), 1);
  EXPECT_EQ(CharMapConvertsScriptNames(), 0);
  EXPECT_EQ(map().mac_to_win[10], 10) << "only bytes 128-255 are used";
  EXPECT_EQ(map().mac_to_win[128], 127);
  EXPECT_EQ(map().mac_to_win[255], 0);
  // The 255-byte table was refused as a whole; had it been used, entry 200 would be 55.
  EXPECT_EQ(map().win_to_mac[200], 200);
  EXPECT_TRUE(map().state & kCharMapChanged);

  // The next file has no settings: default options, tables back to identity.
  g_options.clear();
  g_tag200.clear();
  g_tag201.clear();
  EXPECT_EQ(CharMapLoadForFile(3), 0);
  EXPECT_EQ(map().options, 232u);
  EXPECT_EQ(map().mac_to_win[128], 128);

  map().win_to_mac[200] = 1;
  // The reset goes by the changed bit and does not compare tables. The load above leaves the bit
  // set, so this call restores 200; the next finds it clear and lets the direct write stand.
  EXPECT_EQ(CharMapResetTables(), 0);
  EXPECT_EQ(map().win_to_mac[200], 200);
  EXPECT_FALSE(map().state & kCharMapChanged);
  map().win_to_mac[200] = 1;
  EXPECT_EQ(CharMapResetTables(), 0);
  EXPECT_EQ(map().win_to_mac[200], 1) << "nothing to reset while unchanged";

  DoubleByteFlag = 1;
  EXPECT_EQ(CharMapLoadForFile(3), 0);
  EXPECT_EQ(CharMapConvertsTitles(), 0) << "double-byte systems convert nothing by default";
}
