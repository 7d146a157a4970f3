// GetIconContents on pictures built with PigBuilder, walked by the display's picture walk, with the
// texts unpacked by the text subsystem.
#include "expr/sfcontent.h"

#include <gtest/gtest.h>

#include <string>

#include "base/byteio.h"
#include "base/node.h"
#include "display/pig.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

using q7test::EngineRig;
using q7test::PigBuilder;

// Sets the characters alone; the rest of the spec keeps its defaults.
q7test::StoredTextSpec TextSpec(const char* chars) {
  q7test::StoredTextSpec spec;
  spec.chars = chars;
  return spec;
}

// The attribute text of a shape that has no pen records before it. It is compared character for
// character, so the order of the properties and the spacing count.
const char kDefaults[] =
    "#Attributes:[#drawMode:\"cropped\", #polyMode:\"polyWinding\", #constrained:0, #arrow:\"arrowNone\", #fill:1, "
    "#fillForeColor:0, #fillBackColor:16777215, #fillPatMono:[0, 0, 0, 0, 0, 0, 0, 0], #frame:1, #frameWidth:1, "
    "#frameHeight:1, #frameForeColor:0, #frameBackColor:16777215, #framePatMono:[0, 0, 0, 0, 0, 0, 0, 0]]";

class IconContents : public ::testing::Test {
 protected:
  void SetUp() override {
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "x := 0");
    rig_.Variable("x");
    // A pen record acts on the shapes after it, so the rectangle and the text keep the default
    // attributes and the oval is the first to show the red fill and draw mode 9.
    Picture("Shapes", PigBuilder({10, 10, 300, 200})
                          .Rect({20, 20, 60, 60})
                          .Text({0, 0, 100, 20}, TextSpec("Hello"))
                          .FillFore(0x0000FF)
                          .DrawMode(9)
                          .Oval({1, 2, 3, 4})
                          .Poly({0, 0, 9, 9}, {{1, 2}, {3, 4}})
                          .Line({5, 6}, {7, 8}));
    const uint16_t placed = Picture("Placed", PigBuilder({10, 10, 300, 200}).Rect({20, 20, 60, 60}));
    // Two 16-bit values, low byte first: the point (100, 50).
    b.SetProp(placed, 5, q7test::Bytes{100, 0, 50, 0});
    Picture("Empty", PigBuilder({0, 0, 10, 10}).FillOn().FrameOff());
    // The bad record stands between two good rectangles, so the test can tell a walk that skips it
    // from one that stops there.
    PigBuilder broken({0, 0, 50, 50});
    // A polygon record of 16 bytes whose point count says 100.
    broken.Rect({1, 1, 2, 2}).Raw(141, {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}).Rect({3, 3, 4, 4});
    Picture("Damaged", broken);
    b.BrokenLink(b.Display(root, "Linked"), 1);
    const uint16_t film = b.Movie(root, "Film");
    // Width and height are 16-bit values at bytes 16 and 18 of this header; 64 and 48 fit in their
    // low bytes.
    q7test::Bytes header(20, 0);
    header[16] = 64;
    header[18] = 48;
    b.SetProp(film, 28, header);
    const uint16_t hosted = b.Movie(root, "Hosted");
    // The other kind of movie has its size in a different property, at bytes 8 and 10: 32 by 24.
    q7test::Bytes info(12, 0);
    info[8] = 32;
    info[10] = 24;
    b.SetProp(hosted, 33, info);
    // With neither property there is no size to read, and the rectangle comes out as all zeros.
    b.Movie(root, "Bare");
    // The icons are all built by now; the services and the file's styles are set up on the opened
    // piece, and TearDown frees the styles again.
    ASSERT_EQ(rig_.Open(), 0);
    InstallPictureWalkServices();
    InstallEditServices();
    ASSERT_EQ(LoadFileStyles(EngineRig::kFile), 0);
  }
  void TearDown() override { FreeFileStyles(EngineRig::kFile); }

  // Stores the picture's bytes as a record of kind 52 and puts the number AddRecord returns into
  // the icon's 16-bit field at offset 4, which ties the icon to its picture.
  uint16_t Picture(const char* title, const PigBuilder& picture) {
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t icon = b.Display(1, title);
    const auto bytes = picture.Bytes();
    b.SetSpecificU16(icon, 4, b.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
    return icon;
  }
  // Evaluates the call from the Scratch Calc icon, passing the icon's number as text, and returns
  // the resulting list as text.
  std::string Contents(const char* title) {
    return q7test::EvalCalcExpression(rig_.Icon("Scratch"), "GetIconContents(" + std::to_string(rig_.Icon(title)) + ")");
  }

  EngineRig rig_;
};

