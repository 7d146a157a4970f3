// The drawing functions on a piece with the real display behind it: the pen, shapes added to the calling
// icon's function picture and painted, the rubber band on a scripted mouse, the zoom and SetPalette's files.
#include "expr/sfgraf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/displist.h"
#include "display/drawshape.h"
#include "display/funcpict.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "engine/services.h"
#include "expr/grstate.h"
#include "expr/sfpal.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/display_piece.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayPiece;

// Pixels are masked with 0xFFFFFF before they are compared with this, so that only the three
// colour bytes count.
constexpr plat::COLORREF kWhite = 0xFFFFFF;

// Each test runs Calc text from the Drawer icon and looks at what it left behind: the pen, the
// records in the icon's function picture, the LastX and LastY variables, or the pixels of the
// window.
class DrawingFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    piece_.Rig().Variable("x");
    piece_.Rig().CalcIcon(piece_.Root(), "Drawer", "x := 0");
    ASSERT_EQ(piece_.Open(), 0);
    InstallDisplayListServices();
    InstallDrawShapeServices();
    InstallGroupObjects();
    InstallFunctionPictures();
    // The pen is kept outside the fixture, so without this a test would start with whatever pen
    // the one before it left.
    ResetGraphicsState();
    icon_ = piece_.Rig().Icon("Drawer");
    // A white window to draw on.
    const plat::HDC dc = plat::GetDC(piece_.Rig().window());
    const plat::HBRUSH white = plat::CreateSolidBrush(kWhite);
    const plat::RECT all{0, 0, q7test::EngineRig::kWidth, q7test::EngineRig::kHeight};
    plat::FillRect(dc, &all, white);
    plat::DeleteObject(white);
    plat::ReleaseDC(piece_.Rig().window(), dc);
  }
  // The display list is global too; freeing it keeps one test's shapes out of the next.
  void TearDown() override { FreeGlobalDisplayList(); }

  int Run(const std::string& text) { return q7test::RunCalcText(icon_, text); }
  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(icon_, e); }
  plat::COLORREF Pixel(int x, int y) { return piece_.Pixel(x, y); }

  // Copies of the shape members of the icon's function picture, in drawing order.
  std::vector<std::vector<uint8_t>> Members() {
    // The records are copied because pointers into the list are good only while it is locked.
    // FindIconObject leaves the display list locked when it finds an object, so that path ends
    // with UnlockDisplayList; the null path returns without it. The record list has a lock of its
    // own, released only if it was taken.
    std::vector<std::vector<uint8_t>> out;
    DisplayObject* container = FindIconObject(icon_, kFunctionPictureSub);
    if (!container) return out;
    RecordList* list = GroupMembers(container);
    if (list && RecordListLock(list)) {
      for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
        out.emplace_back(r, r + ObjectSize(AsObject(r)));
      RecordListUnlock(list);
    }
    UnlockDisplayList();
    return out;
  }

  DisplayPiece piece_;
  uint32_t icon_ = 0;
};

TEST_F(DrawingFunctions, ThePenTable) {
  // Red is the low byte of a colour and blue the third, so a blue of 255 is 255 * 65536 =
  // 16711680. Each part keeps its low byte only: 256 + 1 becomes 1, and 1 + 2 * 256 + 3 * 65536 =
  // 197121.
  const struct {
    const char* call;
    const char* result;
  } values[] = {{"RGB(255, 0, 0)", "255"}, {"RGB(0, 0, 255)", "16711680"}, {"RGB(256 + 1, 2, 3)", "197121"},
                {"PostPict(1.5)", ""}};
  for (const auto& v : values) EXPECT_EQ(Eval(v.call), v.result) << v.call;
  // A reference to the live pen, so the checks below see what each later Run changes.
  DrawState& pen = GraphicsPen();
  EXPECT_EQ(pen.drawMode, 4);
  EXPECT_EQ(pen.fill, 0) << "the run starts with fill off";
  // The \r ends a line of Calc text, so these are two statements run in order.
  Run("SetMode(2)\rSetMode(7)");
  EXPECT_EQ(pen.drawMode, 2) << "7 is outside 0-4";
  // 260 is 0x104. Its low byte, 4, is within 0-4 and is taken, where 7 was refused.
  Run("SetMode(260)");
  EXPECT_EQ(pen.drawMode, 4) << "the low byte";
  Run("SetFill(1, RGB(0, 255, 0))\rSetFrame(0)\rSetLine(3)\rSetLayer(5)");
  EXPECT_EQ(pen.fill, 1);
  EXPECT_EQ(pen.fillForeColor, 0x00FF00u);
  EXPECT_EQ(pen.frame, 0);
  EXPECT_EQ(pen.frameForeColor, 0u) << "no colour argument keeps the colour";
  EXPECT_EQ(pen.arrow, 3);
  EXPECT_EQ(Graphics().layer, 5);
}

