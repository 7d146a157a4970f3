// OLE objects kept as stored: the block's load, save and byte-order conversion, the checks that keep a bad
// block from being used, the stored-only object, the trigger, verb texts and the answers while no object
// server runs, and the saved picture drawn.
#include "modules/oleobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "tests/support/dibbuild.h"
#include "tests/support/ole_block.h"

namespace {

using q7test::OleBlock;
using q7test::OleBlockSpec;

// A 2 x 2 picture of 24 bits per pixel: bottom row blue, top row red.
std::vector<uint8_t> Picture() {
  // Rows are stored bottom first and each pixel as blue, green, red. Two pixels take 6 bytes,
  // padded to 8 because a row's length is a multiple of 4.
  std::vector<uint8_t> p = q7test::DibHeader(2, 2, 24, 0, {});
  const uint8_t rows[2][8] = {{0xFF, 0, 0, 0xFF, 0, 0, 0, 0}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0}};
  for (const auto& r : rows) p.insert(p.end(), r, r + 8);
  return p;
}

// The storage is 9 bytes long, so a picture behind it starts at 42 + 9 = 51, an odd offset: the
// code has to read the picture's header without relying on alignment. The trigger and its verb
// differ, so swapped fields would show.
OleBlockSpec Spec(bool withPicture) {
  OleBlockSpec s;
  s.trigger = 2;
  s.triggerVerb = 3;
  s.keptWord = 0xFFFF;
  s.iconic = 1;
  s.storage = {0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3, 4, 5};
  if (withPicture) s.picture = Picture();
  return s;
}

TEST(OleObjectBlock, LoadsAndSavesTheSameBytes) {
  // Both forms must come back byte for byte, since the save builds the block again from the loaded
  // record.
  for (bool withPicture : {true, false}) {
    const std::vector<uint8_t> block = OleBlock(Spec(withPicture));
    OleObjectRecord r;
    ASSERT_EQ(OleObjectLoad(block.data(), block.size(), &r), 1) << withPicture;
    ASSERT_NE(r.object, nullptr);
    EXPECT_EQ(r.bounds.left, 10);
    EXPECT_EQ(r.bounds.bottom, 70);
    EXPECT_EQ(r.trigger, 2);
    EXPECT_EQ(r.triggerVerb, 3);
    EXPECT_EQ(r.keptWord, -1) << "the kept word is sign-extended";
    EXPECT_EQ(r.iconic, 1);
    EXPECT_EQ(r.object->iconic(), 1u);
    EXPECT_EQ(r.object->StorageBytes(), Spec(false).storage);
    EXPECT_EQ(r.picture.size(), withPicture ? Picture().size() : 0u);
    const std::vector<uint8_t> saved = OleObjectSaveBlock(r);
    EXPECT_EQ(saved, block) << withPicture;
    // Offset 26 holds the picture's offset. It is 51 in both forms, so it marks the end of the
    // storage even when no picture follows.
    EXPECT_EQ(LoadU32LE(saved.data() + 26), 42u + 9u) << "the picture offset also without a picture";
  }
  EXPECT_TRUE(OleObjectSaveBlock(OleObjectRecord{}).empty()) << "nothing without an object";
}

TEST(OleObjectBlock, ConvertsTheOtherByteOrder) {
  const std::vector<uint8_t> native = OleBlock(Spec(true));
  std::vector<uint8_t> foreign = OleBlock(Spec(true), true);
  // Guards the test itself: if the builder gave the same bytes for both orders, the comparisons
  // below would pass without any conversion.
  ASSERT_NE(foreign, native);
  std::vector<uint8_t> read = foreign;
  // The last argument gives the direction: 1 turns foreign bytes into native ones, 0 the reverse.
  // The block is converted in place, so each direction works on its own copy.
  ASSERT_EQ(SwapOleObjectRecord(read.data(), read.size(), 1), 1);
  EXPECT_EQ(read, native) << "bounds as left, top, right, bottom; picture header usable; storage unchanged";
  std::vector<uint8_t> written = native;
  ASSERT_EQ(SwapOleObjectRecord(written.data(), written.size(), 0), 1);
  EXPECT_EQ(written, foreign);
  // Without a picture only the header is converted.
  std::vector<uint8_t> bare = OleBlock(Spec(false), true);
  ASSERT_EQ(SwapOleObjectRecord(bare.data(), bare.size(), 1), 1);
  EXPECT_EQ(bare, OleBlock(Spec(false)));
}

