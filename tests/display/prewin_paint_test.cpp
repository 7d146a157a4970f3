// The presentation window's state and procedure over the real painter: a display of two paint layers
// saved with the run state, ended, restored into a fresh painter and painted again with the same pixels
// (the piece's background colour included); the window's own repaint copied from the layers without
// drawing a buffered object; a closed window that the painter no longer paints; the window handed over
// by the piece opening known to the painter at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/palette.h"
#include "display/prewin_w.h"
#include "display/prewstate.h"
#include "display/screen_w.h"
#include "engine/runstate.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "shell/openpiece_w.h"
#include "tests/support/display_objects.h"
#include "tests/support/engine_rig.h"
#include "tests/support/paint_scene.h"
#include "tests/support/services_fake.h"

namespace q7test {
namespace {

constexpr plat::COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;
constexpr plat::COLORREF kPieceColour = 0x5080C0;  // the piece's own background (property 26)
constexpr uint16_t kPropBackground = 26;
constexpr int32_t kPaintedKind = 4;
constexpr size_t kNameSize = 8;
constexpr size_t kColourOffset = kObjHeaderSize + kNameSize;

std::vector<std::string>* g_log = nullptr;

std::string NameOf(const DisplayObject* o) {
  const char* name = reinterpret_cast<const char*>(ObjectBytes(o) + kObjHeaderSize);
  return std::string(name, strnlen(name, kNameSize));
}

// An icon-object kind that fills its rectangle in its colour wherever its own list reaches, logging
// "<name> draws" each time it is asked to paint something.
int32_t PaintedKind(DisplayObject* o, uint16_t message, void* parameter) {
  if (message != kMsgPaint) return DisplayObjectDefaultProc(o, message, parameter);
  const auto* p = static_cast<const ObjectParams*>(parameter);
  if (g_log && ObjectOwnList(o)) g_log->push_back(NameOf(o) + " draws");
  FillObjectAreas(o, p->dc, LoadU32LE(ObjectBytes(o) + kColourOffset));
  return 0;
}

// The first pixel that differs and how many do, or "" when the two frames are equal.
std::string Difference(const std::vector<plat::COLORREF>& a, const std::vector<plat::COLORREF>& b, int width) {
  if (a.size() != b.size()) return "frames of different sizes";
  size_t count = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && count++ == 0) first = i;
  if (count == 0) return "";
  std::ostringstream s;
  s << count << " pixels differ, the first at " << first % width << "," << first / width << ": " << std::hex << a[first]
    << " then " << b[first];
  return s.str();
}

std::vector<plat::COLORREF> ScreenFrame(int width, int height) {
  std::vector<plat::COLORREF> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(plat::test::ScreenPixel(x, y));
  return pixels;
}

// A piece open on the engine rig with the real painter and palette on its presentation window, and
// slot 13 driven by hand.
class PaintedState : public DisplayListFixture {
 protected:
  static constexpr int kWidth = EngineRig::kWidth, kHeight = EngineRig::kHeight;

