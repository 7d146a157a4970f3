// Button drawing: every look in its states as pixel maps in distinct role colours, the colour roles
// themselves, strips and custom picture cells, and the labels (etched, inverted, greyed, moved).
#include "display/buttondraw.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/node.h"
#include "display/pigplain.h"
#include "display/pigutl.h"
#include "engine/services.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "shell/services.h"
#include "tests/support/button_styles.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"
#include "text/styles.h"

namespace q7test {
namespace {

// Open sets this to 1 on node 1. Where it is left out, as with Open(false), GetButtonColours gives
// fixed roles and ignores the system colours.
constexpr uint32_t kSystemColoursAttr = 0x020A0520;
constexpr uint16_t kPictureRecordType = 52;

// Distinct colours for the seven roles, and the fixed colours of the Macintosh looks. The canvas is
// magenta ('.'), so that white and untouched pixels differ.
constexpr plat::COLORREF kWindow = 0xE0E0FF, kFrame = 0x400000, kFace = 0xC0C0C0, kHighlight = 0xF0FFF0,
                         kShadow = 0x808080, kButtonText = 0x000080, kWindowText = 0x004000;
// COLORREF keeps red in its low byte, so 0x0000FF is red ('r') and 0xFF0000 is blue ('b'). Case
// matters: 'W' is the window role and 'w' pure white, 'B' is the button text role and 'b' blue.
// The shadow role (0x808080) and the fixed grey 'g' (0x7F7F7F) are one step apart per channel, so
// a map still tells them apart. A new entry must keep the colours distinct.
const plat::test::Legend kLegend = {
    {'.', 0xFF00FF}, {'W', kWindow},     {'F', kFrame}, {'A', kFace},     {'H', kHighlight}, {'S', kShadow},
    {'B', kButtonText}, {'T', kWindowText}, {'w', 0xFFFFFF}, {'#', 0x000000}, {'g', 0x7F7F7F}, {'r', 0x0000FF},
    {'G', 0x00FF00}, {'b', 0xFF0000},
};
// The order is shared with the colour arrays in SetUp and with saved_: entry i of each belongs to
// role i. Reordering one alone would set or restore the wrong colours.
constexpr int kRoles[7] = {plat::COLOR_WINDOW,    plat::COLOR_WINDOWFRAME, plat::COLOR_BTNFACE, plat::COLOR_BTNHIGHLIGHT,
                           plat::COLOR_BTNSHADOW, plat::COLOR_BTNTEXT,     plat::COLOR_WINDOWTEXT};

// Puts newlines between rows but none after the last, the form Art returns, so {"ab", "cd"}
// becomes "ab\ncd" and the two strings compare directly.
std::string Join(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += rows[i] + (i + 1 < rows.size() ? "\n" : "");
  return out;
}

// Replaces characters of a map (the drawing's letters for a state).
std::vector<std::string> Replace(std::vector<std::string> rows, const std::string& from, const std::string& to) {
  for (std::string& row : rows)
    for (char& c : row) {
      // Letters pair up by position, so `to` must be at least as long as `from`. A character is
      // looked up once and its replacement is not looked up again: "TW" to "BA" turns T into B and
      // W into A.
      const size_t at = from.find(c);
      if (at != std::string::npos) c = to[at];
    }
  return rows;
}

// One drawing and the pixels it must leave. The canvas takes its size from art, not from face, so
// art needs at least one row and rows of equal length. A canvas larger than the face also shows
// what is drawn outside it.
struct LookCase {
  const char* name;
  int style;  // the system style drawing the look
  int32_t state;
  plat::RECT face;
  uint8_t flags;
  // In the push button cases 0 gives the rounded 3.1 look and 12 the square one.
  int32_t fontSize;
  std::vector<std::string> art;  // the canvas, as wide and tall as its rows
};

// Fixture for drawing onto a small bitmap and reading it back as letters. SetUp installs the role
// colours, the test calls Open to get a running piece and loaded styles, Canvas makes a fresh
// bitmap, a draw call paints through dc_, and Art turns the pixels into a map. Anything a test
// adds to the piece has to be put in extra_ before Open.
class ButtonDrawing : public ::testing::Test {
 protected:
  // A running piece (styles 1 black, 2 white, 3 red labels in Arial 12) whose root icon asks for the
  // system colours unless told, and the system colours set to the roles above.
  void Open(bool systemColours = true) {
    SetLabelTextStyles(rig_.Builder(), 1, {0x000000, 0xFFFFFF, 0x0000FF});
    rig_.Builder().Root(kNodeMap);
    if (systemColours) rig_.Builder().SetAttribute(1, kSystemColoursAttr, 1);
    // The hook runs while the piece is still being built; records added after rig_.Open below
    // would come too late.
    extra_(rig_.Builder());
    // This has to return 1 on a repeated call as well, because the last test already initialises
    // the styles before it calls Open.
    ASSERT_EQ(InitSystemButtonStyles(), 1);
    // A failed ASSERT returns from Open alone, not from the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there.
    ASSERT_EQ(rig_.Open(), 0);
    LoadFileStyles(EngineRig::kFile);
    LoadSystemButtonStyles(EngineRig::kFile, 1);
  }
  // The old colours are read before the new ones are set; TearDown needs them because system
  // colours outlive a single test.
  void SetUp() override {
    for (int i = 0; i < 7; ++i) saved_[i] = plat::GetSysColor(kRoles[i]);
    const plat::DWORD roles[7] = {kWindow, kFrame, kFace, kHighlight, kShadow, kButtonText, kWindowText};
    plat::SetSysColors(7, kRoles, roles);
  }
  // Runs after failed assertions too, hence the null checks for tests that never made a canvas.
  // The DC goes before the bitmap because GDI does not delete a bitmap that is still selected into
  // a DC. rig_ still exists here, as fixture members are destroyed after TearDown.
  void TearDown() override {
    if (dc_) plat::DeleteDC(dc_);
    if (bm_) plat::DeleteObject(bm_);
    FreeSystemButtonStyles();
    plat::SetSysColors(7, kRoles, saved_);
  }
  // Replaces the previous canvas, so a handle returned earlier is dead after the next call. The
  // fixture owns both the DC and the bitmap; callers must not delete them.
  plat::HDC Canvas(int w, int h) {
    if (dc_) plat::DeleteDC(dc_);
    if (bm_) plat::DeleteObject(bm_);
    std::string art;
    // Builds a map of '.' alone: w = 4 and h = 2 give "....\n....", which the legend turns into
    // magenta pixels.
    for (int y = 0; y < h; ++y) art += std::string(static_cast<size_t>(w), '.') + (y + 1 < h ? "\n" : "");
    bm_ = plat::test::BitmapFromArt(art, 32, kLegend);
    dc_ = plat::CreateCompatibleDC(0);
    plat::SelectObject(dc_, bm_);
    return dc_;
  }
  std::string Art() { return plat::test::Art(bm_, kLegend); }
  // System styles are addressed by their bare index, while styles of a file need
  // MakeButtonStyleId. A failed lookup is reported but does not stop the test, so the drawing
  // checks that follow may fail as well.
  ButtonStyle System(int index) {
    ButtonStyle s;
    EXPECT_EQ(GetButtonStyle(static_cast<ButtonStyleId>(index), &s), 1);
    return s;
  }
  // The graphic of a system style on a fresh canvas; every pen and brush the look made is gone after.
  std::string Graphic(int index, int32_t state, plat::RECT face, int w, int h, uint8_t flags = 0, int32_t fontSize = 0) {
    Canvas(w, h);
    // Counted after Canvas, which itself frees and creates GDI objects. Counting earlier would mix
    // those with what the look leaves behind.
    const int live = plat::test::LiveGdiObjects();
    DrawButtonGraphic(System(index), dc_, face, flags, state, 0, EngineRig::kFile, fontSize);
    EXPECT_EQ(plat::test::LiveGdiObjects(), live) << "style " << index << " state " << state;
    return Art();
  }
  // Draws each case on its own canvas, so one failing look does not disturb the next, and names
  // the case in the message.
  void ExpectLooks(const std::vector<LookCase>& cases) {
    for (const LookCase& c : cases) {
      const int w = static_cast<int>(c.art[0].size()), h = static_cast<int>(c.art.size());
      EXPECT_EQ("\n" + Graphic(c.style, c.state, c.face, w, h, c.flags, c.fontSize), "\n" + Join(c.art)) << c.name;
    }
  }

