// The DVD bridge (see dvdlib.h).
#include "modules/dvdlib.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/node.h"
#include "display/services.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "expr/sysvar.h"
#include "modules/outsidelib.h"
#include "modules/services.h"
#include "platform/mem.h"
#include "platform/module.h"
#include "shell/services.h"

// Drives DVD playback through a library that is loaded at run time and reached through a table of
// its exported functions. StartDvdLibrary fills the table; until that succeeds, calls through it
// give 0. StartDvdForIcon reads an icon's properties, creates the video and starts it, DvdIdleTask
// then watches for its end, and DvdEnd closes it. The module state handler pauses, resumes or ends
// playback with the piece. InstallDvdServices publishes all this to the rest of the engine.
const char* const kDvdEntryNames[kDvdEntryCount] = {
    "pvDVDCreate", "pvDVDPlay", "pvDVDGetDVDDrive", "pvDVDShow", "pvDVDEnableCaptions", "pvDVDStop", "pvDVDEnd",
    "pvDVDRewind", "pvDVDFrameStep", "pvDVDFastForward", "pvDVDPause", "pvDVDNextChapter", "pvDVDPrevChapter",
    "pvDVDReplayChapter", "pvDVDPlayChapter", "pvDVDPlayChapterInTitle", "pvDVDPlayTime", "pvDVDPlayTimeTo",
    "pvDVDFullScreen", "pvDVDMute", "pvDVDSetVolume", "pvDVDGetVolume", "pvDVDGetTitles", "pvDVDGetChapters",
    "pvDVDGetCurrentTitle", "pvDVDGetCurrentChapter", "pvDVDGetCurrentTime", "pvDVDGetTitleTotalTime",
    "pvDVDSourceResWidth", "pvDVDSourceResHeight", "pvDVDFrameRate", "pvDVDGetState", "pvDVDTitleMenu",
    "pvDVDRootMenu", "pvDVDSelectButton", "pvDVDGetTitleTotalTimeSecs", "pvDVDGetCurrentTimeSecs",
    "pvDVDDirectX", "pvDVDPassTimeValues",
};
// The numbers are slots in the name table, and each of 0 to 38 occurs once. The order decides
// which missing name stops the binding first; the finished table is the same for any order.
const int8_t kDvdBindOrder[kDvdEntryCount] = {35, 36, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                              24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 37, 38};