TEST_F(DrawingFunctions, ThePenTravelsAsFortyEightBytes) {
  // Every value differs from the others, so a field written to the wrong offset shows up. Box is
  // there for its width argument.
  Run("SetMode(1)\rSetFill(1, 123456)\rSetFrame(1, 654321)\rSetLine(2)\rBox(3, 0, 0, 1, 1)");
  uint8_t saved[kGraphicsStateSize];
  GetGraphicsState(saved);
  EXPECT_EQ(saved[0], 1);
  EXPECT_EQ(LoadU32LE(saved + 6), 123456u) << "unaligned, by byte copies";
  // The 3 is the width given to Box: a width that is not negative stays in the pen.
  EXPECT_EQ(LoadU16LE(saved + 28), 3u);
  EXPECT_EQ(LoadU32LE(saved + 32), 654321u);
  // The reset makes the round trip prove something: if SetGraphicsState did nothing, the second
  // copy would hold the reset pen and not mode 1 and the two colours.
  ResetGraphicsState();
  SetGraphicsState(saved);
  uint8_t again[kGraphicsStateSize];
  GetGraphicsState(again);
  EXPECT_EQ(std::memcmp(saved, again, sizeof saved), 0);
}

TEST_F(DrawingFunctions, ANegativeWidthDrawsSolidBlackAndKeepsThePen) {
  // Mode, fill, fill colour and frame are each set to something other than what a width of -1
  // draws with, so no check below can pass by using the pen as it stands.
  Run("SetMode(1)\rSetFill(0, 255)\rSetFrame(1, 255)");
  const DrawState before = GraphicsPen();
  Run("Box(-1, 10, 10, 50, 50)");
  EXPECT_EQ(std::memcmp(&GraphicsPen(), &before, sizeof before), 0) << "the pen is as it was";
  // LastX and LastY take the second corner of the box.
  EXPECT_EQ(q7test::SysVarText(icon_, "LastX"), "50");
  EXPECT_EQ(q7test::SysVarText(icon_, "LastY"), "50");
  std::vector<std::vector<uint8_t>> members = Members();
  ASSERT_EQ(members.size(), 1u);
  const DrawState drawn = ShapePen(AsObject(members[0].data()));
  EXPECT_EQ(drawn.drawMode, 4);
  EXPECT_EQ(drawn.fill, 1);
  EXPECT_EQ(drawn.fillForeColor, 0u);
  EXPECT_EQ(drawn.frame, 0);
  const plat::RECT b = ObjectBounds(AsObject(members[0].data()));
  EXPECT_EQ((std::vector<int>{b.left, b.top, b.right, b.bottom}), (std::vector<int>{10, 10, 50, 50}));
  EXPECT_EQ(Pixel(30, 30) & 0xFFFFFF, 0u) << "painted black";
  // This paints again from the display list, so the black stays only if the box was recorded there
  // and not just drawn on the window.
  RepaintWholeWindow();
  UpdateScreen();
  EXPECT_EQ(Pixel(30, 30) & 0xFFFFFF, 0u) << "kept after a repaint";
}