  EngineRig rig_;
  // Does nothing by default. A test that assigns it must keep whatever it captures by reference
  // alive until Open has run.
  std::function<void(PieceBuilder&)> extra_ = [](PieceBuilder&) {};
  plat::HDC dc_ = 0;
  plat::HBITMAP bm_ = 0;
  plat::DWORD saved_[7] = {};
};


// Windows 3.1 push button, rounded and square, and Windows 95 push button.
TEST_F(ButtonDrawing, PushLooks) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Pressed, the two-pixel bevel gives way to a single shadow line along the top and left, with
  // face colour filling the rest. The checked state shares this map.
  const std::vector<std::string> w31Down = {".FFFFFFFF.", "FSSSSSSSSF", "FSAAAAAAAF", "FSAAAAAAAF",
                                            "FSAAAAAAAF", "FSAAAAAAAF", "FSAAAAAAAF", ".FFFFFFFF."};
  // In the 10 x 8 3.1 button a one-pixel frame and a two-pixel bevel leave 4 x 2 pixels of face.
  // The default frame takes one more pixel on each side, so no face is left at that size. The 95
  // default look is the 8 x 6 up map set one pixel in with frame colour around it. In the square
  // maps the dots inside the frame are pixels the look does not paint, and the frame reaches one
  // pixel past the face on the right and bottom.
  const std::vector<LookCase> cases = {
      {"3.1 up", 0, kButtonUp, {0, 0, 10, 8}, 0, 0,
       {".FFFFFFFF.", "FHHHHHHHSF", "FHHHHHHSSF", "FHHAAAASSF", "FHHAAAASSF", "FHSSSSSSSF", "FSSSSSSSSF",
        ".FFFFFFFF."}},
      {"3.1 down", 0, kButtonDown, {0, 0, 10, 8}, 0, 0, w31Down},
      {"3.1 down and checked draws down", 0, kButtonDownChecked, {0, 0, 10, 8}, 0, 0, w31Down},
      {"3.1 default", 0, kButtonUp, {0, 0, 10, 8}, kDrawDefault, 0,
       {".FFFFFFFF.", "FFFFFFFFFF", "FFHHHHHSFF", "FFHHHHSSFF", "FFHSSSSSFF", "FFSSSSSSFF", "FFFFFFFFFF",
        ".FFFFFFFF."}},
      {"3.1 square (a label font size)", 0, kButtonUp, {0, 0, 8, 6}, 0, 12,
       {"FFFFFFFFF.", "FHHHHHHSF.", "FHAAAA.SF.", "FHAAAA.SF.", "FH.....SF.", "FSSSSSS.F.", "FFFFFFFFF.",
        ".........."}},
      {"3.1 square down", 0, kButtonDown, {0, 0, 8, 6}, 0, 12,
       {"FFFFFFFFF.", "FSSSSSS.F.", "FSAAAAA.F.", "FSAAAAA.F.", "FSAAAAA.F.", "F.......F.", "FFFFFFFFF.",
        ".........."}},
      {"95 up", 6, kButtonUp, {0, 0, 8, 6}, 0, 0,
       {"HHHHHHHF", "HAAAAASF", "HAAAAASF", "HAAAAASF", "HSSSSSSF", "FFFFFFFF"}},
      {"95 down", 6, kButtonDown, {0, 0, 8, 6}, 0, 0,
       {"FFFFFFFH", "FSSSSSAH", "FSAAAAAH", "FSAAAAAH", "FAAAAAAH", "HHHHHHHH"}},
      {"95 default", 6, kButtonUp, {0, 0, 10, 8}, kDrawDefault, 0,
       {"FFFFFFFFFF", "FHHHHHHHFF", "FHAAAAASFF", "FHAAAAASFF", "FHAAAAASFF", "FHSSSSSSFF", "FFFFFFFFFF",
        "FFFFFFFFFF"}},
  };
  ExpectLooks(cases);
}

TEST_F(ButtonDrawing, CheckboxLooks) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // This checked map is the pattern for the other 95 states. The tick is the sole use of 'B', so
  // replacing that letter removes the tick without touching the border.
  const std::vector<std::string> w95Checked = {
      "SSSSSSSSSSSSH", "SFFFFFFFFFFAH", "SFWWWWWWWWWAH", "SFWWWWWWWBWAH", "SFWWWWWWBBWAH",
      "SFWBWWWBBBWAH", "SFWBBWBBBWWAH", "SFWBBBBBWWWAH", "SFWWBBBWWWWAH", "SFWWWBWWWWWAH",
      "SFWWWWWWWWWAH", "SAAAAAAAAAAAH", "HHHHHHHHHHHHH"};
  // The 3.1 cross is in the window text role ('T'), where the 95 tick uses the button text role.
  // The top right and bottom left corners stay unpainted.
  const std::vector<std::string> w31Checked = {
      "SSSSSSSSSSSS.", "SFFFFFFFFFFAH", "SFWWWWWWWWWAH", "SFWTTWWWTTWAH", "SFWTTTWTTTWAH",
      "SFWWTTTTTWWAH", "SFWWWTTTWWWAH", "SFWWTTTTTWWAH", "SFWTTTWTTTWAH", "SFWTTWWWTTWAH",
      "SFWWWWWWWWWAH", "SFAAAAAAAAAAH", ".HHHHHHHHHHHH"};
  // The Macintosh box uses fixed black and white, not the roles, so changed system colours must
  // not show in it.
  const std::vector<std::string> macChecked = {
      "############", "##wwwwwwww##", "#w#wwwwww#w#", "#ww#wwww#ww#", "#www#ww#www#", "#wwww##wwww#",
      "#wwww##wwww#", "#www#ww#www#", "#ww#wwww#ww#", "#w#wwwwww#w#", "##wwwwwwww##", "############"};
  const std::vector<std::string> macPressed = {
      "############", "############", "##wwwwwwww##", "##wwwwwwww##", "##wwwwwwww##", "##wwwwwwww##",
      "##wwwwwwww##", "##wwwwwwww##", "##wwwwwwww##", "##wwwwwwww##", "############", "############"};
  // Twelve equal rows first, then the first and last become solid frame lines.
  std::vector<std::string> macUp(12, "#wwwwwwwwww#");
  macUp.front() = macUp.back() = std::string(12, '#');
  const plat::RECT box13{0, 0, 13, 13}, box12{0, 0, 12, 12};
  // The etched cross is a shadow cross over a highlight copy moved by (1, 1). Row 3 has cross
  // pixels in columns 8 and 9; moved, they fall on row 4, columns 9 and 10. Column 9 is covered by
  // the cross itself, so column 10 alone shows 'H'. In the centred Macintosh case the spare width
  // is 15 - 12 = 3, which halves to 1: one column is left free on the left and two on the right.
  const std::vector<LookCase> cases = {
      {"95 up", 7, kButtonUp, box13, 0, 0, Replace(w95Checked, "B", "W")},
      {"95 checked", 7, kButtonUpChecked, box13, 0, 0, w95Checked},
      {"95 over and checked is checked", 7, kButtonOverChecked, box13, 0, 0, w95Checked},
      {"95 down: face inside", 7, kButtonDown, box13, 0, 0, Replace(w95Checked, "BW", "AA")},
      {"95 disabled and checked", 7, kButtonDisabledChecked, box13, 0, 0, Replace(w95Checked, "W", "A")},
      {"3.1 up", 2, kButtonUp, box13, 0, 0, Replace(w31Checked, "T", "W")},
      {"3.1 checked", 2, kButtonUpChecked, box13, 0, 0, w31Checked},
      {"3.1 down: the face shows", 2, kButtonDown, box13, 0, 0, Replace(w31Checked, "TW", "AA")},
      {"3.1 disabled and checked: an etched cross", 2, kButtonDisabledChecked, box13, 0, 0,
       {"SSSSSSSSSSSS.", "SFFFFFFFFFFAH", "SFAAAAAAAAAAH", "SFASSAAASSAAH", "SFASSSASSSHAH",
        "SFAASSSSSHHAH", "SFAAASSSHHAAH", "SFAASSSSSAAAH", "SFASSSHSSSAAH", "SFASSHHASSHAH",
        "SFAAHHAAAHHAH", "SFAAAAAAAAAAH", ".HHHHHHHHHHHH"}},
      {"Macintosh up", 3, kButtonUp, box12, 0, 0, macUp},
      {"Macintosh checked", 3, kButtonUpChecked, box12, 0, 0, macChecked},
      {"Macintosh down: a double frame", 3, kButtonDown, box12, 0, 0, macPressed},
      {"Macintosh disabled and checked: grey", 3, kButtonDisabledChecked, box12, 0, 0,
       Replace(macChecked, "#", "g")},
      {"Macintosh, centred in a larger face", 3, kButtonUp, {0, 0, 15, 14}, 0, 0,
       {"...............", ".############..", ".#wwwwwwwwww#..", ".#wwwwwwwwww#..", ".#wwwwwwwwww#..",
        ".#wwwwwwwwww#..", ".#wwwwwwwwww#..", ".#wwwwwwwwww#..", ".#wwwwwwwwww#..", ".#wwwwwwwwww#..",
        ".#wwwwwwwwww#..", ".#wwwwwwwwww#..", ".############..", "..............."}},
  };
  ExpectLooks(cases);
}

