/*
 * Puts a window into the test window system and display objects that fill themselves with one
 * colour, so that tests can compare pixels and message order. AddPainted stores a name, a colour
 * and the id of PaintedProc in an object's record; PaintedProc reads name and colour back from the
 * object's bytes at each message, logs it, and fills on a paint message. SetUp and TearDown reset
 * the window, GDI, screen and palette state that is shared between tests.
 */
#include "tests/support/paint_scene.h"

#include <algorithm>

#include "base/byteio.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "platform/window.h"

namespace q7test {

namespace {

constexpr const char* kClass = "Q7PaintScene";
constexpr size_t kNameOffset = kObjHeaderSize;
constexpr size_t kNameSize = 8;
// The colour is a little-endian u32 right after the eight name bytes, which must be where
// KindRecord puts the name.
constexpr size_t kColourOffset = kObjHeaderSize + kNameSize;

// Points at the running fixture's log and is null otherwise, so messages sent while the window is
// destroyed are not logged.
std::vector<std::string>* g_log = nullptr;

int32_t PaintedProc(DisplayObject* o, uint16_t message, void* parameter) {
  const char* name = reinterpret_cast<const char*>(ObjectBytes(o) + kNameOffset);
  // A name of eight characters has no terminator, hence strnlen. Object "a" getting message 0 logs
  // "a0".
  if (g_log) g_log->push_back(std::string(name, strnlen(name, kNameSize)) + std::to_string(message));
  if (message != kMsgPaint) return DisplayObjectDefaultProc(o, message, parameter);
  const auto* p = static_cast<const ObjectParams*>(parameter);
  if (g_log && ObjectOwnList(o)) g_log->push_back(std::string(name, strnlen(name, kNameSize)) + " draws");
  FillObjectAreas(o, p->dc, LoadU32LE(ObjectBytes(o) + kColourOffset));
  return 0;
}

}  // namespace

void PaintSceneFixture::SetUp() {
  DisplayListFixture::SetUp();
  plat::test::ResetWindowSystem();
  plat::test::ResetGdi();
  g_log = &log;
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = kClass;
  plat::RegisterClassA(&wc);
  window = plat::CreateWindowExA(0, kClass, "", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, kWidth, kHeight, 0, 0, 0,
                                 nullptr);
  ASSERT_NE(window, 0u);
  // A new visible window starts with an area to update; clearing it lets a test begin with nothing
  // to paint.
  plat::ValidateRect(window, nullptr);
  ResetScreenState();
  ResetPaletteState();
  InstallScreenServices();
  InstallPaletteServices();
  SetPresentationWindow(window);
}

void PaintSceneFixture::TearDown() {
  ResetScreenState();
  ResetPaletteState();
  g_log = nullptr;
  if (window) plat::DestroyWindow(window);
  plat::test::ResetWindowSystem();
  DisplayListFixture::TearDown();
  plat::test::ResetGdi();
}

uint32_t PaintSceneFixture::AddPainted(const plat::RECT& bounds, uint16_t flags, plat::COLORREF colour,
                                       const char* name) {
  std::vector<uint8_t> r = KindRecord(bounds, static_cast<uint16_t>(flags | kObjLive), name);
  r.resize(kColourOffset + 4);
  // The record's first word is its size, so it must be written again after the colour has made the
  // record longer.
  StoreU16LE(r.data(), static_cast<uint16_t>(r.size()));
  StoreU32LE(r.data() + kColourOffset, colour);
  StoreU32LE(r.data() + kObjProc, DisplayProcId(PaintedProc));
  return RecordListAdd(GlobalDisplayList(), r.data());
}

void PaintSceneFixture::MoveObject(uint32_t id, const plat::RECT& bounds) {
  ObjectParams p;
  p.rect = bounds;
  // Queued before and after the change: the first call covers the old place, and without it the
  // old image would stay there.
  Send(id, kMsgQueueLayer, nullptr);
  Send(id, kMsgSetBounds, &p);
  Send(id, kMsgQueueLayer, nullptr);
}

std::vector<plat::COLORREF> PaintSceneFixture::WindowPixels() {
  std::vector<plat::COLORREF> pixels;
  pixels.reserve(static_cast<size_t>(kWidth) * kHeight);
  // Pixel (x, y) lands at index y * 640 + x. Screen positions serve as window positions because
  // the window sits at 0, 0.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.push_back(plat::test::ScreenPixel(x, y));
  return pixels;
}

void PaintSceneFixture::Scribble() {
  const plat::HDC dc = plat::GetDC(window);
  // A pixel that still has this colour after a pass was not painted by it.
  const plat::HBRUSH brush = plat::CreateSolidBrush(plat::RGB(1, 2, 3));
  const plat::RECT all{0, 0, kWidth, kHeight};
  plat::FillRect(dc, &all, brush);
  plat::DeleteObject(brush);
  plat::ReleaseDC(window, dc);
}

int PaintSceneFixture::CountLogged(const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

}  // namespace q7test