TEST_F(IconContents, ShapesAndTextsInPictureOrderWithTheirAttributes) {
  const std::string all = Contents("Shapes");
  // Only the start of the list is compared whole; the shapes after the pen records are looked up
  // one by one below.
  const std::string first = std::string("[[#type:#rect, #rect:rect(20, 20, 60, 60), ") + kDefaults + "], " +
                            "[#type:#text, #rect:rect(0, 0, 100, 20), #antialias:0, #text:\"Hello\", " + kDefaults +
                            "], ";
  EXPECT_EQ(all.substr(0, first.size()), first);
  EXPECT_NE(all.find("[#type:#oval, #rect:rect(1, 2, 3, 4), #Attributes:[#drawMode:\"invertTransparent\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("[#type:#poly, #rect:rect(0, 0, 9, 9), #points:[[#point:point(1, 2)], [#point:point(3, 4)]]"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("[#type:#line, #points:[[#point:point(5, 6)], [#point:point(7, 8)]]"), std::string::npos) << all;
}

TEST_F(IconContents, ARedFillGives255) {
  // Colour records carry red, green, blue at bytes 2 to 4: the oval after a red fill record.
  const std::string all = Contents("Shapes");
  const size_t oval = all.find("#type:#oval");
  ASSERT_NE(oval, std::string::npos);
  // Both searches start at the oval. Equal positions mean that the first fill colour after it is
  // 255, so a 255 in a later shape would not be enough.
  EXPECT_EQ(all.find("#fillForeColor:255,", oval), all.find("#fillForeColor:", oval)) << all.substr(oval);
}

TEST_F(IconContents, PlacementMovesRectsByTheIconsPointLessTheOrigin) {
  // Left is 20 + 100 - 10 = 110 and top is 20 + 50 - 10 = 60, where (10, 10) is the corner of the
  // picture's own frame. Right and bottom move by the same 90 and 40, so the size stays 40 by 40.
  EXPECT_NE(Contents("Placed").find("#rect:rect(110, 60, 150, 100)"), std::string::npos) << Contents("Placed");
}

TEST_F(IconContents, OtherIconsAndDamagedRecords) {
  // This picture holds pen records but no shape, and pen records alone add nothing to the list.
  EXPECT_EQ(Contents("Empty"), "[]");
  EXPECT_EQ(Contents("Scratch"), "[]") << "a Calc icon";
  EXPECT_EQ(Contents("Linked"), "[[#type:#brokenlinkedIcon]]");
  EXPECT_EQ(q7test::EvalCalcExpression(rig_.Icon("Scratch"), "GetIconContents(99999)"), "");
  const std::string damaged = Contents("Damaged");
  // Searching backwards from position 0 can match only at the start, so this tests what the text
  // begins with.
  EXPECT_EQ(damaged.rfind("[[#type:#rect, #rect:rect(1, 1, 2, 2), ", 0), 0u) << damaged;
  EXPECT_EQ(damaged.find("#type:#poly"), std::string::npos) << "a point count the record cannot hold: " << damaged;
  EXPECT_NE(damaged.find("rect(3, 3, 4, 4)"), std::string::npos) << "the walk goes on after it";
}

TEST_F(IconContents, MoviesTakeTheirSizeFromTheirHeaders) {
  EXPECT_EQ(Contents("Film").rfind("[[#type:#movie, #rect:rect(0, 0, 64, 48), #filename:\"\", #storage:#internal", 0),
            0u)
      << Contents("Film");
  EXPECT_NE(Contents("Hosted").find("#rect:rect(0, 0, 32, 24)"), std::string::npos) << Contents("Hosted");
  EXPECT_NE(Contents("Bare").find("#rect:rect(0, 0, 0, 0)"), std::string::npos) << Contents("Bare");
}

}  // namespace
