// Which Japanese coding a reply is in, and its conversion to Shift-JIS: a row per branch of the scan and
// per conversion rule, and sources that end inside an escape or a pair.
#include "base/jcode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using J = JapaneseCoding;

// The length is passed along, so a NUL inside the text reaches the scan instead of ending it.
// Bytes above 127 have to be read as unsigned for the range checks.
J Detect(const std::string& s) { return DetectJapaneseCoding(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The buffer starts full of 0x7F, so the NUL found at out[n] must have been written by the
// converter.
std::string Convert(const std::string& s, size_t size = 64) {
  std::string out(size, '\x7f');
  const size_t n = ConvertJapaneseText(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out.data(), size);
  EXPECT_LT(n, size);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

// Some byte pairs are valid in both codings, and the scan then needs a later byte to decide. B0 E0
// 41 88 gives Shift-JIS and B0 E0 41 FD gives EUC: the 41 settles nothing, the last byte does.
TEST(JapaneseCoding, EachBranchOfTheScan) {
  struct Row {
    const char* what;
    std::string bytes;
    J verdict;
  } rows[] = {
      {"plain text", "abc", J::kAscii},
      {"NULs are passed over", std::string("a\0\x1b$B", 5), J::kNewJis},
      {"ESC $ B", "\x1b$B", J::kNewJis},
      {"ESC $ @", "\x1b$@", J::kOldJis},
      {"ESC K", "\x1bK", J::kNecJis},
      {"ESC ( B alone", "\x1b(B", J::kAscii},
      {"Shift-JIS lead 129-141", "\x88\x9f", J::kShiftJis},
      {"Shift-JIS lead 143-159", "\x90\x40", J::kShiftJis},
      {"142 then 64-126", "\x8e\x40", J::kShiftJis},
      {"142 then 224-252", "\x8e\xe0", J::kShiftJis},
      {"142 then half-width kana", "\x8e\xb1", J::kAmbiguous},
      {"161-223 then 240-254", "\xb0\xf0", J::kEuc},
      {"161-223 then 161-223", "\xb0\xb0", J::kAmbiguous},
      {"161-223 then at most 159", "\xb0\x41", J::kShiftJis},
      {"161-223, 224-239, then a Shift-JIS-only byte", "\xb0\xe0\x41\x88", J::kShiftJis},
      {"161-223, 224-239, then 253", "\xb0\xe0\x41\xfd", J::kEuc},
      {"161-223, 224-239, the run ended by a low byte", "\xb0\xe0\x20\x88", J::kShiftJis},
      {"240-254", "\xf0", J::kEuc},
      {"224-239 then 64-126", "\xe0\x40", J::kShiftJis},
      {"224-239 then 253", "\xe0\xfd", J::kEuc},
      {"224-239 then 161-252", "\xe0\xa1", J::kAmbiguous},
      {"a source ending after ESC", "\x1b", J::kAscii},
      {"a source ending after ESC $", "\x1b$", J::kAscii},
  };
  for (const Row& r : rows) EXPECT_EQ(Detect(r.bytes), r.verdict) << r.what;
}

// The converter works on the coding the scan finds. That is why several EUC rows hold F0 A1, whose
// 240 settles EUC; 8E B1 alone would be ambiguous. For JIS 25 70 the lead is (37 + 1) / 2 + 112 =
// 131, or 0x83, and the trail is 112 + 32 = 144, or 0x90.
TEST(JapaneseCoding, EachConversionRule) {
  struct Row {
    const char* what;
    // A hex escape swallows every hex digit after it, so a literal is split where a letter such as
    // b must follow one.
    std::string in, out;
  } rows[] = {
      // JIS 0x3021 is the Shift-JIS pair 0x889F; 0x2422 (odd lead, low trail) 0x82A0; 0x2570 0x8390.
      {"new JIS pair", "a\x1b$B\x30\x21\x1b(Bb", "a\x88\x9f" "b"},
      {"odd lead with a trail above 95", "\x1b$B\x25\x70", "\x83\x90"},
      {"even lead", "\x1b$B\x24\x22", "\x82\xa0"},
      {"lead of 95 and above", "\x1b$B\x60\x21", "\xe0\x9f"},
      {"NEC JIS turns the mode on with ESC K", "\x1bK\x30\x21\x1bHx", "\x88\x9fx"},
      {"a line end turns the mode off", "\x1b$B\x30\x21\r\x30\x21", "\x88\x9f\r\x30\x21"},
      {"EUC pair", "\xb0\xa1z\xf0\xa1", "\x88\x9fz\xe8\x9f"},
      {"EUC half-width katakana", "\xf0\xa1\x8e\xb1", "\xe8\x9f\xb1"},
      {"EUC lead with another follower is copied with it", "\xf0\xa1\xa1\x41", "\xe8\x9f\xa1\x41"},
      {"Shift-JIS is copied", "\x88\x9f\x82\xa0", "\x88\x9f\x82\xa0"},
      {"a NUL ends the text", std::string("ab\0cd", 5), "ab"},
      {"a source ending inside an escape", "\x1b$B\x30\x21\x1b$", "\x88\x9f"},
      {"a source ending inside a JIS pair", "\x1b$B\x30\x21\x30", "\x88\x9f\x30"},
      {"a source ending on an EUC lead", "\xf0\xa1\xf0", "\xe8\x9f\xf0"},
  };
  for (const Row& r : rows) EXPECT_EQ(Convert(r.in), r.out) << r.what;
}

TEST(JapaneseCoding, TheDestinationEndsWithinItsSizeAndNeverSplitsAPair) {
  // Two pairs and the NUL need five bytes. With four, the second pair is dropped whole and one
  // byte stays unused.
  EXPECT_EQ(Convert("\xf0\xa1\xf0\xa1", 4), "\xe8\x9f");
  EXPECT_EQ(Convert("\xf0\xa1\xf0\xa1", 3), "\xe8\x9f");
  EXPECT_EQ(Convert("\xf0\xa1", 2), "");
  EXPECT_EQ(Convert("abcdef", 4), "abc");
  EXPECT_EQ(Convert("\x1b$B\x30\x21\x30\x21", 4), "\x88\x9f");
  // With room for one byte only the NUL fits, and the starting 'q' shows that it is really
  // written.
  char one = 'q';
  EXPECT_EQ(ConvertJapaneseText(reinterpret_cast<const uint8_t*>("abc"), 3, &one, 1), 0u);
  EXPECT_EQ(one, '\0');
}

}  // namespace
