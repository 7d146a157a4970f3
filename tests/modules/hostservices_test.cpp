// The host-services object's handles, progress window, information texts and player, and the values and
// graphics contexts it hands out.
#include "modules/hostservices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/str_w.h"
#include "display/palette.h"
#include "display/services.h"
#include "modules/hostgc.h"
#include "modules/services.h"
#include "platform/gdi.h"
#include "platform/mem.h"
#include "platform/text.h"
#include "shell/services.h"
#include "tests/support/host_library.h"
#include "tests/support/services_fake.h"

namespace {

// Slot numbers of the handle interface. They start at 3 because slots 0 to 2 are query, add
// reference and release, and the order here has to match the interface's own.
enum { kNew = 3, kNewClear, kDispose, kGetSize, kResize, kLock, kUnlock, kFreeMemory };

// Holds one reference and releases it at the end of its scope. Declare it after the HostLibrary it
// comes from, so that it is destroyed first, and do not copy it, since each copy would release the
// same reference.
struct Interface {
  void* p = nullptr;
  Interface(const HostLibrary& host, const QelGuid& cls, const QelGuid& iid) : p(host.Make(cls, iid)) {}
  ~Interface() {
    if (p) QelRelease(p);
  }
  // The arguments go on with exactly the types written at the call, which is why callers spell out
  // uint32_t{2} or int32_t{0}: the slot must receive the width and signedness it was declared
  // with.
  template <class R = uint32_t, class... A>
  R Call(int slot, A... args) {
    return QelCall<R>(p, slot, args...);
  }
};

TEST(HostHandles, NumbersComeFromTheFreeListHead) {
  HostLibrary host;
  Interface h(host, qelid::kHostServices, qelid::kHandles);
  ASSERT_NE(h.p, nullptr);
  EXPECT_EQ(h.Call(kNew, uint32_t{10}), 1u);
  EXPECT_EQ(h.Call(kNewClear, uint32_t{20}), 2u);
  EXPECT_EQ(h.Call(kNew, uint32_t{30}), 3u);
  // The size is the one asked for; after the disposal below the same number answers 0.
  EXPECT_EQ(h.Call(kGetSize, uint32_t{2}), 20u);
  h.Call<void>(kDispose, uint32_t{2});
  EXPECT_EQ(h.Call(kGetSize, uint32_t{2}), 0u);
  // Handles 1 to 3 were given out and 2 came back, yet the next number is 4. A freed number is
  // reused only after those ahead of it in the list, so a stale handle does not soon name a new
  // block.
  EXPECT_EQ(h.Call(kNew, uint32_t{1}), 4u) << "2 waits at the tail";
  auto* p = h.Call<uint8_t*>(kLock, uint32_t{4});
  ASSERT_NE(p, nullptr);
  h.Call<void>(kUnlock, uint32_t{4});
  // A number that was never given out locks to null.
  EXPECT_EQ(h.Call<void*>(kLock, uint32_t{99}), nullptr);
  EXPECT_EQ(h.Call<int32_t>(kResize, uint32_t{4}, uint32_t{100}), 1);
  EXPECT_EQ(h.Call(kGetSize, uint32_t{4}), 100u);
  // Number 2 was disposed of, so resizing it answers 0 where the live handle above gave 1.
  EXPECT_EQ(h.Call<int32_t>(kResize, uint32_t{2}, uint32_t{100}), 0);
  // A detached block leaves the table and stays the caller's.
  Interface d(host, qelid::kHostServices, qelid::kHandleDetach);
  // Constructing d made a second host-services object with a table of its own. It is dropped and
  // replaced by an interface queried from h, so that both work on one table; d's destructor then
  // releases the queried reference.
  QelRelease(d.p);
  ASSERT_EQ(QelQuery(h.p, &qelid::kHandleDetach, &d.p), kQelOk) << "the same object's table";
  // Detaching hands over the underlying block of handle 3, still 30 bytes. The number is dead from
  // then on: its size reads 0, a second detach gives 0, and the caller frees the block.
  const MemHandle block = d.Call<MemHandle>(3, uint32_t{3});
  ASSERT_NE(block, 0u);
  EXPECT_EQ(MemSize(block), 30);
  EXPECT_EQ(h.Call(kGetSize, uint32_t{3}), 0u);
  EXPECT_EQ(d.Call<MemHandle>(3, uint32_t{3}), 0u);
  MemFree(block);
  EXPECT_GT(h.Call(kFreeMemory), 0u);
}

TEST(HostHandles, TableStopsAt8192AndDiesWithItsBlocks) {
  // Counted before the library exists and compared after the inner block has destroyed h and host,
  // so a block left behind by either would show.
  const size_t before = plat::test::LiveBlockCount();
  {
    HostLibrary host;
    Interface h(host, qelid::kHostServices, qelid::kHandles);
    uint32_t last = 0;
    for (int i = 0; i < 8192; ++i) last = h.Call(kNew, uint32_t{1});
    // Numbers run from 1 to 8192, which leaves 0 free to mean that no handle could be made.
    EXPECT_EQ(last, 8192u);
    EXPECT_EQ(h.Call(kNew, uint32_t{1}), 0u);
    h.Call<void>(kDispose, uint32_t{17});
    // In a full table the number just disposed of is the only free one, so 17 comes back at once,
    // with no other number ahead of it.
    EXPECT_EQ(h.Call(kNew, uint32_t{1}), 17u);
  }
  EXPECT_EQ(plat::test::LiveBlockCount(), before) << "the blocks left in the table are freed with it";
}

struct ProgressLog {
  std::vector<std::string> calls;
  // What the fake window answers to an open: 1 for opened, 0 for refused.
  int32_t open_answer = 1;
};
// The replacement functions below capture nothing and write to the log through this pointer, so it
// may be set only while the log is alive.
ProgressLog* g_progress = nullptr;

TEST(HostProgress, DrivesTheProgressWindow) {
  ScopedServices<ShellServices> shell(Shell());
  ProgressLog log;
  g_progress = &log;
  Shell().ProgressDialogOpen = [](const char* text, int32_t lo, int32_t hi, int32_t stop, int32_t templ) -> int32_t {
    g_progress->calls.push_back("open '" + std::string(text) + "' " + std::to_string(lo) + "-" + std::to_string(hi) +
                                " stop " + std::to_string(stop) + " template " + std::to_string(templ));
    return g_progress->open_answer;
  };
  Shell().ProgressDialogSetPosition = [](int32_t position, const char*) {
    g_progress->calls.push_back("position " + std::to_string(position));
  };
  Shell().ProgressDialogSetTitle = [](const char* text) { g_progress->calls.push_back("title " + std::string(text)); };
  Shell().ProgressDialogPump = []() -> int32_t { return 1; };
  HostLibrary host;
  Interface p(host, qelid::kHostServices, qelid::kProgress);
  EXPECT_EQ(p.Call(3, int32_t{1}), kQelOk);
  log.open_answer = 0;
  EXPECT_EQ(p.Call(3, int32_t{0}), kQelNotNow) << "one is open already";
  // A position is a share of the 0 to 1000 range: 1 of 3 gives 1000 / 3 = 333. A total of 0 gives
  // position 0 instead of a division by zero.
  p.Call(6, int32_t{1}, int32_t{3});
  p.Call(6, int32_t{5}, int32_t{0});
  const std::string long_title(100, 'x');
  // The 100 characters reach the window cut down to 63.
  p.Call(4, long_title.c_str());
  EXPECT_EQ(p.Call<int32_t>(7), 1);
  // The refused open is in the list too: the object passes each request on to the window and turns
  // its answer of 0 into kQelNotNow.
  const std::vector<std::string> want = {"open '' 0-1000 stop 1 template 230", "open '' 0-1000 stop 0 template 230",
                                         "position 333", "position 0", "title " + std::string(63, 'x')};
  EXPECT_EQ(log.calls, want);
  g_progress = nullptr;
}

TEST(HostInfo, SelectorsAndThePlayer) {
  HostLibrary host;
  Interface info(host, qelid::kHostServices, qelid::kInfo);
  char buffer[300] = "unchanged";
  EXPECT_EQ(info.Call(3, int32_t{7}, buffer, int32_t{300}), 0x80040013u);
  // Selector 2 succeeds with an empty text that overwrites the buffer, whereas selector 7 above is
  // rejected with an error code.
  EXPECT_EQ(info.Call(3, int32_t{2}, buffer, int32_t{300}), kQelOk);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(info.Call(3, int32_t{5}, buffer, int32_t{0}), kQelBadArgument);
  EXPECT_EQ(info.Call(3, int32_t{5}, buffer, int32_t{300}), kQelOk);
  EXPECT_STREQ(buffer, "Pelorvanta");

  ScopedServices<ModulesServices> modules(Modules());
  Interface player(host, qelid::kHostServices, qelid::kPlayer);
  // Points at something so that the failing call has to prove it clears the output.
  void* piece = &buffer;
  Modules().IsPieceOpen = []() -> int32_t { return 0; };
  EXPECT_EQ(player.Call(3, &piece), kQelNotAvailable);
  EXPECT_EQ(piece, nullptr);
  Modules().IsPieceOpen = []() -> int32_t { return 1; };
  ASSERT_EQ(player.Call(3, &piece), kQelOk);
  ASSERT_NE(piece, nullptr);
  // Paths of 261 characters or more are refused before any search.
  const std::string long_path(300, 'a');
  char resolved[261] = "unchanged";
  // Neither the path that is too long nor the capacity of 0 in the next call may write to the
  // result; the comparison after them covers both.
  EXPECT_EQ(QelCall(piece, 12, long_path.c_str(), resolved, int32_t{261}), kQelBadArgument);
  EXPECT_EQ(QelCall(piece, 12, "a.txt", resolved, int32_t{0}), kQelBadArgument);
  EXPECT_STREQ(resolved, "unchanged");
  // Without a presentation window the piece gives no context.
  ScopedServices<DisplayServices> display(Display());
  // With the window handle at 0 the call fails, and gc, preset to a non-null address, must come
  // back null.
  Display().PresentationWindowHandle = 0;
  void* gc = &buffer;
  EXPECT_EQ(QelCall(piece, 13, &gc), 0x800407ECu);
  EXPECT_EQ(gc, nullptr);
  QelRelease(piece);
}

TEST(HostValues, ConversionsAndCopies) {
  HostLibrary host;
  Interface v(host, qelid::kHostServices, qelid::kValues);
  QelValue value{};
  int32_t n = 0;
  // Conversion to an integer cuts towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down
  // would give -3.
  for (double d : {2.9, -2.9}) {
    ASSERT_EQ(v.Call(19, d, &value), kQelOk);
    EXPECT_EQ(v.Call(8, &value, &n), kQelOk);
    EXPECT_EQ(n, d > 0 ? 2 : -2);
    // Each value made by slot 19 or 20 in this test gets one slot 7 call before the variable is
    // filled again.
    v.Call(7, &value);
  }
  ASSERT_EQ(v.Call(20, "abcdefghij", &value), kQelOk);
  // A text that is no number gives an error and sets n to 0; it still held -2 from the loop.
  EXPECT_EQ(v.Call(8, &value, &n), 0x800407D9u);
  EXPECT_EQ(n, 0);
  char out[8] = "xxxxxxx";
  // The length passed is the number of text bytes and does not count the terminating zero: 4
  // yields abcd plus a zero, so the buffer must have room for one byte more.
  ASSERT_EQ(v.Call(12, &value, out, int32_t{4}), kQelOk);
  EXPECT_STREQ(out, "abcd");
  v.Call(7, &value);
  // A double-byte character is never split: lead byte 0x83 with its trail byte at positions 3 and 4.
  plat::test::SetActiveCodePage(932);
  DoubleByteFlag = 1;
  ASSERT_EQ(v.Call(20, "ab\x83\x8Ez", &value), kQelOk);
  // Three bytes would end on the lead byte alone, so the copy stops after two. With a length of 4
  // the pair fits whole and only the z is cut off.
  ASSERT_EQ(v.Call(12, &value, out, int32_t{3}), kQelOk);
  EXPECT_STREQ(out, "ab");
  ASSERT_EQ(v.Call(12, &value, out, int32_t{4}), kQelOk);
  EXPECT_STREQ(out, "ab\x83\x8E");
  // The flag and the code page are global, so both are put back for the tests that follow.
  DoubleByteFlag = 0;
  plat::test::SetActiveCodePage(1252);
  v.Call(7, &value);
  QelValue integer{1, 7};
  // Slot 12 copies texts only: an integer is refused and not turned into digits.
  EXPECT_EQ(v.Call(12, &integer, out, int32_t{3}), 0x800407DCu);
}

TEST(HostContexts, LockedContextsAndTheirBounds) {
  HostLibrary host;
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  void* gc = nullptr;
  ASSERT_EQ(NewQelGcForDC(host.lib, dc, 0, &gc), kQelOk);
  uint32_t depth = 7;
  EXPECT_EQ(QelCall(gc, kGcSlotGetDepth, &depth), kQelBadArgument) << "kind 3 without a bitmap word";
  EXPECT_EQ(depth, 0u);
  const QelGcRecord other{3, dc, 0, 0, 0};
  // A context made for a device context is locked: even a record of the same kind with the same dc
  // is refused.
  EXPECT_EQ(QelCall(gc, kGcSlotSetContext, &other), 0xFFFFFFFFu);
  plat::SetViewportOrgEx(dc, 10, 20, nullptr);
  plat::SetViewportExtEx(dc, 1, 1, nullptr);
  int32_t bounds[4] = {};
  ASSERT_EQ(QelCall(gc, kGcSlotGetBounds, bounds), kQelOk);
  // Bounds come as left, top, right, bottom, worked out from the viewport: origin 10, 20 plus
  // extent 1, 1 gives 11, 21. The rectangles given to the blit start with the top instead.
  EXPECT_EQ(std::vector<int32_t>(bounds, bounds + 4), (std::vector<int32_t>{10, 20, 11, 21}));
  const int32_t rect[4] = {0, 0, 1, 1};
  // Mode 5 is not drawn between device contexts, though the bridge test below shows it being
  // passed on for an image-library source.
  EXPECT_EQ(QelCall(gc, kGcSlotBlit, rect, gc, rect, int32_t{5}, static_cast<const uint8_t*>(nullptr),
                    plat::HRGN{0}),
            kQelNotImplemented);
  // The fourth byte of an ink says how to read the other three: 0 for a palette index, 1 for RGB.
  // A 2 is neither, so the blit is refused.
  const uint8_t bad_ink[8] = {0, 0, 0, 2, 0, 0, 0, 0};
  EXPECT_EQ(QelCall(gc, kGcSlotBlit, rect, gc, rect, int32_t{0}, bad_ink, plat::HRGN{0}), kQelBadArgument);
  void* attach = nullptr;
  ASSERT_EQ(QelQuery(gc, &qelid::kGcAttach, &attach), kQelOk);
  const QelGcRecord kind4{4, dc, 0, 0, 0};
  // A refused attach must leave the context as it was, which the kind read back afterwards
  // confirms.
  EXPECT_EQ(QelCall(attach, kGcAttachSlotAttach, &kind4, int32_t{0}, int32_t{0}), kQelBadArgument);
  QelGcRecord now{};
  QelCall(gc, kGcSlotGetContext, &now);
  EXPECT_EQ(now.kind, 3u) << "the old record stays";
  QelRelease(attach);
  QelRelease(gc);
  // The test created dc and deletes it itself, after the context using it has been released.
  plat::DeleteDC(dc);
}

// Image-library contexts (kind 7) go to the image-library bridge: a fake one records what it is asked.
struct BridgeLog {
  std::vector<uintptr_t> disposed;
  std::vector<uintptr_t> from, to;
  std::vector<int32_t> rects;
  int32_t mode = -1;
};
BridgeLog* g_bridge = nullptr;

TEST(HostContexts, ImageLibraryContextsGoThroughTheBridge) {
  HostLibrary host;
  BridgeLog log;
  g_bridge = &log;
  // Makes a context object with both interfaces, attaches the record and drops the attach
  // interface. The returned gc keeps the object alive and the caller releases it. EXPECT is used
  // because ASSERT returns without a value, which a lambda returning a pointer does not allow.
  auto contexts = [&](const QelGcRecord& record, int32_t owns) {
    void* gc = nullptr;
    void* attach = nullptr;
    EXPECT_EQ(QelCreateWithInterface(host.lib, &qelid::kGcObject, &qelid::kGc, &gc, &qelid::kGcAttach, &attach),
              kQelOk);
    EXPECT_EQ(QelCall(attach, kGcAttachSlotAttach, &record, owns, int32_t{0}), kQelOk);
    QelRelease(attach);
    return gc;
  };
  const int32_t from[4] = {1, 2, 3, 4}, to[4] = {5, 6, 7, 8};
  {
    // Without the bridge: kept, but neither measured nor drawn from.
    void* image = contexts(QelGcRecord{7, 0x55, 0, 0, 0}, 0);
    // Preset to nines so that the zero right and bottom checked below must have been written by
    // the failing call.
    int32_t bounds[4] = {9, 9, 9, 9};
    EXPECT_EQ(QelCall(image, kGcSlotGetBounds, bounds), kQelNoObject);
    EXPECT_EQ(bounds[2] | bounds[3], 0);
    EXPECT_EQ(QelCall(image, kGcSlotBlit, to, image, from, int32_t{0}, static_cast<const uint8_t*>(nullptr),
                      plat::HRGN{0}),
              kQelNotImplemented);
    QelRelease(image);
  }
  // The bridge entries are filled in only now, since the block above needs them empty.
  ImageLibraryGc().Dispose = [](uintptr_t* c) {
    g_bridge->disposed.push_back(*c);
    *c = 0;
  };
  // The width returned is the context word itself, so bounds of 0x66 prove that the right word
  // reached the bridge.
  ImageLibraryGc().Bounds = [](uintptr_t c, int32_t out[4]) -> QelResult {
    const int32_t b[4] = {0, 0, static_cast<int32_t>(c), 30};
    std::memcpy(out, b, sizeof b);
    return kQelOk;
  };
  ImageLibraryGc().Depth = [](uintptr_t, uint32_t* out) -> QelResult {
    *out = 24;
    return kQelOk;
  };
  ImageLibraryGc().Draw = [](const uintptr_t* s, const uintptr_t* d, const int32_t* r, const int32_t* dr,
                             int32_t mode, const uint8_t*, const void*, const void*, plat::HRGN) -> QelResult {
    g_bridge->from.assign(s, s + 7);
    g_bridge->to.assign(d, d + 7);
    g_bridge->rects.assign(r, r + 4);
    g_bridge->rects.insert(g_bridge->rects.end(), dr, dr + 4);
    g_bridge->mode = mode;
    // An unusual code, so that the caller can be seen to return the bridge's answer unchanged.
    return 0x80040099;
  };
  void* image = contexts(QelGcRecord{7, 0x66, 0, 0, 0}, 1);
  int32_t bounds[4] = {};
  ASSERT_EQ(QelCall(image, kGcSlotGetBounds, bounds), kQelOk);
  EXPECT_EQ(std::vector<int32_t>(bounds, bounds + 4), (std::vector<int32_t>{0, 0, 0x66, 30}));
  uint32_t depth = 0;
  ASSERT_EQ(QelCall(image, kGcSlotGetDepth, &depth), kQelOk);
  EXPECT_EQ(depth, 24u);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  void* target = nullptr;
  ASSERT_EQ(NewQelGcForDC(host.lib, dc, 0, &target), kQelOk);
  // The target is an ordinary device context, so one image-library side is enough to send the blit
  // to the bridge, and with it mode 5. The blit takes the destination rectangle first, but the
  // bridge receives the source first.
  EXPECT_EQ(QelCall(target, kGcSlotBlit, to, image, from, int32_t{5}, static_cast<const uint8_t*>(nullptr),
                    plat::HRGN{0}),
            0x80040099u)
      << "the bridge's answer";
  // Each context arrives as seven words that begin with the kind and the handle: 7 and 0x66 for
  // the source, 3 and the dc for the target.
  EXPECT_EQ(log.from, (std::vector<uintptr_t>{7, 0x66, 0, 0, 0, 16, 0}));
  EXPECT_EQ(log.to, (std::vector<uintptr_t>{3, static_cast<uintptr_t>(dc), 0, 0, 0, 0, 0}));
  EXPECT_EQ(log.rects, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "source rectangle, then destination";
  EXPECT_EQ(log.mode, 5);
  QelRelease(target);
  EXPECT_TRUE(log.disposed.empty());
  // The image was attached with owns set to 1, so its last release calls Dispose. This has to
  // happen before the bridge is reset and g_bridge is cleared.
  QelRelease(image);
  EXPECT_EQ(log.disposed, std::vector<uintptr_t>{0x66}) << "an owned image-library context is given back";
  ResetImageLibraryGc();
  g_bridge = nullptr;
  plat::DeleteDC(dc);
}

}  // namespace

namespace {

// Inks name RGB colours, or entries of the current palette; without a palette an index ink sets nothing.
TEST(HostContexts, InksFromRgbOrTheCurrentPalette) {
  // LOGPALETTE declares room for one entry; this struct has the same beginning with space for 16,
  // and is passed with a cast.
  struct Pal {
    plat::WORD version = 0x300, count = 16;
    plat::PALETTEENTRY entries[16] = {};
  } pal;
  // Entry i is (10 * i, i, 200), so each index gives a colour of its own: 5 gives (50, 5, 200) and
  // 9 gives (90, 9, 200).
  for (int i = 0; i < 16; ++i)
    pal.entries[i] = plat::PALETTEENTRY{static_cast<uint8_t>(i * 10), static_cast<uint8_t>(i), 200, 0};
  const plat::HPALETTE palette = plat::CreatePalette(reinterpret_cast<const plat::LOGPALETTE*>(&pal));
  ASSERT_NE(palette, 0u);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  struct Case {
    bool palette;
    // Two inks of four bytes each, the first for the text colour and the second for the
    // background.
    uint8_t ink[8];
    plat::COLORREF text, back;
  };
  const plat::COLORREF kText = 0x010203, kBack = 0x040506;
  // The second case mixes an RGB ink with an index ink. In the third, without a palette, the index
  // ink leaves the text at kText, while the RGB ink still sets the background.
  const Case cases[] = {
      {true, {5, 0, 0, 0, 9, 0, 0, 0}, plat::RGB(50, 5, 200), plat::RGB(90, 9, 200)},
      {true, {1, 2, 3, 1, 9, 0, 0, 0}, plat::RGB(1, 2, 3), plat::RGB(90, 9, 200)},
      {false, {5, 0, 0, 0, 7, 8, 9, 1}, kText, plat::RGB(7, 8, 9)},
  };
  for (const Case& c : cases) {
    // Replacing the current palette deletes it, so the case without a palette has to stay last; a
    // case after it could not use the handle again.
    SetCurrentPalette(c.palette ? palette : 0, 0, 0, 0);
    // Both colours are set anew for each case, so a colour left from the case before cannot pass
    // for a result.
    plat::SetTextColor(dc, kText);
    plat::SetBkColor(dc, kBack);
    SetInkColours(dc, c.ink);
    EXPECT_EQ(plat::GetTextColor(dc), c.text) << int{c.ink[0]};
    EXPECT_EQ(plat::GetBkColor(dc), c.back) << int{c.ink[4]};
  }
  SetCurrentPalette(0, 0, 0, 0);  // the current palette is deleted when replaced
  plat::DeleteDC(dc);
}

// A screen-compatible bitmap of the size in a memory DC, all blue.
struct BlueCanvas {
  plat::HDC dc = 0;
  plat::HBITMAP target = 0;
  plat::HGDIOBJ old = 0;
  BlueCanvas(int width, int height) {
    const plat::HDC screen = plat::GetDC(0);
    dc = plat::CreateCompatibleDC(screen);
    // Made to match the screen and not the new memory DC, which starts with a monochrome bitmap
    // and would lead to a monochrome canvas.
    target = plat::CreateCompatibleBitmap(screen, width, height);
    old = plat::SelectObject(dc, target);
    plat::ReleaseDC(0, screen);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) plat::SetPixel(dc, x, y, 0xFF0000);
  }
  ~BlueCanvas() {
    // The bitmap must be selected out of the DC before it can be deleted, so the old one goes back
    // first.
    plat::SelectObject(dc, old);
    plat::DeleteObject(target);
    plat::DeleteDC(dc);
  }
};

// A 4 x 1 DIB in memory: white, red, white, green.
struct SmallDib {
  // Rows of a DIB are padded to 4 bytes; four pixels of 3 bytes are exactly 12, so there is no
  // padding here. Bytes run blue, green, red, so 0, 0, 255 is red.
  plat::BITMAPINFOHEADER header{40, 4, 1, 1, 24, plat::BI_RGB, 12, 0, 0, 0, 0};
  uint8_t bits[12] = {255, 255, 255, 0, 0, 255, 255, 255, 255, 0, 255, 0};
};

TEST(HostContexts, TransparentModeKeepsTheDestinationUnderWhite) {
  HostLibrary host;
  BlueCanvas canvas(4, 1);
  const plat::HDC dc = canvas.dc;
  void* into = nullptr;
  ASSERT_EQ(NewQelGcForDC(host.lib, dc, 0, &into), kQelOk);
  SmallDib dib;
  Interface draw(host, qelid::kHostServices, qelid::kDrawUtilities);
  // A kind 2 record holds just the addresses of the header and the bits, so dib has to outlive the
  // context made from it.
  const QelGcRecord record{2, 0, reinterpret_cast<uintptr_t>(&dib.header), reinterpret_cast<uintptr_t>(dib.bits), 0};
  void* from = nullptr;
  ASSERT_EQ(draw.Call(8, &record, &from), kQelOk);
  uint32_t depth = 0;
  EXPECT_EQ(QelCall(from, kGcSlotGetDepth, &depth), kQelOk);
  EXPECT_EQ(depth, 24u);
  const int32_t rect[4] = {0, 0, 1, 4};  // top, left, bottom, right
  // Mode 36 leaves out the white source pixels: the first and third stay blue, while the red and
  // the green are drawn.
  ASSERT_EQ(QelCall(into, kGcSlotBlit, rect, from, rect, int32_t{36}, static_cast<const uint8_t*>(nullptr),
                    plat::HRGN{0}),
            kQelOk);
  std::vector<uint32_t> row;
  for (int x = 0; x < 4; ++x) row.push_back(plat::GetPixel(dc, x, 0));
  EXPECT_EQ(row, (std::vector<uint32_t>{0xFF0000, 0x0000FF, 0xFF0000, 0x00FF00}));
  // Mode 0 over the same canvas replaces the blue under the first pixel with white, so the earlier
  // result came from the mode and not from the source.
  ASSERT_EQ(QelCall(into, kGcSlotBlit, rect, from, rect, int32_t{0}, static_cast<const uint8_t*>(nullptr),
                    plat::HRGN{0}),
            kQelOk);
  EXPECT_EQ(plat::GetPixel(dc, 0, 0), 0xFFFFFFu) << "a plain copy";
  // A mask context on request, released with its bitmap.
  Interface mask(host, qelid::kHostServices, qelid::kMask);
  void* made = nullptr;
  // The mask arrives as a context of kind 3, a device context, and is locked like those from
  // NewQelGcForDC.
  ASSERT_EQ(mask.Call(6, &dib.header, static_cast<const void*>(dib.bits), &made, int32_t{0}), kQelOk);
  ASSERT_NE(made, nullptr);
  QelGcRecord m{};
  QelCall(made, kGcSlotGetContext, &m);
  EXPECT_EQ(m.kind, 3u);
  EXPECT_EQ(QelCall(made, kGcSlotSetContext, &m), 0xFFFFFFFFu) << "locked";
  QelRelease(made);
  QelRelease(from);
  QelRelease(into);
}

// Mode 8 from a 1-bit DIB: white reached from the picture's edge is matte (the destination shows), white
// enclosed by black is drawn. 5 x 5: a white border, a black ring, a white centre.
TEST(HostContexts, MatteModeFromAOneBitDib) {
  struct OneBit {
    // Five 1-bit pixels fit in one byte, padded to 4 bytes a row, which makes 20 bytes for five
    // rows. Bit 0 selects black and bit 1 white.
    plat::BITMAPINFOHEADER header{40, 5, 5, 1, 1, plat::BI_RGB, 20, 0, 0, 2, 0};
    uint8_t colours[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    // The highest bit is the leftmost pixel: 0xF8 is 11111, a white row; 0x88 is 10001, white at
    // both ends; 0xA8 is 10101, with the white centre. The rows read the same from top or bottom,
    // so the DIB's bottom-up order changes nothing.
    uint8_t bits[20] = {0xF8, 0, 0, 0, 0x88, 0, 0, 0, 0xA8, 0, 0, 0, 0x88, 0, 0, 0, 0xF8, 0, 0, 0};
  } dib;
  HostLibrary host;
  BlueCanvas canvas(5, 5);
  const plat::HDC dc = canvas.dc;
  void* into = nullptr;
  ASSERT_EQ(NewQelGcForDC(host.lib, dc, 0, &into), kQelOk);
  Interface draw(host, qelid::kHostServices, qelid::kDrawUtilities);
  const QelGcRecord record{2, 0, reinterpret_cast<uintptr_t>(&dib.header), reinterpret_cast<uintptr_t>(dib.bits), 0};
  void* from = nullptr;
  ASSERT_EQ(draw.Call(8, &record, &from), kQelOk);
  const int32_t rect[4] = {0, 0, 5, 5};
  ASSERT_EQ(QelCall(into, kGcSlotBlit, rect, from, rect, int32_t{8}, static_cast<const uint8_t*>(nullptr),
                    plat::HRGN{0}),
            kQelOk);
  struct Case {
    int x, y;
    uint32_t colour;
    const char* what;
  };
  // The centre at 2, 2 is as white as the border, but the black ring cuts it off from the edge. It
  // comes out white and not blue, so the matte depends on being reached and not on colour alone.
  for (const Case& c : {Case{0, 0, 0xFF0000, "the white border is matte"}, Case{4, 2, 0xFF0000, "the border"},
                        Case{1, 1, 0x000000, "the ring is drawn"}, Case{2, 1, 0x000000, "the ring"},
                        Case{2, 2, 0xFFFFFF, "the enclosed white is drawn"}})
    EXPECT_EQ(plat::GetPixel(dc, c.x, c.y), c.colour) << c.what;
  QelRelease(from);
  QelRelease(into);
}

// Mode 8 with no white reaching the picture's edges: there is no matte, so every pixel is drawn as it is
// (not ANDed over the destination), from a DIB and from a bitmap selected into a context alike.
TEST(HostContexts, MatteModeWithoutABackgroundDrawsEveryPixel) {
  struct NoWhite {
    plat::BITMAPINFOHEADER header{40, 3, 1, 1, 24, plat::BI_RGB, 12, 0, 0, 0, 0};
    // Three pixels take 9 bytes; the last three zeros pad the row to 12.
    uint8_t bits[12] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0};  // red, green, red
  } dib;
  HostLibrary host;
  Interface draw(host, qelid::kHostServices, qelid::kDrawUtilities);
  const QelGcRecord record{2, 0, reinterpret_cast<uintptr_t>(&dib.header), reinterpret_cast<uintptr_t>(dib.bits), 0};
  BlueCanvas selected(3, 1);
  // Paints over the blue with the same red, green, red as the DIB, so both passes expect one
  // result.
  for (int x = 0; x < 3; ++x) plat::SetPixel(selected.dc, x, 0, x == 1 ? 0x00FF00 : 0x0000FF);
  for (const bool from_dib : {true, false}) {
    SCOPED_TRACE(from_dib ? "a DIB" : "a selected bitmap");
    // A new blue canvas for each pass, so the second cannot succeed on what the first one drew.
    BlueCanvas canvas(3, 1);
    void* into = nullptr;
    ASSERT_EQ(NewQelGcForDC(host.lib, canvas.dc, 0, &into), kQelOk);
    void* from = nullptr;
    ASSERT_EQ(from_dib ? draw.Call(8, &record, &from) : NewQelGcForDC(host.lib, selected.dc, 0, &from), kQelOk);
    const int32_t rect[4] = {0, 0, 1, 3};
    EXPECT_EQ(QelCall(into, kGcSlotBlit, rect, from, rect, int32_t{8}, static_cast<const uint8_t*>(nullptr),
                      plat::HRGN{0}),
              kQelOk);
    std::vector<uint32_t> row;
    for (int x = 0; x < 3; ++x) row.push_back(plat::GetPixel(canvas.dc, x, 0));
    // Blue underneath makes the difference visible: red ANDed with blue, 0x0000FF and 0xFF0000,
    // would be black.
    EXPECT_EQ(row, (std::vector<uint32_t>{0x0000FF, 0x00FF00, 0x0000FF}));
    QelRelease(from);
    QelRelease(into);
  }
}

}  // namespace