TEST_F(DrawingFunctions, ShapesTakeTheirKindLayerAndNormalisedRectangle) {
  // The line runs from lower right to upper left, to show that its end points are not sorted.
  Run("Line(2, 100, 80, 20, 10)");
  EXPECT_EQ(ObjectFlags(AsObject(Members().at(0).data())) & kObjClassMask, 2) << "no layer paints at depth 2";
  Run("SetLayer(3)\rCircle(1, 60, 60, 30, 40)");
  std::vector<std::vector<uint8_t>> members = Members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(ObjectSize(AsObject(members[0].data())), kLineRecordSize);
  // A line keeps its points as given, x1 = 100 and y2 = 10, because sorting them would change its
  // direction. The circle below is sorted: corners (60, 60) and (30, 40) become 30, 40, 60, 60.
  EXPECT_EQ(LoadI32LE(ObjectBytes(AsObject(members[0].data())) + kLineX1), 100);
  EXPECT_EQ(LoadI32LE(ObjectBytes(AsObject(members[0].data())) + kLineY2), 10);
  EXPECT_EQ(ShapePen(AsObject(members[0].data())).frameWidth, 2);
  const plat::RECT oval = ObjectBounds(AsObject(members[1].data()));
  EXPECT_EQ((std::vector<int>{oval.left, oval.top, oval.right, oval.bottom}), (std::vector<int>{30, 40, 60, 60}));
  EXPECT_EQ(ObjectFlags(AsObject(members[1].data())) & kObjClassMask, 4) << "layer 3 paints at depth 4";
  // LastX is the second x as it was passed, 30, and not the right edge of the sorted rectangle,
  // 60.
  EXPECT_EQ(q7test::SysVarText(icon_, "LastX"), "30");
}

TEST_F(DrawingFunctions, ARestoredPenOutOfRangeIsDrawnWithinRange) {
  uint8_t wild[kGraphicsStateSize];
  // Every byte is 0xEE, so mode, polygon mode and arrow are all 238, far beyond their ranges.
  // SetGraphicsState takes them as they are; the limits are applied to the copy of the pen that
  // goes into a shape.
  std::memset(wild, 0xEE, sizeof wild);
  SetGraphicsState(wild);
  Run("Box(0, 5, 5, 40, 40)\rLine(-1, 0, 0, 30, 30)");
  std::vector<std::vector<uint8_t>> members = Members();
  ASSERT_EQ(members.size(), 2u);
  const DrawState drawn = ShapePen(AsObject(members[0].data()));
  EXPECT_EQ(drawn.drawMode, 4);
  EXPECT_EQ(drawn.polyMode, 1);
  EXPECT_EQ(drawn.arrow, 0);
  EXPECT_EQ(drawn.fill, 1);
  EXPECT_EQ(GraphicsPen().drawMode, 0xEE) << "the pen itself is left as restored";
}

// ---- the rubber band ---------------------------------------------------------------------------------------

struct Mouse {
  // The callbacks that a drawing function hands to TrackMouseDrag. The test calls them itself, so
  // a drag takes place in the order and at the points it chooses.
  DragCallback move = nullptr, release = nullptr;
  // Begin adds one and End takes one away, so 0 means that the pauses are balanced.
  int pauses = 0;
  // What MouseStillDown answers; 0 stands for a button already released when the function runs.
  int32_t down = 1;
};
// The replacement services are lambdas without captures, so they reach the mouse through this
// global.
Mouse g_mouse;