TEST_F(ButtonDrawing, RadioLooks) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The checked dot is window text ('T') with a rim of shadow pixels. The rim shares its letter
  // with the outer ring, which is why the unchecked map below is made by position and not by
  // letter alone.
  const std::vector<std::string> w31 = {
      "....SSSS.....", "..SFFFFFFS...", ".SFSWWWWWFS..", ".FSWWSSSWWS..", "SFWWTTTTTWWSH", "SFWSTTTTTSWSH",
      "SFWSTTTTTSWSH", "SFWSTTTTTSWSH", ".FWWTTTTTWWSH", ".SFWWSSSWWSH.", "..SSWWWWWS.H.", "....SSSSSHH..",
      "....HHHHH...."};
  // The dot turns to shadow with highlight at its lower right, as in the etched cross. Row 5 has
  // the dot in columns 3 to 9; moved by (1, 1) it reaches column 10 of row 6, which shows 'H'.
  const std::vector<std::string> w31Disabled = {
      "....SSSS.....", "..SFFFFFFS...", ".SFSAAAAAFS..", ".FSAASSSAAS..", "SFAASSSSSAASH", "SFASSSSSSSASH",
      "SFASSSSSSSHSH", "SFASSSSSSSHSH", ".FAASSSSSHHSH", ".SFAASSSHHSH.", "..SSAHHHHS.H.", "....SSSSSHH..",
      "....HHHHH...."};
  // Unchecked, the dot and its rims are the window colour.
  std::vector<std::string> w31Up = w31;
  // Clears the top and bottom rims of the dot, columns 5 to 7 of rows 3 and 9.
  for (int y : {3, 9})
    for (int x : {5, 6, 7}) w31Up[static_cast<size_t>(y)][static_cast<size_t>(x)] = 'W';
  // Clears the left and right rims, columns 3 and 9 of rows 5 to 7.
  for (int y : {5, 6, 7})
    for (int x : {3, 9}) w31Up[static_cast<size_t>(y)][static_cast<size_t>(x)] = 'W';
  w31Up = Replace(w31Up, "T", "W");
  std::vector<std::string> w31Down = w31Up;
  for (std::string& row : w31Down)
    for (char& c : row)
      if (c == 'W' || c == 'T') c = 'A';
  // Two shadow pixels at the upper left of the ring also turn to face colour when the button is
  // down or disabled without a check. The checked maps keep them as shadow, so they cannot be
  // derived from this one.
  w31Down[2][3] = 'A';
  w31Down[3][2] = 'A';
  // 'T' merely marks the dot here, since the map is not compared as it stands. Replace turns it
  // into 'B' for a checked button, 'W' for an empty one and 'A' for a disabled empty one.
  const std::vector<std::string> w95 = {
      "....SSSS....", "..SSFFFFSS..", ".SFFWWWWFFH.", ".SFWWWWWWAH.", "SFWWWTTWWWAH", "SFWWTTTTWWAH",
      "SFWWTTTTWWAH", "SFWWWTTWWWAH", ".SFWWWWWWAH.", ".SAAWWWWAAH.", "..HHAAAAHH..", "....HHHH...."};
  const plat::RECT cell13{0, 0, 13, 13}, cell12{0, 0, 12, 12};
  const std::vector<LookCase> cases = {
      {"3.1 checked", 4, kButtonUpChecked, cell13, 0, 0, w31},
      {"3.1 up", 4, kButtonUp, cell13, 0, 0, w31Up},
      {"3.1 down", 4, kButtonDown, cell13, 0, 0, w31Down},
      {"3.1 disabled", 4, kButtonDisabled, cell13, 0, 0, w31Down},
      {"3.1 down and checked", 4, kButtonDownChecked, cell13, 0, 0, Replace(w31, "W", "A")},
      {"3.1 disabled and checked", 4, kButtonDisabledChecked, cell13, 0, 0, w31Disabled},
      {"95 up", 8, kButtonUp, cell12, 0, 0, Replace(w95, "T", "W")},
      {"95 checked", 8, kButtonUpChecked, cell12, 0, 0, Replace(w95, "T", "B")},
      {"95 down and checked", 8, kButtonDownChecked, cell12, 0, 0, Replace(w95, "TW", "BA")},
      {"95 disabled", 8, kButtonDisabled, cell12, 0, 0, Replace(w95, "TW", "AA")},
      {"Macintosh checked", 5, kButtonUpChecked, cell12, 0, 0,
       {"....####....", "..##wwww##..", ".#wwwwwwww#.", ".#ww####ww#.", "#ww######ww#", "#ww######ww#",
        "#ww######ww#", "#ww######ww#", ".#ww####ww#.", ".#wwwwwwww#.", "..##wwww##..", "....####...."}},
      {"Macintosh down", 5, kButtonDown, cell12, 0, 0,
       {"....####....", "..########..", ".###wwww###.", ".##wwwwww##.", "##wwwwwwww##", "##wwwwwwww##",
        "##wwwwwwww##", "##wwwwwwww##", ".##wwwwww##.", ".###wwww###.", "..########..", "....####...."}},
      {"Macintosh disabled and checked", 5, kButtonDisabledChecked, cell12, 0, 0,
       {"....gggg....", "..ggwwwwgg..", ".gwwwwwwwwg.", ".gwwggggwwg.", "gwwggggggwwg", "gwwggggggwwg",
        "gwwggggggwwg", "gwwggggggwwg", ".gwwggggwwg.", ".gwwwwwwwwg.", "..ggwwwwgg..", "....gggg...."}},
  };
  ExpectLooks(cases);
}