// Each case takes a good block and spoils one value or its length, so a refusal can be put down to
// that one check.
TEST(OleObjectBlock, ABadBlockLeavesTheRecordWithoutAnObject) {
  struct Case {
    const char* name;
    size_t at;        // where the bad value goes
    uint32_t value;   // a u32, or with small set a u16
    bool small;
    size_t cut;       // bytes taken off the end of the block
  };
  const size_t picture = 42 + 9;
  // The huge values also try sums that wrap at 32 bits: storage at 42 with size 0xFFFFFFF0 would
  // end at 26, which looks as if it fits. A width of 1000 at 24 bits needs 3000 bytes a row, while
  // the picture has 8.
  const Case cases[] = {
      {"total past the block", 0, 0x10000, false, 0},
      {"total below the header", 0, 41, false, 0},
      {"block shorter than its total", 0, 0, false, 1},
      {"storage not at 42", 34, 43, false, 0},
      {"storage past the total", 38, 0xFFFFFFF0u, false, 0},
      {"picture past the total", 30, 0x7FFFFFFF, false, 0},
      {"picture offset past the total", 26, 0xFFFFFFFFu, false, 0},
      {"picture offset inside the header", 26, 4, false, 0},
      {"picture too small for its header", 30, 39, false, 0},
      {"picture header size", picture, 12, false, 0},
      {"picture width", picture + 4, 0, false, 0},
      {"picture height", picture + 8, 0, false, 0},
      {"picture planes", picture + 12, 2, true, 0},
      {"picture depth", picture + 14, 3, true, 0},
      {"picture bits past its end", picture + 4, 1000, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = OleBlock(Spec(true));
    // The header's total stays as it was, so the block now claims one byte more than it is given.
    if (c.cut) {
      block.resize(block.size() - c.cut);
    } else if (c.small) {
      StoreU16LE(block.data() + c.at, static_cast<uint16_t>(c.value));
    } else {
      StoreU32LE(block.data() + c.at, c.value);
    }
    OleObjectRecord r;
    // Filled beforehand so that the checks below prove a failed load clears the record; an empty
    // record would pass even if the load left it alone.
    r.picture = {1, 2, 3};
    r.object = std::make_unique<OleStoredObject>(std::vector<uint8_t>{9});
    EXPECT_EQ(OleObjectLoad(block.data(), block.size(), &r), 0) << c.name;
    EXPECT_EQ(r.object, nullptr) << c.name;
    EXPECT_TRUE(r.picture.empty()) << c.name;
  }
}

TEST(OleObjectBlock, ConversionRefusesOffsetsOutsideTheBlock) {
  // A foreign block whose picture lies past its end: the header is converted, the bytes past it are not
  // touched, and the answer says the block is bad.
  std::vector<uint8_t> foreign = OleBlock(Spec(true), true);
  // The length told to the conversion stays that of the real block, while the buffer grows by 64
  // marker bytes. A write past the told length changes a marker and fails the loop below, without
  // leaving the vector's memory.
  const size_t shown = foreign.size();
  std::vector<uint8_t> bytes = foreign;
  bytes[30] = 0x7F;  // the picture size's high byte in the other order
  bytes.resize(shown + 64, 0xAB);
  EXPECT_EQ(SwapOleObjectRecord(bytes.data(), shown, 1), 0);
  for (size_t i = shown; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  // One byte short of the 42-byte header, so not even the offsets can be read.
  std::vector<uint8_t> tiny(41, 0);
  EXPECT_EQ(SwapOleObjectRecord(tiny.data(), tiny.size(), 1), 0);
}

TEST(OleStoredObject, KeepsBytesAndSettings) {
  OleStoredObject o({1, 2, 3});
  EXPECT_EQ(o.created(), 1u);
  std::vector<uint8_t> copy = o.StorageBytes();
  copy[0] = 7;
  EXPECT_EQ(o.StorageBytes(), (std::vector<uint8_t>{1, 2, 3})) << "a copy is handed out";
  // Set to values other than the defaults first, so that the reset has something to undo.
  EXPECT_EQ(o.Iconize(1), 1);
  EXPECT_EQ(o.iconic(), 1u);
  o.trigger = 2;
  // The reset drops the stored bytes as well as the settings, so the bytes must be taken out
  // before the call if they are still needed.
  EXPECT_EQ(o.ResetSettings(), 1);
  EXPECT_EQ(o.trigger, 0);
  EXPECT_EQ(o.triggerVerb, -1);
  EXPECT_EQ(o.keptWord, 1u);
  EXPECT_EQ(o.iconic(), 0u);
  EXPECT_TRUE(o.StorageBytes().empty());
}

TEST(OleObjectRecord, TriggerRunsOnItsKindOfClick) {
  struct Case {
    uint16_t trigger;
    int32_t doubleClick;
    int32_t fires;
  };
  // The trigger fires when it is one more than doubleClick: 1 with 0, 2 with 1. Trigger 0 matches
  // neither click.
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 0}, {2, 1, 1}};
  for (const Case& c : cases) {
    OleObjectRecord r;
    r.object = std::make_unique<OleStoredObject>(std::vector<uint8_t>{});
    r.trigger = c.trigger;
    EXPECT_EQ(OleTriggerFires(r, c.doubleClick), c.fires) << c.trigger << "/" << c.doubleClick;
    r.object.reset();
    // The object is needed too: the same record with the same trigger stops firing once it is
    // gone.
    EXPECT_EQ(OleTriggerFires(r, c.doubleClick), 0);
  }
}

