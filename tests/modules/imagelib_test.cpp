// The image-library bridge against a stand-in library: loading only when all 24 ordinals resolve, start-up
// and shutdown, the Kivo hand-over, the mode and blend table, target records, and the two drawing roads.
#include "modules/imagelib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/hostgc.h"
#include "modules/hostservices.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "tests/modules/fakelibs/fake_imagelib.h"
#include "tests/support/fake_library_install.h"
#include "tests/support/host_library.h"

namespace {

// Lets the tests check that starting the library, whether it works or not, leaves the process's
// current directory as it was.
std::string CurrentFolder() {
  char buffer[300] = {};
  plat::GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

// install_ is a member, so it is destroyed after TearDown has run: the library is stopped while
// the installed file is still in place.
class ImageLibrary : public ::testing::Test {
 protected:
  void TearDown() override {
    StopImageLibrary();
    ResetImageLibraryGc();
  }
  void Install(const char* built) { install_.Put(Q7_FAKE_LIBS, built, "C:\\APP\\PVIML32.DLL"); }
  // Looks the state up in the module the bridge itself has loaded, so the test reads the same
  // instance the bridge calls. The pointer lies in that module and must not be used after it is
  // unloaded.
  FakeImageLibraryState* State() {
    auto fn = reinterpret_cast<FakeImageLibraryStateFn>(plat::GetProcAddress(ImageLibraryModule(),
                                                                             "fake_imagelib_state"));
    return fn ? fn() : nullptr;
  }
  FakeLibraryInstall install_;
};

TEST_F(ImageLibrary, AMissingLibraryIsQuietAndLeavesTheFolderAlone) {
  plat::SetCurrentDirectoryA("C:\\WINDOWS");
  // The return value is 1 in the failing cases too, so it says nothing about success.
  // ImageLibraryStarted and ImageLibraryModule tell the outcomes apart.
  EXPECT_EQ(StartImageLibrary(), 1);
  EXPECT_EQ(ImageLibraryStarted(), 0u);
  EXPECT_EQ(ImageLibraryModule(), 0u);
  EXPECT_EQ(CurrentFolder(), "C:\\WINDOWS");
  // The address points at nothing. With no library loaded the call has to return without following
  // it.
  SetImageLibraryQelContext(reinterpret_cast<void*>(0x1234));
  StopImageLibrary();
  // Filled with ones so that the zero below shows the bounds are cleared when the call fails.
  int32_t bounds[4] = {1, 1, 1, 1};
  EXPECT_EQ(ImageLibraryImageBounds(1, bounds), kQelNoObject);
  EXPECT_EQ(bounds[2], 0);
}

// A module handle of 0 after the start shows that a library with one ordinal short is let go
// again, and not kept for the functions it does have.
TEST_F(ImageLibrary, ALibraryLackingAnOrdinalNeverCalledIsStillRefusedAndUnloaded) {
  Install("imagelib_no1634.so");
  plat::SetCurrentDirectoryA("C:\\WINDOWS");
  EXPECT_EQ(StartImageLibrary(), 1);
  EXPECT_EQ(ImageLibraryStarted(), 0u);
  EXPECT_EQ(ImageLibraryModule(), 0u);
  EXPECT_EQ(CurrentFolder(), "C:\\WINDOWS");
}

TEST_F(ImageLibrary, StartUpPassesTheBlockAndHandsTheKivoLibraryOverOnce) {
  Install("imagelib.so");
  plat::SetCurrentDirectoryA("C:\\WINDOWS");
  EXPECT_EQ(StartImageLibrary(), 1);
  EXPECT_EQ(CurrentFolder(), "C:\\WINDOWS");
  // Kept in a local because ImageLibraryModule gives 0 after the stop, while the load count has to
  // be asked for this very handle.
  const plat::HMODULE module = ImageLibraryModule();
  ASSERT_NE(module, 0u);
  EXPECT_EQ(ImageLibraryStarted(), 1u);
  FakeImageLibraryState* s = State();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->startFlags, 7);
  // Skips the pointer-sized field at offset 4, bytes 4 to 11 in a 64-bit build, whose value
  // differs from run to run. The rest of the 128-byte block must be zero.
  for (int i = 0; i < 128; ++i) {
    if (i < 4 || i >= 4 + static_cast<int>(sizeof(uintptr_t))) {
      EXPECT_EQ(s->startBlock[i], 0) << i;
    }
  }
  int dummy = 0;
  SetImageLibraryQelContext(&dummy);
  EXPECT_EQ(s->qelContext, &dummy);
  StopImageLibrary();
  EXPECT_EQ(ImageLibraryModule(), 0u);
  // s is not read after the stop, since it points into the module that has just been unloaded. A
  // count of 0 shows that the bridge gave back each load it took.
  EXPECT_EQ(plat::test::ModuleLoadCount(module), 0);
}

TEST_F(ImageLibrary, ALibraryThatRefusesToStartStaysLoadedAndStoppingDoesNothing) {
  Install("imagelib.so");
  setenv("FAKE_IMAGELIB_REFUSE", "1", 1);
  EXPECT_EQ(StartImageLibrary(), 1);
  unsetenv("FAKE_IMAGELIB_REFUSE");
  EXPECT_EQ(ImageLibraryStarted(), 0u);
  const plat::HMODULE module = ImageLibraryModule();
  ASSERT_NE(module, 0u);
  int dummy = 0;
  SetImageLibraryQelContext(&dummy);
  // The library is loaded but not started, so the context must be held back from it.
  EXPECT_EQ(State()->qelContext, nullptr);
  StopImageLibrary();
  EXPECT_EQ(plat::test::ModuleLoadCount(module), 1);
  EXPECT_EQ(State()->calls.back(), "imStartUp") << "no imShutDown";
  // StopImageLibrary leaves a library that did not start loaded, so the call in TearDown would
  // leave it too. This test helper makes the bridge forget it before the next test.
  image_library_test::ForgetImageLibrary();
}

TEST_F(ImageLibrary, TransferModesMapToLibraryModesAndBlendsChangeWeightAndMode) {
  struct Case {
    int32_t transfer;
    bool blend;
    int32_t level;
    uint32_t mode;
    uint32_t weight;
  };
  // Without the blend flag the weight is 256 and the level is ignored, as in the last row. With
  // it, a level above 0 gives 255 - level, so 128 gives 127 and 255 gives 0. Transfer 36 then
  // moves from mode 2 to 12 and transfer 0 from 0 to 10, but 34 keeps mode 14. Level 0 counts as
  // no blend.
  const Case cases[] = {
      {0, false, 0, 0, 256},   {1, false, 0, 4, 256},   {3, false, 0, 8, 256},    {8, false, 0, 0, 256},
      {9, false, 0, 0, 256},   {10, false, 0, 0, 256},  {32, false, 0, 10, 256},  {34, false, 0, 14, 256},
      {36, false, 0, 2, 256},  {41, false, 0, 28, 256}, {42, false, 0, 0, 256},   {-1, false, 0, 0, 256},
      {36, true, 128, 12, 127}, {0, true, 128, 10, 127}, {36, true, 0, 2, 256},   {34, true, 255, 14, 0},
      {36, false, 128, 2, 256},
  };
  for (const Case& c : cases) {
    // The options are 13 packed bytes: two colours of four bytes each, a 32-bit level at offset 8
    // and the blend flag at offset 12. The level is copied in with memcpy because a byte array
    // promises no alignment for an int32_t.
    uint8_t ink[13] = {1, 2, 3, 1, 4, 5, 6, 0};
    std::memcpy(ink + 8, &c.level, 4);
    ink[12] = c.blend ? 1 : 0;
    ImModeBlock block;
    uint8_t colours[8];
    ImageLibraryModeBlock(c.transfer, ink, &block, colours);
    EXPECT_EQ(block.mode, c.mode) << c.transfer << " level " << c.level;
    EXPECT_EQ(block.weight, c.weight) << c.transfer << " level " << c.level;
  }
}

TEST_F(ImageLibrary, ColoursGoToThePairOrToTheModeBlockForModes26And28) {
  const uint8_t ink[13] = {1, 2, 3, 1, 4, 5, 6, 0, 0, 0, 0, 0, 0};
  const uint8_t black[4] = {0, 0, 0, 1}, white[4] = {255, 255, 255, 1};
  ImModeBlock block;
  uint8_t colours[8];
  // In this mode the block carries the colours: a and b take the second ink colour and c the
  // first. The separate pair falls back to black and white.
  ImageLibraryModeBlock(40, ink, &block, colours);  // library mode 26
  EXPECT_EQ(block.mode, 26u);
  EXPECT_EQ(std::memcmp(block.a, ink + 4, 4), 0);
  EXPECT_EQ(std::memcmp(block.b, ink + 4, 4), 0);
  EXPECT_EQ(std::memcmp(block.c, ink, 4), 0);
  EXPECT_EQ(std::memcmp(colours, black, 4), 0);
  EXPECT_EQ(std::memcmp(colours + 4, white, 4), 0);
  // block still holds the values of the call before, where b was the second colour. The zeros
  // expected in b therefore show that the call clears it. In this mode the pair takes both ink
  // colours unchanged.
  ImageLibraryModeBlock(1, ink, &block, colours);
  EXPECT_EQ(std::memcmp(block.a, ink + 4, 4), 0);
  EXPECT_EQ(std::memcmp(block.b, "\0\0\0\0", 4), 0);
  EXPECT_EQ(std::memcmp(colours, ink, 8), 0);
  ImageLibraryModeBlock(1, nullptr, &block, colours);  // no options: black on white
  EXPECT_EQ(std::memcmp(colours, black, 4), 0);
  EXPECT_EQ(std::memcmp(colours + 4, white, 4), 0);
  EXPECT_EQ(block.weight, 256u);
}

TEST_F(ImageLibrary, TargetRecordsFollowTheContextKinds) {
  struct Case {
    uintptr_t context[5];
    uintptr_t target[8];
  };
  // Word 0 is the kind and the other words move to places that depend on it. Kind 1 puts word 1 at
  // index 4 and word 2 at index 3, while kind 3 puts them at 4 and 5. Kind 7, an image, becomes
  // target kind 4 with its word at index 2. Kind 5 has no target and gives eight zeros.
  const Case cases[] = {
      {{1, 11, 12, 0, 0}, {1, 0, 0, 12, 11, 0, 0, 0}},
      {{2, 11, 12, 13, 0}, {2, 1, 0, 0, 11, 0, 13, 12}},
      {{3, 11, 12, 0, 0}, {3, 0, 0, 0, 11, 12, 0, 0}},
      {{7, 11, 0, 0, 0}, {4, 0, 11, 0, 0, 0, 0, 0}},
      {{5, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the check: ImageLibraryTarget has to write the eight words
    // itself, zeros included.
    uintptr_t out[8];
    ImageLibraryTarget(c.context, out);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], c.target[i]) << "kind " << c.context[0] << " word " << i;
  }
}

// Starts each drawing test with a running library that has its context. host_ is destroyed only
// after TearDown, so the library is stopped while the context it was given still exists.
class ImageLibraryDrawing : public ImageLibrary {
 protected:
  // The order matters: the file must be in place before the start, and State needs a loaded module
  // to look in. state_ stays valid until TearDown unloads the library.
  void SetUp() override {
    Install("imagelib.so");
    StartImageLibrary();
    SetImageLibraryQelContext(host_.lib);
    state_ = State();
    ASSERT_NE(state_, nullptr);
  }
  HostLibrary host_;
  FakeImageLibraryState* state_ = nullptr;
};

// Transfer 34 maps to library mode 14, yet the copy to a window context is made with mode 0. The
// same call with an image as the destination shows the 14 arriving.
TEST_F(ImageLibraryDrawing, AWindowDestinationDropsTheModeAndRectanglesTurnIntoLibraryOrder) {
  const uintptr_t source[7] = {7, 0x55, 0, 0, 0, 16, 0};
  const uintptr_t window[7] = {1, 21, 22, 0, 0, 0, 0};
  const plat::RECT from{1, 2, 3, 4}, to{10, 20, 30, 40};
  EXPECT_EQ(ImageLibraryDrawImage(source, window, &from, &to, 34, nullptr, nullptr, nullptr, 0), kQelOk);
  ASSERT_EQ(state_->copies.size(), 1u);
  const FakeImageCopy& c = state_->copies[0];
  EXPECT_EQ(c.mode.mode, 0u);
  EXPECT_EQ(c.source[0], 4u);
  EXPECT_EQ(c.source[2], 0x55u);
  EXPECT_EQ(c.destination[0], 1u);
  EXPECT_EQ(c.destination[3], 22u);
  // A RECT is left, top, right, bottom and the library wants top, left, bottom, right, so 1, 2, 3,
  // 4 arrives as 2, 1, 4, 3.
  const int32_t f[4] = {2, 1, 4, 3}, t[4] = {20, 10, 40, 30};
  EXPECT_EQ(std::memcmp(c.from, f, sizeof f), 0);
  EXPECT_EQ(std::memcmp(c.to, t, sizeof t), 0);
  // An image-library destination keeps it; a failed copy is 0x80040014.
  const uintptr_t image[7] = {7, 0x66, 0, 0, 0, 0, 0};
  state_->copyResult = 0;
  EXPECT_EQ(ImageLibraryDrawImage(source, image, &from, &to, 34, nullptr, nullptr, nullptr, 0), kQelNoObject);
  EXPECT_EQ(state_->copies.back().mode.mode, 14u);
  // A missing rectangle does nothing.
  EXPECT_EQ(ImageLibraryCopyBits(source, window, nullptr, &to, 0, nullptr, 0), kQelOk);
  // Still the two copies made before: the call with a null source rectangle returned success
  // without reaching the library.
  EXPECT_EQ(state_->copies.size(), 2u);
}

TEST_F(ImageLibraryDrawing, AMemoryDcWithModeZeroAndNoInkTakesTheDirectRoad) {
  const uintptr_t source[7] = {7, 0x55, 0, 0, 0, 16, 0};
  const uintptr_t memory[7] = {3, 31, 32, 0, 0, 0, 0};
  const plat::RECT r{0, 0, 8, 8};
  EXPECT_EQ(ImageLibraryDrawImage(source, memory, &r, &r, 0, nullptr, nullptr, nullptr, 0), kQelOk);
  // One recorded copy means no temporary image was used; composing takes three, as the next test
  // shows.
  ASSERT_EQ(state_->copies.size(), 1u);
  EXPECT_EQ(state_->copies[0].destination[0], 3u);
}

// The caller's mode applies to the middle copy alone. The first brings the pixels under the
// destination into a temporary image, the second blends the source over them there, and the third
// puts the finished image back.
TEST_F(ImageLibraryDrawing, AMemoryDcWithABlendComposesThroughATemporaryImage) {
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  // A 1-bit bitmap, so that its colour table is handed over too.
  const plat::HBITMAP bitmap = plat::CreateBitmap(16, 12, 1, 1, nullptr);
  ASSERT_NE(bitmap, 0u);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  const uintptr_t source[7] = {7, 0x55, 0, 0, 0, 16, 0};
  const uintptr_t memory[7] = {3, dc, bitmap, 0, 0, 0, 0};
  // Black and white as the two colours, with level 128 and the blend flag set, so transfer 36 must
  // reach the library as mode 12 with weight 127.
  uint8_t ink[13] = {0, 0, 0, 1, 255, 255, 255, 1};
  const int32_t level = 128;
  std::memcpy(ink + 8, &level, 4);
  ink[12] = 1;
  const plat::RECT from{0, 0, 6, 4}, to{2, 3, 8, 7};
  EXPECT_EQ(ImageLibraryDrawImage(source, memory, &from, &to, 36, ink, nullptr, nullptr, 77), kQelOk);
  // The temporary image has the size of the destination rectangle, not of the bitmap: 7 - 3 = 4
  // high and 8 - 2 = 6 wide, given in that order.
  const int32_t imageArgs[5] = {1, 0, 4, 6, 2};
  EXPECT_EQ(std::memcmp(state_->imageArgs, imageArgs, sizeof imageArgs), 0);
  ASSERT_EQ(state_->copies.size(), 3u);
  // The destination's pixels into the image, the source with the caller's mode over them, the image back.
  EXPECT_EQ(state_->copies[0].source[0], 2u);
  EXPECT_EQ(state_->copies[0].destination[0], 4u);
  EXPECT_EQ(state_->copies[0].mode.mode, 0u);
  // The destination 2, 3, 8, 7 in library order is 3, 2, 7, 8. Inside the temporary image the same
  // area starts at the origin and is 0, 0, 4, 6.
  const int32_t under[4] = {3, 2, 7, 8}, whole[4] = {0, 0, 4, 6};
  EXPECT_EQ(std::memcmp(state_->copies[0].from, under, sizeof under), 0);
  EXPECT_EQ(std::memcmp(state_->copies[0].to, whole, sizeof whole), 0);
  EXPECT_EQ(state_->copies[1].source[2], 0x55u);
  EXPECT_EQ(state_->copies[1].mode.mode, 12u);
  EXPECT_EQ(state_->copies[1].mode.weight, 127u);
  // The clip goes with the source's copy into the temporary image, and the copy back to the
  // destination has none.
  EXPECT_EQ(state_->copies[1].clip, 77u);
  EXPECT_EQ(state_->copies[2].source[0], 4u);
  EXPECT_EQ(state_->copies[2].destination[0], 3u);
  EXPECT_EQ(state_->copies[2].mode.mode, 0u);
  EXPECT_EQ(std::memcmp(state_->copies[2].to, under, sizeof under), 0);
  EXPECT_EQ(state_->copies[2].clip, 0u);
  // A bitmap of 1 bit has two colours, so the table measures 14 + 2 * 8 = 30 bytes.
  EXPECT_EQ(state_->tableColours, 2);
  // Each colour at 14 + 8 i as 16-bit red, green, blue, the byte repeated: black, then white.
  ASSERT_EQ(state_->tableBytes.size(), 30u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(state_->tableBytes[14 + k], 0) << k;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(state_->tableBytes[22 + k], 0xFF) << k;
  EXPECT_EQ(state_->liveObjects, 0) << "everything made for the drawing is disposed";
  EXPECT_EQ(state_->calls.back(), "imGcDispose");
  // The bitmap has to leave the device context before it is deleted, because GDI does not delete a
  // bitmap that is still selected.
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
}

TEST_F(ImageLibraryDrawing, BoundsAndDepthComeFromTheImageInformation) {
  int32_t bounds[4] = {};
  EXPECT_EQ(ImageLibraryImageBounds(0x55, bounds), kQelOk);
  const int32_t want[4] = {0, 0, 64, 48};
  EXPECT_EQ(std::memcmp(bounds, want, sizeof want), 0);
  uint32_t depth = 0;
  EXPECT_EQ(ImageLibraryImageDepth(0x55, &depth), kQelOk);
  EXPECT_EQ(depth, 8u);
  state_->infoResult = 0;
  depth = 99;
  EXPECT_EQ(ImageLibraryImageDepth(0x55, &depth), kQelNoObject);
  EXPECT_EQ(depth, 99u);
  EXPECT_EQ(ImageLibraryImageBounds(0x55, bounds), kQelNoObject);
  EXPECT_EQ(bounds[2], 0);
}

TEST_F(ImageLibraryDrawing, AContextForAnImageDoesNotOwnIt) {
  void* gc = nullptr;
  ASSERT_EQ(NewQelGcForImage(&gc, 0x77), kQelOk);
  QelGcRecord record{};
  EXPECT_EQ(QelCall(gc, kGcSlotGetContext, &record), kQelOk);
  EXPECT_EQ(record.kind, 7u);
  EXPECT_EQ(record.w1, 0x77u);
  // Counted after the wrapper is made, so only calls caused by the release could change the
  // number.
  const size_t before = state_->calls.size();
  QelRelease(gc);
  EXPECT_EQ(state_->calls.size(), before) << "releasing the wrapper leaves the context alone";
}

TEST_F(ImageLibraryDrawing, AGraphicsContextsBlitFromAnImageReachesTheLibraryWithItsRectanglesAsGiven) {
  // Connects the graphics contexts to the image-library bridge; the blit below goes through a
  // context's own slot and not through a bridge function.
  InstallImageLibraryServices();
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  void* target = nullptr;
  ASSERT_EQ(NewQelGcForDC(host_.lib, dc, 0, &target), kQelOk);
  void* image = nullptr;
  ASSERT_EQ(NewQelGcForImage(&image, 0x55), kQelOk);
  // The contexts' rectangles are top, left, bottom, right, the library's order too.
  const int32_t to[4] = {10, 20, 30, 40}, from[4] = {1, 2, 3, 4};
  // The null ink and the zero clip are given their exact types, since a bare nullptr would reach
  // QelCall as std::nullptr_t and not as a pointer to bytes.
  EXPECT_EQ((QelCall(target, kGcSlotBlit, to, static_cast<const void*>(image), from, int32_t{0},
                     static_cast<const uint8_t*>(nullptr), plat::HRGN{0})),
            kQelOk);
  ASSERT_EQ(state_->copies.size(), 1u);
  // Both rectangles arrive unchanged, unlike the RECTs given to ImageLibraryDrawImage, whose pairs
  // are swapped. A swap here as well would turn 10, 20, 30, 40 into 20, 10, 40, 30.
  EXPECT_EQ(std::memcmp(state_->copies[0].from, from, sizeof from), 0);
  EXPECT_EQ(std::memcmp(state_->copies[0].to, to, sizeof to), 0);
  EXPECT_EQ(state_->copies[0].source[0], 4u);
  EXPECT_EQ(state_->copies[0].destination[0], 3u);
  EXPECT_EQ(state_->copies[0].destination[4], dc);
  // The contexts are released before the device context that target was made for is deleted.
  QelRelease(image);
  QelRelease(target);
  plat::DeleteDC(dc);
}

}  // namespace