class RubberBand : public DrawingFunctions {
 protected:
  void SetUp() override {
    // The base set-up comes first because it opens the piece and installs the display that the
    // drag draws on.
    DrawingFunctions::SetUp();
    g_mouse = Mouse{};
    engine_->TrackMouseDrag = [](DragCallback move, DragCallback release) {
      g_mouse.move = move;
      g_mouse.release = release;
    };
    engine_->BeginKernelPause = [] { ++g_mouse.pauses; };
    engine_->EndKernelPause = [] { --g_mouse.pauses; };
    // The press is at (100, 100), which becomes the fixed corner of every shape dragged in these
    // tests.
    engine_->GetClickState = [](plat::POINT* p, uint32_t*, IconObjectRef*) -> int32_t {
      *p = {100, 100};
      return 0;
    };
    shell_->MouseStillDown = []() -> int32_t { return g_mouse.down; };
  }
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST_F(RubberBand, OutlinesFollowTheMouseInsideTheLimitAndTheShapeComesAtRelease) {
  // The four numbers after the width are the limit: the pointer counts only within 50 to 200 on
  // both axes.
  Run("SetFill(0)\rDrawBox(1, 50, 50, 200, 200)");
  ASSERT_TRUE(g_mouse.move && g_mouse.release);
  EXPECT_EQ(g_mouse.pauses, 1) << "the kernel waits for the release";
  // The box from (100, 100) to (150, 150) has its bottom edge on row 149, since right and bottom
  // lie just outside the rectangle. Column 125 is halfway along that edge, clear of the corners.
  g_mouse.move({150, 150});
  EXPECT_NE(Pixel(125, 149) & 0xFFFFFF, kWhite) << "the outline to the pointer";
  // The pointer at (300, 320) is taken as (200, 200), so the bottom edge moves to row 199. Row 149
  // must be white again, and row 230, beyond the limit, must stay untouched.
  g_mouse.move({300, 320});
  EXPECT_EQ(Pixel(125, 149) & 0xFFFFFF, kWhite) << "the last outline is taken away";
  EXPECT_NE(Pixel(125, 199) & 0xFFFFFF, kWhite) << "the pointer is clamped into the limit";
  EXPECT_EQ(Pixel(125, 230) & 0xFFFFFF, kWhite);
  EXPECT_TRUE(Members().empty()) << "no shape while dragging";
  // The release is clamped like the moves: (400, 400) ends the box at (200, 200).
  g_mouse.release({400, 400});
  EXPECT_EQ(g_mouse.pauses, 0);
  std::vector<std::vector<uint8_t>> members = Members();
  ASSERT_EQ(members.size(), 1u);
  const plat::RECT b = ObjectBounds(AsObject(members[0].data()));
  EXPECT_EQ((std::vector<int>{b.left, b.top, b.right, b.bottom}), (std::vector<int>{100, 100, 200, 200}));
  // Drawing the outlines must leave no trace in the mode, neither in the finished shape nor in the
  // pen.
  EXPECT_EQ(ShapePen(AsObject(members[0].data())).drawMode, 4) << "the shape has the pen's own mode";
  EXPECT_EQ(GraphicsPen().drawMode, 4);
  EXPECT_EQ(Pixel(125, 199) & 0xFFFFFF, 0u) << "the box's frame, drawn once";
  EXPECT_EQ(Pixel(150, 150) & 0xFFFFFF, kWhite) << "hollow";
  EXPECT_EQ(q7test::SysVarText(icon_, "LastX"), "200");
}

TEST_F(RubberBand, NothingHappensWithTheButtonUp) {
  // With the button up there is no release to come, so the functions must not start a drag or
  // pause the kernel, which nothing would then resume.
  g_mouse.down = 0;
  Run("DrawBox(1)\rDrawLine(1)\rDrawCircle(1)");
  EXPECT_EQ(g_mouse.move, nullptr);
  EXPECT_EQ(g_mouse.pauses, 0);
  EXPECT_TRUE(Members().empty());
}

// ---- zoom ----------------------------------------------------------------------------------------------

TEST(ZoomSteps, GrowFromThePointToTheTarget) {
  // Step 0 is an empty rectangle at the point and step 16 is the whole target.
  const plat::RECT target{0, 0, 640, 480};
  const plat::RECT first = ZoomStepRect({320, 240}, target, 0);
  EXPECT_EQ((std::vector<int>{first.left, first.top, first.right, first.bottom}), (std::vector<int>{320, 240, 320, 240}));
  const plat::RECT last = ZoomStepRect({320, 240}, target, 16);
  EXPECT_EQ((std::vector<int>{last.left, last.top, last.right, last.bottom}), (std::vector<int>{0, 0, 640, 480}));
  // The steps grow: 1+2+3+4 = 10 parts of 1+2+...+16 = 136. Each offset loses its fraction towards
  // zero: left is 100 - 7 = 93, right is 100 + 540*10/136 = 139 and bottom is 100 + 380*10/136 =
  // 127.
  const plat::RECT mid = ZoomStepRect({100, 100}, target, 4);  // 10/136 of the way
  EXPECT_EQ((std::vector<int>{mid.left, mid.top, mid.right, mid.bottom}), (std::vector<int>{93, 93, 139, 127}));
}

TEST_F(DrawingFunctions, ZoomRectLeavesTheScreenAsItWas) {
  // The black box gives the zoom something to disturb besides a plain white window.
  Run("Box(-1, 10, 10, 50, 50)");
  const plat::HDC dc = plat::GetDC(piece_.Rig().window());
  std::vector<plat::COLORREF> before;
  // Every seventh row and fifth column is sampled, 69 by 128 pixels, which keeps the test quick.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 5) before.push_back(plat::GetPixel(dc, x, y));
  const uint32_t started = plat::GetTickCount();
  Run("ZoomRect(320, 240)");
  // The subtraction is unsigned, so it stays right if the tick count wraps. The bound is a lower
  // one only, as a slow machine may take longer.
  EXPECT_GE(plat::GetTickCount() - started, static_cast<uint32_t>(kZoomSteps * kZoomStepMs));
  std::vector<plat::COLORREF> after;
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 5) after.push_back(plat::GetPixel(dc, x, y));
  plat::ReleaseDC(piece_.Rig().window(), dc);
  EXPECT_EQ(before, after);
}

