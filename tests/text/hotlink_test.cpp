/*
 * Checks how link information is derived from runs in a text and from navigate icons, and how a
 * destination is put into words. The fixture builds a piece with a framework, icons inside and
 * outside it, and navigate icons of several kinds, then opens it in the rig. Tests pass full icon
 * ids to the link functions and compare the LinkInfo they fill. The text services and the style
 * table are set up before the piece is opened, because its style record gives the runs their
 * meaning.
 */
#include "text/hotlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "text/fontmap.h"
#include "text/storedtext.h"
#include "text/styles.h"
#include "tests/support/engine_rig.h"
#include "tests/support/stored_text_builder.h"
#include "tests/support/style_record.h"

void InstallTextServices();

namespace {

using q7test::Bytes;
using q7test::EngineRig;

constexpr uint16_t kLinkedStyle = 2, kHotStyle = 3;

class HotLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTextServices();
    StyleTableInit();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    b.AddAt(3, root, kNodeMap);
    next_ = b.AddAt(7, 3, kNodeNavigate, "Next");
    b.SetAttribute(next_, kAttrLinkKind, 1);
    framework_ = b.Framework(root, "F");
    entry_ = b.EntryPane(framework_, kNodeCalc, "Entry");
    page1_ = b.Page(framework_, kNodeMap, "P1");
    inside_ = b.Display(page1_, "Inside");
    page2_ = b.Page(framework_, kNodeMap, "P2");
    outside_ = b.Display(root, "Outside");
    // Target 0 leaves the target word unset. That suits the kinds that lead to no fixed page, and
    // it is also how Nowhere comes to have no destination.
    auto navigate = [&](const char* title, uint32_t kind, uint16_t target) {
      const uint16_t n = b.Add(root, kNodeNavigate, title);
      b.SetAttribute(n, kAttrLinkKind, kind);
      if (target) b.SetSpecificU16(n, 0, target);
      return n;
    };
    toPage2_ = navigate("To P2", 0, page2_);
    search_ = navigate("Search", 8, 0);
    calculated_ = navigate("Calculated", 9, 0);
    toSelf_ = navigate("Self", 0, 0);
    // The icon's number is known only once it has been added, so a link to itself takes this
    // second step.
    b.SetSpecificU16(toSelf_, 0, toSelf_);
    nowhere_ = navigate("Nowhere", 0, 0);
    q7test::StyleRecordSpec styles;
    styles.defaultStyle = 1;
    styles.names.push_back({"Helvetica", "Arial", 0});
    styles.fonts.push_back({1, q7test::StoredFontAtPoints(12)});
    q7test::StoredStyle plain;
    plain.attributes = 0x7F | (1u << 8) | (1u << 9) | (1u << 14);
    plain.fontNumber = plain.fontId = 1;
    q7test::StoredStyle linked = plain;
    linked.number = kLinkedStyle;
    // This style has both bits and an icon to follow. The hot style below has the hot text bit
    // alone, so a run in it must yield no link.
    linked.attributes |= kStyleAttrLink | kStyleAttrHotText;
    linked.linkedIcon = next_;
    q7test::StoredStyle hot = plain;
    hot.number = kHotStyle;
    hot.attributes |= kStyleAttrHotText;
    styles.styles = {plain, linked, hot};
    b.SetStyleRecord(q7test::BuildStyleRecord(styles));
    ASSERT_EQ(rig_.Open(), 0);
  }
  void TearDown() override {
    StyleTableFree();
  }
  // A full id has the file number in its upper 16 bits and the icon's index in the lower 16.
  uint32_t Id(uint16_t index) const { return static_cast<uint32_t>(EngineRig::kFile) << 16 | index; }

  // An edit record of "Hot text here" in style 1 with the runs given.
  EditHandle Text(const std::vector<q7test::StoredTextSpec::Run>& runs) {
    // The caller owns the returned handle and passes it to EditFree. A run is start, end, value
    // and kind; in the table kind 1 is a style, 2 an icon link, 3 packed link bytes and 5 a code.
    q7test::StoredTextSpec spec = q7test::PlainStoredText("Hot text here", 1);
    spec.runs = runs;
    const Bytes bytes = q7test::BuildStoredText(spec);
    return EditUnpackLocked(bytes.data(), static_cast<int32_t>(bytes.size()), EngineRig::kFile, 0);
  }

  EngineRig rig_;
  uint16_t next_ = 0, framework_ = 0, entry_ = 0, page1_ = 0, inside_ = 0, page2_ = 0, outside_ = 0;
  uint16_t toPage2_ = 0, search_ = 0, calculated_ = 0, toSelf_ = 0, nowhere_ = 0;
};