// Samples single pixels instead of a whole map. The body sits 4 pixels in whether or not the
// button is the default one: rows 0 to 2 belong to the ring, row 3 is a gap, row 4 is the frame
// and row 5 the first row inside.
TEST_F(ButtonDrawing, TheMacintoshPushButtonInvertsWhenPressed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const plat::RECT face{0, 0, 40, 24};
  struct Case {
    const char* name;
    int32_t state;
    uint8_t flags;
    char centre, ring, corner;  // corner: the pixel 4 in on the diagonal, outside the body's curve
  };
  const Case cases[] = {
      {"up", kButtonUp, 0, 'w', '.', '.'},
      {"down", kButtonDown, 0, '#', '.', '.'},
      {"default: a 3-pixel ring whose inner curve reaches the corner", kButtonUp, kDrawDefault, 'w', '#', '#'},
  };
  for (const Case& c : cases) {
    const std::string art = Graphic(1, c.state, face, 40, 24, c.flags);
    // A row of the map is 40 pixels plus a newline, hence the stride of 41: pixel (20, 12) is
    // character 12 * 41 + 20 = 512. Another face width needs another stride.
    const auto at = [&](int x, int y) { return art[static_cast<size_t>(y * 41 + x)]; };
    EXPECT_EQ(at(20, 12), c.centre) << c.name;
    EXPECT_EQ(at(20, 4), '#') << c.name << ": the body's frame, 4 in";
    EXPECT_EQ(at(20, 5), c.centre) << c.name;
    EXPECT_EQ(at(4, 4), c.corner) << c.name << ": a rounded corner";
    EXPECT_EQ(at(5, 5), '#') << c.name << ": the body's curve";
    for (int y = 0; y < 3; ++y) EXPECT_EQ(at(20, y), c.ring) << c.name << " ring row " << y;
    EXPECT_EQ(at(20, 3), '.') << c.name;
  }
}