namespace {

// Values are indexes into kDvdEntryNames and must follow its order. The jump to 30 passes over
// slots 26 to 29, which are bound like the others but have no constant here.
enum Slot {
  kCreate = 0, kPlay, kGetDrive, kShow, kCaptions, kStop, kEnd, kRewind, kFrameStep, kFastForward, kPause,
  kNextChapter, kPrevChapter, kReplayChapter, kPlayChapter, kPlayChapterInTitle, kPlayTime, kPlayTimeTo,
  kFullScreen, kMute, kSetVolume, kGetVolume, kGetTitles, kGetChapters, kGetCurrentTitle, kGetCurrentChapter,
  kFrameRate = 30, kGetState, kTitleMenu, kRootMenu, kSelectButton, kTitleTotalSecs, kCurrentSecs, kDirectX,
  kPassTimeValues,
};

using Fn0 = int32_t (*)();
using Fn1 = int32_t (*)(int32_t);
using Fn2 = int32_t (*)(int32_t, int32_t);
using Fn4 = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
using Fn7 = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using CreateFn = int32_t (*)(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height, const char* drive);
using DriveFn = plat::HGLOBAL (*)(char* buffer);
using RealFn = double (*)();

// Becomes 1 after all names are bound, so a nonzero value also means that g_entries has no null
// entry.
uint32_t g_loaded = 0;
// A flag, 0 or 1, telling whether the library's create call succeeded; it is not a window handle.
uint32_t g_window = 0;
plat::HMODULE g_module = 0;
plat::FARPROC* g_entries = nullptr;

// The cast is unchecked, so Fn has to match the signature of the export in that slot. Without the
// library the result is 0, which a caller can't tell from a real 0 returned by it.
template <typename Fn, typename... A>
int32_t Call(int slot, A... args) {
  if (!g_loaded) return 0;
  return reinterpret_cast<Fn>(g_entries[slot])(args...);
}

// Also cleans up after a load that stopped halfway: deleting a null table is harmless and the
// module is freed only if it was obtained.
void Unload() {
  delete[] g_entries;
  g_entries = nullptr;
  if (g_module) plat::FreeLibrary(g_module);
  g_module = 0;
  g_loaded = 0;
  g_window = 0;
}

// 0 loaded and bound; 2 not loaded, 8 no memory for the table, 8005 a name missing.
int32_t Load() {
  g_module = LoadProgramFolderLibrary(kDvdLibraryFile);
  if (!g_module) return 2;
  // The nothrow form makes the null test below meaningful, and the trailing parentheses start all
  // entries as null.
  g_entries = new (std::nothrow) plat::FARPROC[kDvdEntryCount]();
  if (!g_entries) return 8;
  for (const int8_t slot : kDvdBindOrder) {
    g_entries[slot] = plat::GetProcAddress(g_module, kDvdEntryNames[slot]);
    if (!g_entries[slot]) return 8005;
  }
  return 0;
}

// Hours, minutes and seconds of a time in seconds; 0, 0, 0 for none.
void SplitTime(int32_t t, int32_t out[3]) {
  if (t <= 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // 3725 seconds become 1, 2 and 5. Each part is cut to a byte, so the hours wrap to 0 at 256.
  out[0] = static_cast<uint8_t>(t / 3600);
  out[1] = static_cast<uint8_t>((t % 3600) / 60);
  out[2] = static_cast<uint8_t>(t % 60);
}

// The shift binds tighter than the mask, so this picks bit n: an attribute of 0x88 is true for 3
// and 7.
bool Bit(uint32_t icon, int n) { return (DvdLinksTable().IconAttr(icon, kAttrVideoTypeByte0) >> n & 1) != 0; }

}  // namespace

// Fills the table with the real engine functions. Most entries look up their service when called
// rather than now, so services installed later are still found.
DvdLinks::DvdLinks() {
  PresentationWindow = [] { return Display().PresentationWindowHandle; };
  // A shell that has not supplied this function counts as having no menu bar.
  MenuBarShown = [] { return Shell().IsMenuBarShown ? Shell().IsMenuBarShown() : 0; };
  WindowWidth = [] {
    Value v;
    ClearValue(&v);
    GetSysVarValue(0, SysVarIdByName("WindowWidth"), 0, &v);
    return ValueAsInteger(&v);
  };
  WindowHeight = [] {
    Value v;
    ClearValue(&v);
    GetSysVarValue(0, SysVarIdByName("WindowHeight"), 0, &v);
    return ValueAsInteger(&v);
  };
  // The flag is rewritten on each call and describes that property alone, so it must be read
  // before the next call reuses the same variable. It separates an absent property from one whose
  // value is 0.
  IconNumber = [](uint32_t icon, uint16_t property, int32_t* has) {
    *has = NodeHasProp(icon, property) ? 1 : 0;
    return GetIconPropertyInt(icon, property, 0);
  };
  DriveText = [](uint32_t icon, char* buffer, int32_t size) {
    // Emptied first, so an icon without a drive property, or one whose expression fails, yields an
    // empty string.
    buffer[0] = '\0';
    if (!NodeHasProp(icon, kDvdPropDrive)) return;
    Value v;
    ClearValue(&v);
    if (EvaluateIconProperty(icon, kDvdPropDrive, &v, icon) == 0) {
      ConvertValue(&v, kValueString);
      if (const char* text = LockValueText(&v)) {
        std::strncpy(buffer, text, static_cast<size_t>(size) - 1);
        // strncpy writes no terminator when the text fills the space, so the last byte is set by
        // hand.
        buffer[size - 1] = '\0';
        UnlockValueText(&v);
      }
    }
    FreeValue(&v);
  };
  IconAttr = [](uint32_t icon, uint32_t code) { return NodeGetAttr(icon, code); };
  // Each variable is assigned before its event is raised, so whatever the event wakes reads the
  // new value. Height goes first, which means the width is still the old one during the height
  // event.
  SetWindowSize = [](uint32_t icon, int32_t width, int32_t height) {
    Value v;
    ClearValue(&v);
    SetValueInteger(height, &v);
    SetSysVarValue(icon, kSysVarDvdWindowHeight, 0, &v);
    RaiseEvent(1, kSysVarDvdWindowHeight);
    SetValueInteger(width, &v);
    SetSysVarValue(icon, kSysVarDvdWindowWidth, 0, &v);
    RaiseEvent(1, kSysVarDvdWindowWidth);
  };
  CreateVideoWindow = [](uint32_t icon) { Shell().CreateVideoWindow(icon); };
  DestroyVideoWindow = [] { Shell().DestroyVideoWindow(); };
  VideoWindowIcon = [] { return Shell().GetVideoOverlayWord ? Shell().GetVideoOverlayWord() : 0u; };
  SetVideoOverlayWord = [](uint32_t word) { Shell().SetVideoOverlayWord(word); };
  IsPieceOpen = [] { return Modules().IsPieceOpen(); };
  IconValid = [](uint32_t icon) -> int32_t { return NodeIsValid(icon); };
  RemoveTrigger = [](uint32_t icon, uint16_t property) { ::RemoveTrigger(icon, property); };
  SyncStateIs2 = [] { return SyncPointPending(2); };
  SyncPointReached = [](uint32_t icon) { ::SyncPointReached(2, 11, icon); };
  ReleaseWaitingIcon = [](uint32_t icon) { ::ReleaseWaitingIcon(icon); };
  ContextIcon = [] { return Engine().ContextIcon; };
  // Icon 0 is ruled out before its node type is asked for.
  IconIsVideo = [](uint32_t icon) -> int32_t { return icon && NodeGetType(icon) == 11; };
  EngineStopped = []() -> int32_t { return Engine().KernelStoppedFlag != 0; };
  StepState = [] { return Kernel().stepState; };
  PropertyHasValue = [](uint32_t icon, uint16_t property) -> int32_t {
    return GetIconPropertyValue(icon, property, 0) != 0;
  };
}

// Built on first use and shared from then on, so replacing a function in it affects all later DVD
// calls.
DvdLinks& DvdLinksTable() {
  static DvdLinks links;
  return links;
}

// Returns 1 whether or not the library could be loaded; DvdIsLoaded gives the real outcome. A
// partial load is undone at once.
int32_t StartDvdLibrary() {
  if (Load() == 0)
    g_loaded = 1;
  else
    Unload();
  return 1;
}

void StopDvdLibrary() {
  if (g_loaded) Unload();
}

int32_t DvdIsLoaded() { return static_cast<int32_t>(g_loaded); }
int32_t DvdWindowMade() { return static_cast<int32_t>(g_window); }
plat::HMODULE DvdLibraryModule() { return g_module; }

// Needs both the library and a presentation window, and gives 0 without either. A null drive is
// passed on as an empty string.
int32_t DvdCreate(int32_t x, int32_t y, int32_t width, int32_t height, const char* drive) {
  if (!g_loaded) return 0;
  const plat::HWND window = DvdLinksTable().PresentationWindow();
  if (!window) return 0;
  const int32_t made = Call<CreateFn>(kCreate, static_cast<uint32_t>(window), x, y, width, height, drive ? drive : "");
  g_window = made ? 1 : 0;
  return made;
}

int32_t DvdEnd(uint32_t icon) {
  if (!g_loaded) return 0;
  DvdLinks& l = DvdLinksTable();
  // The video window's icon has to be read before the next line destroys that window. Icon 0 thus
  // means whichever icon owns it.
  const uint32_t which = icon ? icon : l.VideoWindowIcon();
  l.DestroyVideoWindow();
  // Triggers belong to icons of an open piece, so they are left alone when the piece is closed or
  // the icon is no longer valid.
  if (which && l.IsPieceOpen() && l.IconValid(which)) {
    l.RemoveTrigger(which, kDvdPropTitle);
    l.RemoveTrigger(which, kDvdPropControl);
  }
  // Makes repeated calls harmless: the library's end function runs once for each successful
  // create, while the steps above run every time.
  if (!g_window) return 0;
  g_window = 0;
  return Call<Fn0>(kEnd);
}

int32_t DvdSetTimeRange(int32_t title, int32_t start, int32_t end) {
  int32_t s[3], e[3];
  SplitTime(start, s);
  SplitTime(end, e);
  // An end before the start is treated as no end: start 90 and end 60 send 0, 1, 30 and then 0, 0,
  // 0. Negative times count as 0 in the comparison.
  if (std::max(end, 0) < std::max(start, 0)) e[0] = e[1] = e[2] = 0;
  return Call<Fn7>(kPassTimeValues, title, s[0], s[1], s[2], e[0], e[1], e[2]);
}

// The buffer is handed to the library and then overwritten with at most two characters and a zero,
// so it needs room for three bytes. The returned memory block is ours to free.
int32_t DvdGetDrive(char* buffer) {
  if (!g_loaded || !buffer) return 0;
  const plat::HGLOBAL block = reinterpret_cast<DriveFn>(g_entries[kGetDrive])(buffer);
  if (!block) return 0;
  const auto* text = static_cast<const char*>(plat::GlobalLock(block));
  const size_t room = text ? std::min<size_t>(plat::GlobalSize(block), 2) : 0;
  const size_t n = text ? strnlen(text, room) : 0;
  std::memcpy(buffer, text ? text : "", n);
  buffer[n] = '\0';
  if (text) plat::GlobalUnlock(block);
  plat::GlobalFree(block);
  return 1;
}

int32_t StartDvdForIcon(uint32_t icon) {
  DvdLinks& l = DvdLinksTable();
  // Playback that is still running is closed first, because one flag and one video window are
  // shared by all icons.
  DvdEnd(0);
  int32_t has = 0;
  int32_t title = l.IconNumber(icon, kDvdPropTitle, &has);
  if (title == 0) title = 1;
  const int32_t start = std::max(l.IconNumber(icon, kDvdPropStart, &has), 0);
  const int32_t end = l.IconNumber(icon, kDvdPropEnd, &has);
  DvdSetTimeRange(title, start, end);
  const int32_t x = l.IconNumber(icon, kDvdPropX, &has);
  int32_t y = l.IconNumber(icon, kDvdPropY, &has);
  // Here has refers to the Y property just read. The menu bar height is added afterwards, so an
  // icon without Y still starts below a visible menu bar.
  if (!has) y = 0;
  if (l.MenuBarShown()) y += kDvdMenuBarHeight;
  int32_t width = l.IconNumber(icon, kDvdPropWidth, &has);
  int32_t height = l.IconNumber(icon, kDvdPropHeight, &has);
  // One unusable dimension discards both: 640 by 0 becomes the full window size, not 640 by the
  // window height.
  if (width <= 0 || height <= 0) {
    width = l.WindowWidth();
    height = l.WindowHeight();
  }
  char drive[kDvdDriveTextMax + 1] = {};
  l.DriveText(icon, drive, sizeof drive);
  // The size variables are set before the library is asked to create the video, so they change
  // even if that fails.
  l.SetWindowSize(icon, width, height);
  if (!DvdCreate(x, y, width, height, drive)) return 0;
  Call<Fn1>(kShow, Bit(icon, 7) ? 1 : 0);
  // Bit 6 means sound on, so it is inverted for the mute call, unlike the neighbouring bits.
  Call<Fn1>(kMute, Bit(icon, 6) ? 0 : 1);
  Call<Fn1>(kCaptions, Bit(icon, 5) ? 1 : 0);
  Call<Fn0>(kPlay);
  if (Bit(icon, 3)) l.CreateVideoWindow(icon);
  if (Bit(icon, 4)) Call<Fn0>(kFullScreen);
  return 1;
}

// Gives 1 while there is more to wait for and 0 once its work for the icon is finished.
uint32_t DvdIdleTask(uint32_t icon, uint32_t) {
  DvdLinks& l = DvdLinksTable();
  if (!g_loaded) {
    // With no library there is no playback to wait for, so a pending sync point and the waiting
    // icon are released at once instead of hanging.
    if (l.SyncStateIs2()) l.SyncPointReached(icon);
    l.ReleaseWaitingIcon(icon);
    return 0;
  }
  if (Call<Fn0>(kGetState) != 4) return 1;
  if (l.SyncStateIs2()) l.SyncPointReached(icon);
  const bool bit0 = Bit(icon, 0);
  // With bit 0 clear, the end is handled only while this icon is the context icon; until then the
  // task keeps returning 1.
  if (!bit0 && icon != l.ContextIcon()) return 1;
  const uint32_t mode = l.IconAttr(icon, kAttrVideoEndMode);
  if (mode == 0) {
    DvdEnd(icon);
  } else {
    int32_t has = 0;
    if (mode == 2 && Call<Fn0>(kCurrentSecs) != l.IconNumber(icon, kDvdPropEnd, &has))
      Call<Fn7>(kPlayTimeTo, 1, 0, 10, 0, 0, 10, 0);
    if (l.PropertyHasValue(icon, kDvdPropTitle)) {
      DvdEnd(icon);
      // Repeated here because DvdEnd skips the removal when no piece is open or the icon is not
      // valid.
      l.RemoveTrigger(icon, kDvdPropTitle);
    }
  }
  // An icon with bit 0 set is not released here, nor is one while the engine is stopped.
  if (!l.EngineStopped() && !bit0) l.ReleaseWaitingIcon(icon);
  l.RemoveTrigger(icon, kDvdPropControl);
  return 0;
}

// Reacts to a nonzero control value alone. End mode 0 closes the video completely; other modes
// just stop it and leave the window open.
void DvdIconPropertyChanged(uint32_t icon, uint16_t property, int32_t value) {
  if (property != kDvdPropControl || value == 0) return;
  if (DvdLinksTable().IconAttr(icon, kAttrVideoEndMode) == 0)
    DvdEnd(icon);
  else
    Call<Fn0>(kStop);
}

int32_t DvdModuleState(ModuleStateMessage* m) {
  DvdLinks& l = DvdLinksTable();
  const uint32_t context = l.ContextIcon();
  switch (m->message) {
    case 1:
      // This module keeps nothing in the saved state, so it asks for an empty block.
      m->blockSize = 0;
      break;
    case 2:
      if (l.IconIsVideo(context)) Call<Fn0>(kPlay);
      break;
    case 4:
    case 27:
      DvdEnd(l.VideoWindowIcon());
      break;
    case 5:
      if (g_loaded) l.SetVideoOverlayWord(0);
      break;
    case 6:
      // Pausing also removes the video window; message 7 is the counterpart that plays again and
      // recreates it.
      if (g_loaded) {
        Call<Fn0>(kPause);
        l.DestroyVideoWindow();
      }
      break;
    case 7:
      if (l.StepState() == 2 && l.IconIsVideo(context)) {
        Call<Fn0>(kPlay);
        // Uses the same bit 3 test as StartDvdForIcon, so the window returns just for icons that
        // had one.
        if (Bit(context, 3)) l.CreateVideoWindow(context);
      }
      break;
    case 14:
      if (g_loaded) DvdEnd(l.VideoWindowIcon());
      break;
    default:
      break;
  }
  return 0;
}

// Can run before StartDvdLibrary, since the installed functions test for the library at each call
// and not now.
void InstallDvdServices() {
  ModulesServices& m = Modules();
  m.StartDvdLibrary = StartDvdLibrary;
  m.StopDvdLibrary = StopDvdLibrary;
  // The window argument is dropped because DvdCreate asks for the presentation window itself.
  m.DvdCreate = [](plat::HWND, int32_t x, int32_t y, int32_t w, int32_t h, const char* text) {
    return DvdCreate(x, y, w, h, text);
  };
  m.DvdEnd = [](uint32_t icon) { return DvdEnd(icon); };
  m.DvdSetTimeRange = DvdSetTimeRange;
  m.DvdGetDrive = DvdGetDrive;
  m.DvdStateHandler = DvdModuleState;
  m.DvdPlay = [] { return Call<Fn0>(kPlay); };
  m.DvdPause = [] { return Call<Fn0>(kPause); };
  m.DvdStop = [] { return Call<Fn0>(kStop); };
  m.DvdRewind = [] { return Call<Fn0>(kRewind); };
  m.DvdFastForward = [] { return Call<Fn0>(kFastForward); };
  m.DvdFrameStep = [] { return Call<Fn0>(kFrameStep); };
  m.DvdNextChapter = [] { return Call<Fn0>(kNextChapter); };
  m.DvdPrevChapter = [] { return Call<Fn0>(kPrevChapter); };
  m.DvdReplayChapter = [] { return Call<Fn0>(kReplayChapter); };
  m.DvdFullScreen = [] { return Call<Fn0>(kFullScreen); };
  m.DvdTitleMenu = [] { return Call<Fn0>(kTitleMenu); };
  m.DvdRootMenu = [] { return Call<Fn0>(kRootMenu); };
  m.DvdGetVolume = [] { return Call<Fn0>(kGetVolume); };
  m.DvdGetCurrentChapter = [] { return Call<Fn0>(kGetCurrentChapter); };
  m.DvdGetTitles = [] { return Call<Fn0>(kGetTitles); };
  m.DvdGetCurrentTitle = [] { return Call<Fn0>(kGetCurrentTitle); };
  m.DvdGetState = [] { return Call<Fn0>(kGetState); };
  m.DvdGetCurrentTimeSecs = [] { return Call<Fn0>(kCurrentSecs); };
  m.DvdGetTitleTotalTimeSecs = [] { return Call<Fn0>(kTitleTotalSecs); };
  m.DvdFrameRate = [] { return Call<Fn0>(kFrameRate); };
  m.DvdMute = [](int32_t f) { return Call<Fn1>(kMute, f); };
  m.DvdSetVolume = [](int32_t f) { return Call<Fn1>(kSetVolume, f); };
  m.DvdShow = [](int32_t f) { return Call<Fn1>(kShow, f); };
  m.DvdEnableCaptions = [](int32_t f) { return Call<Fn1>(kCaptions, f); };
  m.DvdSelectButton = [](int32_t f) { return Call<Fn1>(kSelectButton, f); };
  m.DvdPlayChapter = [](int32_t f) { return Call<Fn1>(kPlayChapter, f); };
  m.DvdGetChapters = [](int32_t f) { return Call<Fn1>(kGetChapters, f); };
  m.DvdPlayChapterInTitle = [](int32_t a, int32_t b) { return Call<Fn2>(kPlayChapterInTitle, a, b); };
  m.DvdPlayTime = [](int32_t a, int32_t b, int32_t c, int32_t d) { return Call<Fn4>(kPlayTime, a, b, c, d); };
  m.DvdPlayTimeTo = [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) {
    return Call<Fn7>(kPlayTimeTo, a, b, c, d, e, f, g);
  };
  // This export returns a double, which Call cannot carry in its integer result, so the loaded
  // test is repeated here.
  m.DvdDirectX = []() -> float {
    return g_loaded ? static_cast<float>(reinterpret_cast<RealFn>(g_entries[kDirectX])()) : 0.0f;
  };
  LaterLinks& later = Later();
  later.DvdIsLoaded = DvdIsLoaded;
  later.StartDvdForIcon = [](uint32_t icon) { StartDvdForIcon(icon); };
  later.DvdEnd = [](uint32_t icon) { DvdEnd(icon); };
  // A missing value counts as 0, which DvdIconPropertyChanged ignores. The trigger handler below
  // leads to the same function with the same rule.
  later.DvdIconPropertyChanged = [](uint32_t icon, uint16_t property, const Value* value, int32_t) {
    DvdIconPropertyChanged(icon, property, value ? ValueAsInteger(value) : 0);
  };
  SetEngineTaskFunction(kTaskDvd, DvdIdleTask);
  SetTriggerKindHandler(kTriggerDvd, [](uint32_t icon, int16_t property, Value* value, uint32_t) {
    DvdIconPropertyChanged(icon, static_cast<uint16_t>(property), value ? ValueAsInteger(value) : 0);
  });
}