TEST_F(HotLinks, RunsOfEachKind) {
  // The value is 0xC08D: link kind 8 sits in the upper half of the low byte 0x8D, and the other
  // five bits set are flags. The end of the test expects five flag fields in return.
  const uint32_t bytes3 = (8u << 4 | 0x08 | 0x04 | 0x01) | (0x80u | 0x40u) << 8;
  // Ranges are half open: asked for 3 to 9, runs 0 to 3 and 9 to 12 merely touch it and give
  // nothing. A sourceAgain of 0 in a row stands for the icon that was asked about.
  const struct {
    const char* what;
    std::vector<q7test::StoredTextSpec::Run> runs;
    int32_t from, to;
    int32_t found;
    uint32_t target;
    uint16_t kind, code;
    uint32_t sourceAgain;
  } cases[] = {
      {"hot style without a link", {{0, 8, kHotStyle, 1}}, 4, 5, 0, 0, 0, 0, 0},
      {"style naming a link icon", {{0, 8, kLinkedStyle, 1}}, 4, 5, 1, 0, 1, 0, Id(next_)},
      {"icon link of value 0", {{0, 8, 0, 2}}, 4, 5, 0, 0, 0, 0, 0},
      {"icon link to a page", {{0, 8, page2_, 2}}, 4, 5, 1, Id(page2_), 0, 0, 0},
      {"icon link to no icon", {{0, 8, 999, 2}}, 4, 5, 0, 0, 0, 0, 0},
      {"link bytes with a code run", {{0, 8, bytes3, 3}, {0, 3, 1046, 5}}, 1, 2, 1, 0, 8, 1046, 0},
      {"runs beside the range", {{0, 3, page2_, 2}, {9, 12, kLinkedStyle, 1}}, 3, 9, 0, 0, 0, 0, 0},
      {"an icon link wins over the style's", {{0, 8, kLinkedStyle, 1}, {2, 6, page2_, 2}}, 4, 5, 1, Id(page2_), 0, 0,
       0},
  };
  for (const auto& c : cases) {
    const EditHandle edit = Text(c.runs);
    ASSERT_NE(edit, 0u) << c.what;
    LinkInfo link;
    // No row expects 99, so a link that is found has to write its kind.
    link.kind = 99;
    EXPECT_EQ(LinkInfoAtText(Id(outside_), EditRecordOf(edit), c.from, c.to, &link), c.found) << c.what;
    // The source is filled in even when no link is found.
    EXPECT_EQ(link.source, Id(outside_)) << c.what;
    if (c.found) {
      EXPECT_EQ(link.target, c.target) << c.what;
      EXPECT_EQ(link.kind, c.kind) << c.what;
      EXPECT_EQ(link.code, c.code) << c.what;
      EXPECT_EQ(link.sourceAgain, c.sourceAgain ? c.sourceAgain : Id(outside_)) << c.what;
    }
    EditFree(edit);
  }
  const EditHandle edit = Text({{0, 8, bytes3, 3}});
  LinkInfo link;
  ASSERT_EQ(LinkInfoAtText(Id(outside_), EditRecordOf(edit), 0, 1, &link), 1);
  EXPECT_EQ(link.call, 1u);
  EXPECT_EQ(link.frameworkOnly, 1);
  EXPECT_EQ(link.searchOptions, 1);
  EXPECT_EQ(link.searchAtOnce, 1u);
  EXPECT_EQ(link.wordsInContext, 1u);
  EditFree(edit);
}

TEST_F(HotLinks, IconLinksByKind) {
  LinkInfo link;
  ASSERT_EQ(ReadLinkInfo(Id(search_), &link), 1);
  EXPECT_EQ(link.kind, 8);
  // The piece stores no code for this icon; 1046 follows from kind 8, as 1045 does from kind 9.
  EXPECT_EQ(link.code, 1046);
  ASSERT_EQ(ReadLinkInfo(Id(calculated_), &link), 1);
  EXPECT_EQ(link.code, 1045);
  ASSERT_EQ(ReadLinkInfo(Id(toPage2_), &link), 1);
  EXPECT_EQ(link.target, Id(page2_));
  EXPECT_EQ(link.source, Id(toPage2_));
  EXPECT_EQ(link.sourceAgain, Id(toPage2_));
  // The failed read must still replace the source left by the icon before it, since the byte round
  // trip below expects this icon's id.
  EXPECT_EQ(ReadLinkInfo(Id(nowhere_), &link), 0);
  uint8_t bytes[kLinkInfoSize];
  LinkInfoToBytes(link, bytes);
  EXPECT_EQ(LinkInfoFromBytes(bytes).source, Id(nowhere_));
}

TEST_F(HotLinks, FrameworksAndTheirPages) {
  EXPECT_EQ(FrameworkPageOf(Id(outside_)), 0u);
  EXPECT_EQ(FrameworkPageOf(Id(page1_)), Id(page1_));
  // An icon nested in a page answers with that page, and a page answers with itself.
  EXPECT_EQ(FrameworkPageOf(Id(inside_)), Id(page1_));
  EXPECT_EQ(FrameworkPageOf(Id(entry_)), 0u) << "the entry pane is not a page";
  EXPECT_EQ(EnclosingFramework(Id(inside_)), Id(framework_));
  // The search for a framework starts above the icon, so a framework does not enclose itself.
  EXPECT_EQ(EnclosingFramework(Id(framework_)), 0u);
  EXPECT_EQ(EnclosingFramework(Id(outside_)), 0u);
}

TEST_F(HotLinks, DestinationTexts) {
  char text[100];
  // Kinds 8, 9 and 1 have fixed wording. For kind 0 the target decides: another icon's title, the
  // icon itself, or nothing.
  const struct {
    uint16_t icon;
    const char* expected;
  } cases[] = {
      {next_, "Next page"},           {search_, "Find"},     {calculated_, "Calculated page"},
      {toPage2_, "Go to \"P2\""},     {toSelf_, "This icon"}, {nowhere_, "No destination"},
  };
  for (const auto& c : cases) {
    DescribeLinkTarget(Id(c.icon), text, sizeof text);
    EXPECT_STREQ(text, c.expected) << c.icon;
  }
  // The full text needs 10 characters and a terminator. With 9 bytes the title is left out whole,
  // along with the blank before it, rather than cut to a part of it.
  DescribeLinkTarget(Id(toPage2_), text, 9);
  EXPECT_STREQ(text, "Go to") << "no room for the title";
}

}  // namespace