TEST(OleObjectRecord, AnswersAsNoServerRuns) {
  OleObjectRecord none;
  OleObjectRecord with;
  with.object = std::make_unique<OleStoredObject>(std::vector<uint8_t>{1});
  EXPECT_EQ(IsOleRunning(), 0);
  EXPECT_EQ(OleObjectVerbCount(&with), 0);
  EXPECT_EQ(OleObjectDoVerbByName(&none, "Edit"), 0);
  EXPECT_EQ(OleObjectDoVerbByName(&with, "Edit"), 1);
  EXPECT_EQ(OleObjectIconize(&none, 1), 0);
  EXPECT_EQ(OleObjectIconize(&with, 1), 1);
  EXPECT_EQ(OleObjectSetTrigger(&none, 1), 0);
  EXPECT_EQ(OleObjectSetTrigger(&with, 1), 1);
  // The new trigger is kept in the record, yet the getter on the next line answers 0, so code that
  // needs the value reads the field.
  EXPECT_EQ(with.trigger, 1);
  EXPECT_EQ(OleObjectGetTrigger(&with), 0);
  EXPECT_EQ(OleObjectFree(&none), 0);
  EXPECT_EQ(OleObjectFree(&with), 1);
  EXPECT_EQ(with.object, nullptr);
}

TEST(StripVerbText, RemovesAccessMarksAndBracketedParts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A mark is dropped and the character after it kept as it is: "&&&x" loses its first and third
  // mark and gives "&x", and the bracket in "&(x)y" stays. An unclosed bracket stays too, and in
  // "x(a)(b)y" only the first part goes. The space before a removed part remains.
  const Case cases[] = {
      {"&Edit", "Edit"},
      {"&Open (read only)", "Open "},
      {"a&&b", "a&b"},
      {"&&&x", "&x"},
      {"(open", "(open"},
      {"x(a)(b)y", "x(b)y"},
      {"&(x)y", "(x)y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The text is edited in place, so the constant case text is copied to a writable buffer first.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.in);
    StripVerbText(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(OleObjectRecord, DrawsTheSavedPictureAtItsBounds) {
  OleBlockSpec s = Spec(true);
  s.bounds[0] = 0;
  s.bounds[1] = 0;
  s.bounds[2] = 4;
  s.bounds[3] = 4;
  const std::vector<uint8_t> block = OleBlock(s);
  OleObjectRecord r;
  ASSERT_EQ(OleObjectLoad(block.data(), block.size(), &r), 1);
  // The source is the bounds' size from the picture's corner: the picture has the size the object had when it was saved; bounds grown since show it uncut and
  // unstretched, the rest of the area untouched.
  r.bounds = {2, 2, 6, 6};
  const plat::HDC screen = plat::GetDC(0);
  const plat::HDC dc = plat::CreateCompatibleDC(screen);
  const plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, 8, 8);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  plat::PatBlt(dc, 0, 0, 8, 8, plat::WHITENESS);
  OleObjectDraw(r, dc);
  EXPECT_EQ(plat::GetPixel(dc, 0, 0), plat::RGB(255, 255, 255)) << "outside the bounds";
  // Bounds (2, 2) map to the picture's corner, so (2, 2) is picture pixel (0, 0) and (3, 3) is (1,
  // 1). Red on top shows that the bottom-first rows were turned the right way up. (5, 5) would be
  // (3, 3), beyond a 2 x 2 picture.
  EXPECT_EQ(plat::GetPixel(dc, 2, 2), plat::RGB(255, 0, 0)) << "the top row";
  EXPECT_EQ(plat::GetPixel(dc, 3, 3), plat::RGB(0, 0, 255)) << "the bottom row";
  EXPECT_EQ(plat::GetPixel(dc, 5, 5), plat::RGB(255, 255, 255)) << "past the picture";
  r.object.reset();
  // Whitened again, as the blue from the first drawing would otherwise still be at (3, 3).
  plat::PatBlt(dc, 0, 0, 8, 8, plat::WHITENESS);
  OleObjectDraw(r, dc);
  EXPECT_EQ(plat::GetPixel(dc, 3, 3), plat::RGB(255, 255, 255)) << "nothing without an object";
  plat::SelectObject(dc, old);
  plat::DeleteObject(bm);
  plat::DeleteDC(dc);
  plat::ReleaseDC(0, screen);
}

}  // namespace
