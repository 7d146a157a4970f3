// The text module's object procedure on the display list, with the real text drawing behind it: what a text
// member answers, its hit test and drawing by draw mode, new bounds (a layout that overflows the line table
// keeps the old ones) and the dirty list a relayout feeds.
#include "text/textobject.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "display/dirtyrect.h"
#include "display/dispicon.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/textobj.h"
#include "tests/support/display_piece.h"
#include "text/edit.h"
#include "text/editlayout.h"

namespace q7test {
namespace {

constexpr plat::RECT kView{10, 10, 290, 60};
constexpr plat::COLORREF kFieldColour = 0x80FFFF;

std::array<int32_t, 4> Sides(const plat::RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

class TextObjectOnList : public ::testing::Test {
 protected:
  // A display whose one text member (style 1 of the piece, Arial 12) lies in kView.
  void Show(const std::string& chars, uint16_t drawMode = 4) {
    piece_.reset();
    piece_ = std::make_unique<DisplayPiece>();
    PigBuilder b({0, 0, 300, 80});
    StoredTextSpec spec = PlainStoredText(chars, 1);
    spec.view = {static_cast<int16_t>(kView.left), static_cast<int16_t>(kView.top),
                 static_cast<int16_t>(kView.right), static_cast<int16_t>(kView.bottom)};
    spec.dest = spec.view;
    spec.drawMode = drawMode;
    spec.background = kFieldColour;
    b.Text(kView, spec);
    icon_ = piece_->DisplayIcon("Text", &b);
    ASSERT_EQ(piece_->Open(), 0);
    ASSERT_NE(ShowDisplayIcon(piece_->Id(icon_), 0), 0);
  }
  // Runs f on the text member (the first member of the icon's object) with the list locked.
  template <typename F>
  auto OnText(F f) {
    DisplayObject* o = FindIconObject(piece_->Id(icon_), 0);
    EXPECT_NE(o, nullptr);
    RecordList* members = GroupMembers(o);
    RecordListLock(members);
    auto answer = f(AsObject(RecordListFirst(members)));
    RecordListUnlock(members);
    UnlockDisplayList();
    return answer;
  }
  int32_t ToText(uint16_t message, ObjectParams* p) {
    return OnText([&](DisplayObject* o) { return SendObjectMessage(o, message, p); });
  }
  plat::RECT Bounds() {
    return OnText([](DisplayObject* o) { return ObjectBounds(o); });
  }
  int32_t LineCount() {
    return OnText([](DisplayObject* o) { return static_cast<int32_t>(TextObjectEdit(o)->lineCount); });
  }
  // The bounds of the member's own (0) or layer (1) list, emptied.
  plat::RECT TakeList(int list) {
    return OnText([&](DisplayObject* o) {
      plat::RECT r{0, 0, 0, 0};
      RectListBounds(list == 0 ? ObjectOwnList(o) : ObjectLayerList(o), &r);
      if (list == 0) {
        SetObjectOwnList(o, 0);
      } else {
        SetObjectLayerList(o, 0);
      }
      return r;
    });
  }
  // Changes the member's text and lets it lay itself out again (message 20 with nothing embedded).
  void Retype(const std::string& chars) {
    OnText([&](DisplayObject* o) {
      EditRecord* e = TextObjectEdit(o);
      Text().EditReplaceRange(e, chars.c_str(), 0, Text().EditTextLength(e));
      return 0;
    });
    TakeList(0);
    TakeList(1);
    ObjectParams p;
    ToText(kTextMsgRefreshValues, &p);
  }
  bool DarkPixelIn(const plat::RECT& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if ((piece_->Pixel(x, y) & 0xFF) < 0x80) return true;
    return false;
  }

  std::unique_ptr<DisplayPiece> piece_;
  uint16_t icon_ = 0;
};

TEST_F(TextObjectOnList, AnswersTheKindAndKeepsItsPaintClassForTheTwoLowerLayers) {
  Show("Answer");
  ObjectParams p;
  EXPECT_EQ(ToText(kTextMsgKind, &p), kTextKindAnswer);
  for (uint16_t layer : {2, 4}) {
    ObjectParams q;
    q.arg = layer;
    EXPECT_EQ(ToText(kMsgSetClass, &q), 1) << layer;
  }
  ObjectParams r;
  ToText(kMsgGetBounds, &r);
  const plat::RECT b = Bounds();
  EXPECT_EQ(Sides(r.rect), Sides(b)) << "the frame of a plain field is its bounds";
  EXPECT_EQ(Sides(b), (std::array<int32_t, 4>{kView.left, kView.top, kView.right, b.bottom}));
  EXPECT_LT(b.bottom, kView.bottom) << "the height follows the one line";
  EXPECT_GT(b.bottom, kView.top + 8);
}

TEST_F(TextObjectOnList, HitsAnywhereInAFilledFieldButOnlyOnCharactersOtherwise) {
  struct Case {
    uint16_t drawMode;
    bool blankHits;
  };
  const Case cases[] = {{4, true}, {0, true}, {1, false}, {3, false}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawMode);
    Show("Hello", c.drawMode);
    const uint32_t id = OnText([](DisplayObject* o) { return ObjectId(o); });
    auto hit = [&](int x, int y) {
      ObjectParams p;
      p.x = x;
      p.y = y;
      const int32_t answer = ToText(kMsgHitTest, &p);
      if (answer) {
        EXPECT_EQ(p.id, id);
      }
      return answer;
    };
    EXPECT_EQ(hit(kView.left + 3, kView.top + 8), -1) << "on the H";
    EXPECT_EQ(hit(kView.right - 5, kView.top + 8) == -1, c.blankHits) << "after the text's end";
    EXPECT_EQ(hit(kView.right + 5, kView.top + 8), 0) << "outside the frame";
  }
}

TEST_F(TextObjectOnList, DrawsItsTextOverTheFieldColourOnlyInTheFillingModes) {
  struct Case {
    uint16_t drawMode;
    bool filled;
  };
  for (const Case& c : {Case{4, true}, Case{1, false}}) {
    SCOPED_TRACE(c.drawMode);
    Show("Hello", c.drawMode);
    const plat::RECT b = Bounds();
    EXPECT_TRUE(DarkPixelIn({b.left, b.top, b.left + 30, b.bottom})) << "the glyphs of \"He\"";
    const plat::COLORREF blank = piece_->Pixel(b.right - 3, b.top + 2);
    EXPECT_EQ(blank == kFieldColour, c.filled) << std::hex << blank;
  }
}

TEST_F(TextObjectOnList, NewBoundsLayTheTextOutAgainUnlessItsLinesOverflowTheTable) {
  std::string words;
  for (int i = 0; i < 6000; ++i) words += "ab ";
  Show(words);
  ObjectParams p;
  p.rect = {20, 30, 120, 40};
  ToText(kMsgSetBounds, &p);
  const plat::RECT narrow = Bounds();
  const int32_t lines = LineCount();
  EXPECT_EQ(Sides(narrow), (std::array<int32_t, 4>{20, 30, 120, narrow.bottom}));
  EXPECT_GT(narrow.bottom, 30 + 1000) << "the height follows the text";
  EXPECT_LT(lines, kMaxLineEntries);

  // One word a line needs more lines than the table holds: the layout fails with 8002 and the old bounds
  // and lines stay.
  p.rect = {20, 30, 41, 40};
  ToText(kMsgSetBounds, &p);
  EXPECT_EQ(Sides(Bounds()), Sides(narrow));
  EXPECT_EQ(LineCount(), lines);
}

TEST_F(TextObjectOnList, ARelayoutQueuesItsChangeOnTheListItsDrawModeAndGrowthCallFor) {
  struct Case {
    uint16_t drawMode;
    const char* from;
    const char* to;
    int list;  // 0 own, 1 layer
  };
  const Case cases[] = {
      {4, "one", "one\rtwo\rthree", 0},  // a filling field paints its own background
      {4, "one\rtwo\rthree", "one", 1},  // unless it shrank: what it uncovered lies below
      {1, "one", "one\rtwo\rthree", 1},  // a transparent field needs what lies under it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " mode " + std::to_string(c.drawMode));
    Show(c.from, c.drawMode);
    const plat::RECT before = Bounds();
    Retype(c.to);
    const plat::RECT after = Bounds();
    const plat::RECT own = TakeList(0), layer = TakeList(1);
    const plat::RECT& queued = c.list == 0 ? own : layer;
    const plat::RECT& other = c.list == 0 ? layer : own;
    EXPECT_LT(queued.top, queued.bottom) << "queued";
    EXPECT_EQ(other.top, other.bottom) << "nothing on the other list";
    EXPECT_GE(queued.bottom, std::max(before.bottom, after.bottom)) << "down to the lower of the two bottoms";
    EXPECT_NE(after.bottom, before.bottom) << "the height followed the text";
  }
}

}  // namespace
}  // namespace q7test