TEST_F(ButtonDrawing, NativeLooksFollowTheShell) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The links are shared by the whole program, so the complete set is kept and put back at the
  // end. The checks in between are EXPECTs, which do not return early past that.
  const ButtonStyleLinks saved = ButtonStyleLink();
  struct Case {
    int native, windows95, older;
    plat::RECT face;
  };
  // Style numbers: the native one, then the look it must match when IsNewShell returns 1 and when
  // it returns 0. Style 10, for example, must equal style 7 on the newer shell and style 2 before
  // it.
  const Case cases[] = {{9, 6, 0, {0, 0, 10, 8}}, {10, 7, 2, {0, 0, 13, 13}}, {11, 8, 4, {0, 0, 13, 13}}};
  for (const Case& c : cases) {
    for (int newer : {1, 0}) {
      // Swapped after Open, when the styles are already loaded, so the choice of look has to
      // follow the link at drawing time.
      ButtonStyleLink().IsNewShell = newer ? [] { return 1; } : [] { return 0; };
      const int like = newer ? c.windows95 : c.older;
      EXPECT_EQ(Graphic(c.native, kButtonUpChecked, c.face, 13, 13), Graphic(like, kButtonUpChecked, c.face, 13, 13))
          << "style " << c.native << (newer ? " on the newer shell" : " before it");
    }
  }
  ButtonStyleLink() = saved;
}