  void SetUp() override {
    DisplayListFixture::SetUp();
    plat::test::ResetGdi();
    display_test::ResetPresentationState();
    RegisterObjectKind(kPaintedKind, PaintedKind);
    g_log = &log;
  }
  void TearDown() override {
    FreeGlobalDisplayList();
    ResetScreenState();
    ResetPaletteState();
    rig_.reset();
    RegisterObjectKind(kPaintedKind, nullptr);
    g_log = nullptr;
    DisplayListFixture::TearDown();
    plat::test::ResetGdi();
  }
  // A piece of four Display icons whose root holds the background colour, open, painted by the real
  // painter, with slot 13 started.
  void Open() {
    rig_ = std::make_unique<EngineRig>();
    const uint16_t map = rig_->Builder().Root(kNodeMap);
    rig_->Builder().SetProp(map, kPropBackground,
                            {static_cast<uint8_t>(kPieceColour), static_cast<uint8_t>(kPieceColour >> 8),
                             static_cast<uint8_t>(kPieceColour >> 16), 0});
    for (const char* title : {"One", "Two", "Three", "Four"}) icons_.push_back(rig_->Builder().Display(map, title));
    ASSERT_EQ(rig_->Open(), 0);
    FreeGlobalDisplayList();
    window_ = Display().PresentationWindowHandle;
    ASSERT_NE(window_, 0u);
    plat::ValidateRect(window_, nullptr);
    ResetScreenState();
    ResetPaletteState();
    InstallScreenServices();
    InstallPaletteServices();
    SetPresentationWindow(window_);
    ASSERT_EQ(GetPieceBackgroundColour(), kPieceColour) << "the piece's background as the palette reads it";
    ASSERT_EQ(Message(kModuleStateStart), 0);
  }
  uint32_t Icon(size_t n) const { return MakeNodeId(EngineRig::kFile, icons_[n]); }
  int32_t Message(int32_t message) {
    ModuleStateMessage m;
    m.message = message;
    m.blockSize = kPresentationBlockSize;
    m.block = block_;
    return PresentationStateHandler(&m);
  }
  uint32_t PaintedIcon(size_t icon, const plat::RECT& r, uint16_t paintClass, plat::COLORREF colour, const char* name) {
    std::vector<uint8_t> rec = KindRecord(r, 0, name);
    rec.resize(kColourOffset + 4);
    StoreU16LE(rec.data(), static_cast<uint16_t>(rec.size()));
    StoreU32LE(rec.data() + kColourOffset, colour);
    rec.resize(rec.size() + kIconTailSize);
    const uint32_t id = CreateIconObject(rec.data(), PaintedKind, Icon(icon), 0, paintClass, 0);
    EXPECT_NE(id, 0u) << name;
    return id;
  }
  void PaintAll() {
    RepaintWholeWindow();
    UpdateScreen();
  }
  void Scribble() {
    const plat::HDC dc = plat::GetDC(window_);
    const plat::HBRUSH brush = plat::CreateSolidBrush(plat::RGB(1, 2, 3));
    const plat::RECT all{0, 0, kWidth, kHeight};
    plat::FillRect(dc, &all, brush);
    plat::DeleteObject(brush);
    plat::ReleaseDC(window_, dc);
  }
  int CountLogged(const std::string& entry) { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }

  ScopedServices<DisplayServices> display_{Display()};
  std::unique_ptr<EngineRig> rig_;
  std::vector<uint16_t> icons_;
  plat::HWND window_ = 0;
  uint8_t block_[kPresentationBlockSize] = {};
};

// A started display paints on the piece's background; saved, ended and restored into a painter that
// starts afresh (white background, no bitmaps), it paints the same pixels, and new objects get ids above
// the restored ones.
TEST_F(PaintedState, ASavedDisplayComesBackWithEqualPixels) {
  Open();
  const uint32_t back = PaintedIcon(0, {0, 0, 640, 200}, kObjClassBackground, kYellow, "back");
  const uint32_t a = PaintedIcon(1, {100, 100, 300, 300}, kObjClassObjects, kRed, "a");
  const uint32_t b = PaintedIcon(2, {200, 150, 400, 350}, kObjClassObjects, kGreen, "b");
  PaintAll();
  const std::vector<plat::COLORREF> before = ScreenFrame(kWidth, kHeight);
  EXPECT_EQ(plat::test::ScreenPixel(5, 400), kPieceColour) << "the window's background is the piece's";
  EXPECT_EQ(plat::test::ScreenPixel(5, 5), kYellow);
  EXPECT_EQ(plat::test::ScreenPixel(250, 200), kGreen) << "b in front of a";
  EXPECT_EQ(plat::test::ScreenPixel(150, 250), kRed);
  const std::vector<uint32_t> order = Order();
  ASSERT_EQ(order, (std::vector<uint32_t>{back, a, b}));

  ASSERT_EQ(Message(kModuleStateSave), 0);
  ASSERT_EQ(Message(kModuleStateEnd), 0);
  EXPECT_TRUE(Order().empty());
  // A later program: the painter knows nothing of the old one.
  ResetScreenState();
  SetPresentationWindow(window_);
  SetNextRecordListId(1);
  Scribble();

  log.clear();
  ASSERT_EQ(Message(kModuleStateRestore), 0);
  EXPECT_EQ(Order(), order);
  PaintAll();
  for (const char* name : {"back draws", "a draws", "b draws"}) EXPECT_EQ(CountLogged(name), 1) << name;
  EXPECT_EQ(Difference(before, ScreenFrame(kWidth, kHeight), kWidth), "");

  const uint32_t fresh = PaintedIcon(3, {500, 300, 600, 400}, kObjClassObjects, kBlue, "new");
  EXPECT_GT(fresh, *std::max_element(order.begin(), order.end()));
  UpdateScreen();
  EXPECT_EQ(plat::test::ScreenPixel(550, 350), kBlue);
  EXPECT_EQ(plat::test::ScreenPixel(250, 200), kGreen);
}

// The painter in a headless 640 x 480 window with the real window procedure over it.
class PaintedWindow : public PaintSceneFixture {
 protected:
  void BuildScene() {
    AddPainted({0, 0, 640, 200}, kObjClassBackground, kYellow, "back");
    AddPainted({100, 100, 300, 300}, kObjClassObjects, kRed, "a");
    AddPainted({350, 50, 450, 120}, kObjClassScreen, kBlue, "top");
    RepaintWholeWindow();
    UpdateScreen();
  }
  static bool Inside(const plat::RECT& r, const plat::RECT& area) {
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
  }
};

// WM_PAINT through the window procedure copies the lost area from the layers: only the object that
// draws straight into the window draws, and nothing else is filled.
TEST_F(PaintedWindow, WmPaintCopiesFromTheLayersAndDrawsNoBufferedObject) {
  BuildScene();
  const std::vector<plat::COLORREF> before = WindowPixels();
  Scribble();
  plat::InvalidateRect(window, nullptr, plat::FALSE_);
  log.clear();
  plat::test::ClearBlitLog();
  plat::LRESULT result = 0;
  PresentationWndProc(window, plat::WM_PAINT, 0, 0, &result);
  for (const char* name : {"back draws", "a draws"}) EXPECT_EQ(CountLogged(name), 0) << name;
  EXPECT_EQ(CountLogged("top draws"), 1);
  EXPECT_EQ(Difference(before, WindowPixels(), kWidth), "");
  plat::RECT update{};
  EXPECT_EQ(plat::GetUpdateRect(window, &update, plat::FALSE_), 0) << "the window is valid again";
  int copies = 0;
  for (const auto& r : plat::test::BlitLog()) {
    if (r.op == "BitBlt") ++copies;
    else EXPECT_TRUE(Inside(r.rect, {350, 50, 450, 120})) << r.op << " fills outside the screen-class object";
  }
  EXPECT_GT(copies, 0);
}

// Closing the window takes it from the painter: what is queued later draws nothing, and the bitmaps go.
TEST_F(PaintedWindow, AClosedWindowIsNoLongerPainted) {
  BuildScene();
  EXPECT_EQ(GetBufferingMode(), 3);
  const plat::HWND closing = window;
  ClosePresentationWindow(closing);
  window = 0;  // destroyed with the window
  EXPECT_FALSE(plat::IsWindow(closing));
  EXPECT_EQ(Display().PresentationWindowHandle, 0u);
  EXPECT_EQ(GetBufferingMode(), 1) << "the offscreen bitmaps were deleted";
  log.clear();
  plat::test::ClearBlitLog();
  InvalidateWindowArea({0, 0, 640, 480}, kObjClassBackground);
  UpdateScreen();
  RepaintNow();
  for (const char* name : {"back draws", "a draws", "top draws"}) EXPECT_EQ(CountLogged(name), 0) << name;
  EXPECT_TRUE(plat::test::BlitLog().empty());
}

// The window the piece opening hands over is the painter's at once: its rectangle clips what is queued
// before the first pass.
TEST_F(PaintedWindow, TheOpenedPiecesWindowIsThePaintersAtOnce) {
  ResetScreenState();
  SetDisplayWindowRect({0, 0, 0, 0});
  ResetOpenPieceLinks();
  OpenPieceLinksTable().setPresentationWindow(window);
  EXPECT_EQ(Display().PresentationWindowHandle, window);
  const plat::RECT r = DisplayWindowRect();
  EXPECT_EQ(r.right, kWidth);
  EXPECT_EQ(r.bottom, kHeight);
}

}  // namespace
}  // namespace q7test