// ---- SetPalette ------------------------------------------------------------------------------------------

std::string Riff(uint16_t count, size_t entries) {
  // Builds a palette file with a 24-byte head. The count in the head and the entries that follow
  // are given apart, so a file can claim more than it holds. Both size fields are left 0, and such
  // files are still expected to parse.
  std::string s = "RIFF";
  s.append(4, '\0');
  s += "PAL data";
  s.append(4, '\0');
  // The brace list keeps the zero bytes, where a plain string literal would end at the first. The
  // bytes 0 and 3 make version 0x300, low byte first.
  s += std::string{'\0', '\3', static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
  for (size_t i = 0; i < entries; ++i) s += std::string{static_cast<char>(10 + i), 20, 30, 0};
  return s;
}

std::string Bitmap(uint16_t bits, uint32_t used, size_t tableEntries) {
  // 54 bytes are the 14-byte file header and the 40-byte information header; the colour table
  // starts right behind them. No pixels follow, since only the table is read.
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  s[26] = 1;
  s[28] = static_cast<char>(bits);
  // A used count of 0 stands for the full table, 2 to the power of the bit depth; 5 stands for
  // five entries.
  put32(46, used);
  // Entries are blue, green, red, reserved.
  for (size_t i = 0; i < tableEntries; ++i) s += std::string{static_cast<char>(200), 100, static_cast<char>(i), 0};
  return s;
}

// It returns void because ASSERT_NE needs that. A failed assertion leaves this helper only, and
// the calling test goes on.
void WriteHostFile(const char* path, const std::string& bytes) {
  plat::HANDLE f = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(f, plat::INVALID_HANDLE_VALUE);
  plat::DWORD written = 0;
  plat::WriteFile(f, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr);
  plat::CloseHandle(f);
}

TEST(PaletteFiles, ParsedWithinTheBytesRead) {
  // The two formats treat missing entries differently. A palette file that counts 256 and holds 2
  // is cut down to 2, but an 8-bit bitmap with 100 of its 256 entries is refused. A palette count
  // above 256 is refused even when all its entries are there.
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    uint16_t version, count;
  } cases[] = {
      {"RIFF", Riff(3, 3), true, 0x300, 3},
      {"RIFF counting more entries than it holds", Riff(256, 2), true, 0x300, 2},
      {"RIFF above 256", Riff(300, 300), false, 0, 0},
      {"RIFF shorter than 8 bytes of palette", Riff(1, 0).substr(0, 24), false, 0, 0},
      {"1-bit bitmap", Bitmap(1, 0, 2), true, 0x300, 2},
      {"4-bit bitmap", Bitmap(4, 0, 16), true, 0x300, 16},
      {"8-bit bitmap", Bitmap(8, 0, 256), true, 0x300, 256},
      {"8-bit bitmap using 5 colours", Bitmap(8, 5, 5), true, 0x300, 5},
      {"24-bit bitmap", Bitmap(24, 0, 0), false, 0, 0},
      {"8-bit bitmap cut inside its table", Bitmap(8, 0, 100), false, 0, 0},
      {"bitmap header cut", Bitmap(8, 0, 0).substr(0, 40), false, 0, 0},
      {"text", "just some text", false, 0, 0},
  };
  for (const auto& c : cases) {
    // A new palette for each case, so the refused files also show that version and count stay 0.
    FilePalette p;
    EXPECT_EQ(ParsePaletteFile(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &p), c.ok) << c.name;
    EXPECT_EQ(p.version, c.version) << c.name;
    EXPECT_EQ(p.count, c.count) << c.name;
  }
  const std::string bmp = Bitmap(4, 0, 16);
  FilePalette p;
  ASSERT_TRUE(ParsePaletteFile(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), &p));
  // Entry 7 is stored as 200, 100, 7 in blue, green, red order and must come out red first.
  EXPECT_EQ((std::vector<int>{p.entries[7][0], p.entries[7][1], p.entries[7][2]}), (std::vector<int>{7, 100, 200}))
      << "blue and red swapped";
}