TEST_F(ButtonDrawing, ColourRolesAreFixedUnlessThePieceAsksForTheSystems) {
  ButtonColours c;
  plat::HDC screen = plat::GetDC(0);
  // Called before Open on purpose. SetUp has already changed the system colours, so a window of
  // 0xFFFFFF and not kWindow shows that they were not used.
  GetButtonColours(screen, &c);  // no running piece
  EXPECT_EQ(c.window, 0xFFFFFFu);
  EXPECT_EQ(c.face, 0xC0C0C0u);
  Open(false);
  GetButtonColours(screen, &c);
  // Face and shadow have the same values in both sets. The other five roles are what tells fixed
  // colours from system ones.
  const plat::COLORREF fixedRoles[7] = {0xFFFFFF, 0, 0xC0C0C0, 0xFFFFFF, 0x808080, 0, 0};
  const plat::COLORREF got[7] = {c.window, c.frame, c.face, c.highlight, c.shadow, c.buttonText, c.windowText};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], fixedRoles[i]) << "role " << i;
  plat::ReleaseDC(0, screen);
}

TEST_F(ButtonDrawing, SystemColoursWhenAskedExceptOnAPaletteWithoutStatics) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  plat::HDC screen = plat::GetDC(0);
  ButtonColours c;
  GetButtonColours(screen, &c);
  const plat::COLORREF roles[7] = {kWindow, kFrame, kFace, kHighlight, kShadow, kButtonText, kWindowText};
  const plat::COLORREF got[7] = {c.window, c.frame, c.face, c.highlight, c.shadow, c.buttonText, c.windowText};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], roles[i]) << "role " << i;
  plat::ReleaseDC(0, screen);

  // The depth is changed while no screen DC is held, and a new one is fetched to see it.
  plat::test::SetScreenDepth(8);
  screen = plat::GetDC(0);
  GetButtonColours(screen, &c);
  EXPECT_EQ(c.window, kWindow) << "8 bits with the static colours";
  // With SYSPAL_NOSTATIC the palette no longer keeps the static colours that system colours rely
  // on, so the fixed roles are expected even though the piece asks for the system's.
  plat::SetSystemPaletteUse(screen, plat::SYSPAL_NOSTATIC);
  GetButtonColours(screen, &c);
  EXPECT_EQ(c.window, 0xFFFFFFu) << "8 bits without them";
  EXPECT_EQ(c.shadow, 0x808080u);
  // Palette use and screen depth outlast this test, so both are put back for those that follow.
  plat::SetSystemPaletteUse(screen, plat::SYSPAL_STATIC);
  plat::ReleaseDC(0, screen);
  plat::test::SetScreenDepth(32);
}

TEST_F(ButtonDrawing, StripsDrawTheirCellThroughTheShell) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ScopedServices<ShellServices> shell(Shell());
  // Static so that the captureless lambda below can reach it. It therefore keeps its contents when
  // the test is repeated in one process, and is cleared first.
  static std::vector<std::vector<int32_t>> calls;
  calls.clear();
  shell->DrawResourceBitmap = [](plat::HDC, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                                 int32_t sy, int32_t sw, int32_t sh, int32_t mode) {
    // The order recorded here is what the indexes further down rely on: [0] is the bitmap id and
    // [6] the top of the source cell.
    calls.push_back({id, x, y, w, h, sx, sy, sw, sh, mode});
  };
  Canvas(4, 4);
  StoredButtonStyle strip;
  strip.flags = 0x04;
  strip.width = 24;
  strip.height = 22;
  strip.look = 217;
  const Bytes plain = StoredButtonStyleBytes(strip);
  // Together the two added flags centre the cell in the face and change the mode passed on from 3
  // to 0.
  strip.flags = 0x04 | 0x20 | 0x40;
  const Bytes centred = StoredButtonStyleBytes(strip);
  ButtonStyle a, b;
  ButtonStyleFromBytes(plain.data(), &a);
  ButtonStyleFromBytes(centred.data(), &b);
  DrawButtonGraphic(a, dc_, {10, 20, 34, 60}, 0, kButtonDown, 1, EngineRig::kFile, 0);
  DrawButtonGraphic(b, dc_, {10, 20, 34, 60}, 0, kButtonDisabled, 3, EngineRig::kFile, 0);
  ASSERT_EQ(calls.size(), 2u);
  // Cell 1 of a strip with 22-pixel cells starts at source row 1 * 22 = 22 and is drawn at the
  // face's top left corner.
  EXPECT_EQ(calls[0], (std::vector<int32_t>{217, 10, 20, 24, 22, 0, 22, 24, 22, 3}));
  // Cell 3 starts at 3 * 22 = 66. The face is 40 high, so centring adds (40 - 22) / 2 = 9 to its
  // top of 20, giving 29; the widths are equal, so x stays 10.
  EXPECT_EQ(calls[1], (std::vector<int32_t>{217, 10, 29, 24, 22, 0, 66, 24, 22, 0})) << "centred, mode 0";

  // The system strips name the program's bitmaps 215 to 223 with cells 0 to 3 for Up, Down, checked, Disabled.
  calls.clear();
  // Listed in cell order, so state i must read from source row 22 * i: 0, 22, 44 and 66.
  const int32_t states[4] = {kButtonUp, kButtonDown, kButtonUpChecked, kButtonDisabled};
  for (int32_t state : states) DrawButtonFace(dc_, 15, "", state, {0, 0, 24, 22}, kDrawResolve);
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[static_cast<size_t>(i)][0], 215);
    EXPECT_EQ(calls[static_cast<size_t>(i)][6], 22 * i) << "state " << states[i];
  }
}

