// A stand-in DVD library: its 39 entries by name, each recording its call; the state answer is scripted.
#include <cstring>
#include <string>

#include "platform/mem.h"
#include "tests/modules/fakelibs/fake_dvd.h"

// C linkage keeps the exported names unmangled, so they can be looked up by their plain text.
// Default visibility exports them even in a build that hides symbols.
#define DVD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// One state for the loaded library. Calls add up and nothing here clears them, so a test that
// wants a fresh record resets it through the pointer it gets.
FakeDvdState g_state;

// Joins the name and the arguments with single spaces. A call without arguments is recorded as the
// bare name.
std::string Join(const char* name, std::initializer_list<int32_t> args) {
  std::string s = name;
  for (int32_t a : args) s += " " + std::to_string(a);
  return s;
}
// Unless an entry passes its own result, the answer is 1.
int32_t Record(const char* name, std::initializer_list<int32_t> args, int32_t result = 1) {
  g_state.calls.push_back(Join(name, args));
  return result;
}
}  // namespace

DVD_EXPORT FakeDvdState* fake_dvd_state() { return &g_state; }

// The window and the drive go into fields of their own, so the call text holds just the rectangle,
// as in "pvDVDCreate 0 0 320 240". A null drive is stored as an empty string.
DVD_EXPORT int32_t pvDVDCreate(uint32_t window, int32_t x, int32_t y, int32_t w, int32_t h, const char* drive) {
  g_state.createWindow = window;
  g_state.createDrive = drive ? drive : "";
  return Record("pvDVDCreate", {x, y, w, h}, g_state.createResult);
}
// Hands back a movable block with the terminator included, so "E:" takes 3 bytes. It is unlocked
// before it is returned and is not freed here; the caller takes it over.
DVD_EXPORT plat::HGLOBAL pvDVDGetDVDDrive(char*) {
  g_state.calls.emplace_back("pvDVDGetDVDDrive");
  const plat::HGLOBAL block = plat::GlobalAlloc(plat::GMEM_MOVEABLE, g_state.drive.size() + 1);
  std::memcpy(plat::GlobalLock(block), g_state.drive.c_str(), g_state.drive.size() + 1);
  plat::GlobalUnlock(block);
  return block;
}
DVD_EXPORT int32_t pvDVDGetState() { return Record("pvDVDGetState", {}, g_state.state); }
DVD_EXPORT int32_t pvDVDGetCurrentTimeSecs() { return Record("pvDVDGetCurrentTimeSecs", {}, g_state.currentSecs); }
// Leaves no entry in the record. It is the one export here that returns a double.
DVD_EXPORT double pvDVDDirectX() { return 7.5; }

// The name is turned into text by the preprocessor, so the recorded call cannot differ from the
// exported name.
#define DVD0(name) \
  DVD_EXPORT int32_t name() { return Record(#name, {}); }
#define DVD1(name) \
  DVD_EXPORT int32_t name(int32_t a) { return Record(#name, {a}); }
// Entries made with these macros answer 1, the getters included: pvDVDGetVolume gives 1, for
// example, whatever was set before.
DVD0(pvDVDPlay)
DVD1(pvDVDShow)
DVD1(pvDVDEnableCaptions)
DVD0(pvDVDStop)
DVD0(pvDVDEnd)
DVD0(pvDVDRewind)
DVD0(pvDVDFrameStep)
DVD0(pvDVDFastForward)
DVD0(pvDVDPause)
DVD0(pvDVDNextChapter)
DVD0(pvDVDPrevChapter)
DVD0(pvDVDReplayChapter)
DVD1(pvDVDPlayChapter)
DVD_EXPORT int32_t pvDVDPlayChapterInTitle(int32_t a, int32_t b) { return Record("pvDVDPlayChapterInTitle", {a, b}); }
DVD_EXPORT int32_t pvDVDPlayTime(int32_t a, int32_t b, int32_t c, int32_t d) {
  return Record("pvDVDPlayTime", {a, b, c, d});
}
DVD_EXPORT int32_t pvDVDPlayTimeTo(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) {
  return Record("pvDVDPlayTimeTo", {a, b, c, d, e, f, g});
}
DVD0(pvDVDFullScreen)
DVD1(pvDVDMute)
DVD1(pvDVDSetVolume)
DVD0(pvDVDGetVolume)
DVD0(pvDVDGetTitles)
DVD1(pvDVDGetChapters)
DVD0(pvDVDGetCurrentTitle)
DVD0(pvDVDGetCurrentChapter)
DVD0(pvDVDGetCurrentTime)
DVD0(pvDVDGetTitleTotalTime)
DVD0(pvDVDSourceResWidth)
DVD0(pvDVDSourceResHeight)
DVD0(pvDVDFrameRate)
DVD0(pvDVDTitleMenu)
DVD0(pvDVDRootMenu)
DVD1(pvDVDSelectButton)
DVD0(pvDVDGetTitleTotalTimeSecs)
#ifndef FAKE_DVD_MISSING_LAST
DVD_EXPORT int32_t pvDVDPassTimeValues(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) {
  // With FAKE_DVD_MISSING_LAST defined this entry is not built, so a lookup of this one name fails
  // while the others succeed.
  return Record("pvDVDPassTimeValues", {a, b, c, d, e, f, g});
}
#endif