TEST_F(DrawingFunctions, SetPaletteByFile) {
  ScopedServices<EngineServices> engine(Engine());
  // Names without a folder are looked up in this folder, where the files below are written.
  Engine().GetFileLocationText = [](char* buffer, int32_t size) -> int32_t {
    std::snprintf(buffer, static_cast<size_t>(size), "C:\\rig\\");
    return static_cast<int32_t>(std::strlen(buffer));
  };
  WriteHostFile("C:\\rig\\warm.pal", Riff(4, 4));
  WriteHostFile("C:\\rig\\deep.bmp", Bitmap(24, 0, 0));
  WriteHostFile("C:\\rig\\cut.bmp", Bitmap(8, 0, 10));
  WriteHostFile("C:\\rig\\grey.bmp", Bitmap(8, 0, 256));
  // 0 is success, also for no name at all; 3 is a file not found and 4 a file without a usable
  // palette. The four backslashes in the source leave two in the Calc text.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"SetPalette(\"warm.pal\")", "0"},         {"SetPalette(\"grey.bmp\", 0, 0, 8)", "0"},
      {"SetPalette(\"deep.bmp\")", "4"},         {"SetPalette(\"cut.bmp\")", "4"},
      {"SetPalette(\"missing.pal\")", "3"},      {"SetPalette(\"C:\\\\rig\\\\warm.pal\")", "0"},
      {"SetPalette()", "0"},                      {"SetPalette(\"\")", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
  {
    // The mode lasts for this block only. A bare name still works in it, because it stays beside
    // the piece.
    ScopedTrustMode untrusted(1);
    EXPECT_EQ(Eval("SetPalette(\"C:\\\\rig\\\\warm.pal\")"), "3") << "a path with a folder is not looked at";
    EXPECT_EQ(Eval("SetPalette(\"C:\\\\rig\\\\nothing.pal\")"), "3") << "the same answer for a missing file";
    EXPECT_EQ(Eval("SetPalette(\"warm.pal\")"), "0") << "beside the piece";
  }
  // Without a presentation window the answer is 1, even though the same file gave 0 above.
  Display().PresentationWindowHandle = 0;
  EXPECT_EQ(Eval("SetPalette(\"warm.pal\")"), "1");
}

}  // namespace