TEST_F(ButtonDrawing, ACustomPictureShowsTheCellOfItsImage) {
  // Cells of 6 x 4 from a picture: red rows 0-3, row 4 apart, green 5-8, blue 9-12, black below.
  PigBuilder picture({0, 0, 6, 16});
  // Rectangles exclude their bottom row, which leaves row 4 unpainted between the first two cells.
  // Cell 0 starts at row 0, but cells 1 and 2 start at rows 5 and 9, one past 4 * index. A start
  // that is off by a row would bring a neighbouring colour or the gap into the map.
  picture.FrameOff()
      .FillFore(0x0000FF).Rect({0, 0, 6, 4})
      .FillFore(0x00FF00).Rect({0, 5, 6, 9})
      .FillFore(0xFF0000).Rect({0, 9, 6, 13})
      .FillFore(0x000000).Rect({0, 13, 6, 16});
  const PigBytes bytes = picture.Bytes();
  uint16_t record = 0;
  // The record number is known only once Open has run this hook, so s.look can be filled in no
  // earlier than that.
  extra_ = [&](PieceBuilder& b) { record = b.AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())); };
  ASSERT_NO_FATAL_FAILURE(Open());
  // Paired with FreePictureHandlers at the end of the test.
  InitPictureHandlers();
  StoredButtonStyle s;
  s.flags = 0x01;
  s.width = 6;
  s.height = 4;
  s.look = record;
  const Bytes stored = StoredButtonStyleBytes(s);
  ButtonStyle style;
  ButtonStyleFromBytes(stored.data(), &style);
  struct Case {
    int index;
    uint8_t flags;
    char colour;
  };
  // The last cell is drawn twice, directly and with kDrawOffscreen, and both ways must give the
  // same pixels.
  const Case cases[] = {{0, 0, 'r'}, {1, 0, 'G'}, {2, 0, 'b'}, {2, kDrawOffscreen, 'b'}};
  for (const Case& c : cases) {
    // Two pixels wider and taller than the 6 x 4 cell, so a one-pixel margin shows any drawing
    // outside the face.
    Canvas(8, 6);
    DrawButtonGraphic(style, dc_, {1, 1, 7, 5}, c.flags, kButtonUp, c.index, EngineRig::kFile, 0);
    const std::string row(6, c.colour);
    EXPECT_EQ("\n" + Art(), "\n" + Join({"........", "." + row + ".", "." + row + ".", "." + row + ".",
                                         "." + row + ".", "........"}))
        << "cell " << c.index << " flags " << int{c.flags};
  }
  FreePictureHandlers();
}

// ---- labels ------------------------------------------------------------------------------------------------------

TEST_F(ButtonDrawing, LabelsTakeTheirColourFromTheStyleAndTheState) {
  ASSERT_NO_FATAL_FAILURE(Open());
  StoredButtonStyle custom;
  custom.flags = 0x01;
  const Bytes customBytes = StoredButtonStyleBytes(custom);
  ButtonStyle plain;
  ButtonStyleFromBytes(customBytes.data(), &plain);
  const plat::RECT rect{2, 2, 40, 18};
  // The glyphs' pixels: a custom style draws the label as its text style colours it.
  auto glyphs = [&](plat::RECT at) {
    Canvas(44, 24);
    DrawButtonLabel(plain, dc_, at, 1, EngineRig::kFile, kButtonUp, 0, "Hg");
    return Art();
  };
  // Drawn in black with text style 1, so glyph pixels are '#'. The second map has the same text in
  // a rectangle one pixel further right and down.
  const std::string g = glyphs(rect), moved = glyphs({3, 3, 41, 19});
  // Without this check a label that drew nothing would make the expected maps blank too, and blank
  // drawings would then pass.
  ASSERT_NE(g.find('#'), std::string::npos) << "the label draws";

  // Each case's expected map, from the glyphs: on the glyphs, and on the glyphs moved by (1, 1) but not on them.
  auto expect = [&](char on, char shifted) {
    std::string out = g;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\n') continue;
      // The label itself wins over its shifted copy: a pixel in both maps gets `on`, one in the
      // moved map alone gets `shifted`. For the etched look that is 'S' with 'H' showing at the
      // lower right.
      out[i] = g[i] == '#' ? on : (moved[i] == '#' ? shifted : '.');
    }
    return out;
  };
  struct Case {
    const char* name;
    int style;
    int32_t state;
    int textStyle;
    std::string art;
  };
  // Style -1 stands for the custom style built above. Black is the label colour that gets
  // substituted: the 95 look draws it in the button text role and the disabled 3.1 look in grey,
  // while red keeps its own colour. The pressed 3.1 push button uses the moved map itself, so its
  // label shifts but stays black.
  const std::vector<Case> cases = {
      {"custom disabled keeps black", -1, kButtonDisabled, 1, expect('#', '.')},
      {"95 black label in the button text colour", 6, kButtonUp, 1, expect('B', '.')},
      {"95 red label stays red", 6, kButtonUp, 3, expect('r', '.')},
      {"95 disabled: etched", 6, kButtonDisabled, 1, expect('S', 'H')},
      {"95 disabled red: highlight under red", 6, kButtonDisabled, 3, expect('r', 'H')},
      {"95 checkbox disabled and checked: etched", 7, kButtonDisabledChecked, 1, expect('S', 'H')},
      {"Macintosh pressed: black turns white", 1, kButtonDown, 1, expect('w', '.')},
      {"Macintosh pressed: white turns black", 1, kButtonDown, 2, expect('#', '.')},
      {"Macintosh up: white stays", 1, kButtonUp, 2, expect('w', '.')},
      {"3.1 disabled black: grey", 2, kButtonDisabled, 1, expect('g', '.')},
      {"3.1 disabled red stays red", 2, kButtonDisabled, 3, expect('r', '.')},
      {"3.1 push pressed: the label moves by (1, 1)", 0, kButtonDown, 1, moved},
      {"Macintosh push pressed does not move", 1, kButtonDown, 2, expect('#', '.')},
  };
  for (const Case& c : cases) {
    Canvas(44, 24);
    const ButtonStyle s = c.style < 0 ? plain : System(c.style);
    const int live = plat::test::LiveGdiObjects();
    DrawButtonLabel(s, dc_, rect, c.textStyle, EngineRig::kFile, c.state, 0, "Hg");
    EXPECT_EQ(plat::test::LiveGdiObjects(), live) << c.name;
    EXPECT_EQ("\n" + Art(), "\n" + c.art) << c.name;
  }
}

TEST_F(ButtonDrawing, ButtonFacesOfMissingStylesOrNoFileDrawNothing) {
  StoredButtonStyle s;
  s.flags = 0x02;
  s.look = 3;
  s.states[0].flags = 0x02;
  // Id 52 is a valid style with just its first state flagged, 53 is ten zero bytes that cannot be
  // used as a style, and 54 is not added at all.
  extra_ = [&](PieceBuilder& b) { AddButtonStyleBlock(b, 6, {{52, StoredButtonStyleBytes(s)}, {53, Bytes(10, 0)}}); };
  {
    // No running piece and no file in the id.
    Canvas(20, 12);
    // The system styles exist here but no piece is running. The same id 6 does draw in the cases
    // below, once Open has succeeded.
    ASSERT_EQ(InitSystemButtonStyles(), 1);
    DrawButtonFace(dc_, 6, "", kButtonUp, {0, 0, 20, 12}, 0);
    EXPECT_EQ(Art().find_first_not_of(".\n"), std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Case {
    const char* name;
    ButtonStyleId id;
    uint8_t flags;
    bool draws;
  };
  const Case cases[] = {
      {"a custom standard-look style", MakeButtonStyleId(EngineRig::kFile, 52), 0, true},
      {"a system style with the running piece", 6, 0, true},
      {"label only: no face", 6, kDrawLabelOnly, false},
      {"a damaged style", MakeButtonStyleId(EngineRig::kFile, 53), 0, false},
      {"a missing style", MakeButtonStyleId(EngineRig::kFile, 54), 0, false},
      {"a state with neither image nor label", MakeButtonStyleId(EngineRig::kFile, 52), kDrawResolve, false},
  };
  for (const Case& c : cases) {
    Canvas(20, 12);
    // In this table kDrawResolve is a mark for the test itself: it selects the Down state, which
    // the stored style leaves empty, and is masked out before the call.
    const int32_t state = c.flags & kDrawResolve ? kButtonDown : kButtonUp;
    DrawButtonFace(dc_, c.id, "", state, {0, 0, 20, 12}, c.flags & ~kDrawResolve);
    // Any character besides '.' and the newlines counts as drawn. Which look appears is left to
    // the map tests above.
    EXPECT_EQ(Art().find_first_not_of(".\n") != std::string::npos, c.draws) << c.name << "\n" << Art();
  }
}

}  // namespace
}  // namespace q7test
