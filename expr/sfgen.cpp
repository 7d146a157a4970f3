/*
 * The handlers check their arguments and hand the work to the service tables, such as Engine(),
 * Display(), Shell() and Modules(); an unusable icon ends quietly with 0. GoTo and Restart do not
 * jump themselves: they post a kernel request and set an interpreter status. The external-window
 * functions share SendToExternalWindows, the three media functions one template. Display texts are
 * gathered by CollectDisplayTexts, which runs a picture walk whose text records go through
 * DispTextHandler and PictureTextOf. InstallGeneralFunctions enters the handlers in the function
 * table.
 */
#include "expr/sfgen.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/fileio_w.h"
#include "base/key_w.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/record.h"
#include "base/str.h"
#include "base/utils_w.h"
#include "engine/services.h"
#include "expr/embed.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/sfuncs.h"
#include "expr/var.h"
#include "modules/services.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/services.h"
#include "text/services.h"

// One more than the number of nodes: a walk up the parents of a sound tree ends before this, so a
// loop in the parent links is what the limit stops.
uint32_t ParentWalkLimit(NodeId icon) { return WorldNodeCount(NodeWorld(icon)) + 1; }

// Gives 0 for a missing argument and the number unchecked otherwise, so callers have to test it
// with IsUsableIcon or IsUsableUserIcon before use.
uint32_t RawIconArgument(int argc, Value* argv, int n) {
  return argc > n ? static_cast<uint32_t>(ValueAsInteger(&argv[n])) : 0;
}

namespace {

constexpr uint16_t kStatusRunStateChanged = 0xFFFA;
constexpr uint16_t kStatusOutOfMemory = 11;
constexpr int kAlertNotTrusting = 240;
constexpr int kInsertPrintScreen = 14;
constexpr int kInsertSaveRecords = 15;
constexpr int16_t kTaskPeriodicSave = 3;
constexpr uint32_t kMenuBarOption = 0x2010640;
constexpr uint32_t kJavaScriptCalc = 0x2020640;
constexpr uint16_t kPropAttachedScript = 34;
constexpr uint16_t kPropCompiledCalc = 1001;
constexpr uint16_t kPropHostedMovie = 33;
constexpr uint16_t kPigOpText = 152;
constexpr size_t kTextRecordHead = 14;
constexpr int kPressKeyNameMax = 15;

int32_t Int(const Value* v) { return ValueAsInteger(v); }

uint32_t RootIcon() { return MakeNodeId(Engine().CurrentPieceFile, 1); }

bool NotTrusting(int insert) {
  if (FileLayerTrustMode() != 1) return false;
  ShowAlert(static_cast<AlertId>(kAlertNotTrusting), insert);
  return true;
}

// ---- The beep.

int32_t Beep(int argc, Value* argv) {
  Engine().StopSound(1);
  bool sounded = false;
  if (argc == 1) {
    static const uint32_t kKinds[] = {64, 48, 16, 32, 0};  // asterisk, exclamation, hand, question, plain
    const int32_t kind = Int(&argv[0]);
    if (kind >= 1 && kind <= 5) sounded = plat::MessageBeep(kKinds[kind - 1]) != 0;
  } else if (argc >= 2) {
    // The system's tone holds the program until it ends: a piece cannot freeze it for longer than this.
    const int32_t frequency = Int(&argv[0]);
    int32_t duration = Int(&argv[1]);
    // The negative case comes first: compared as unsigned, -1 would be 4,294,967,295 and be cut to
    // the longest beep instead of to 0.
    if (duration < 0) duration = 0;
    if (static_cast<uint32_t>(duration) > kBeepMaxMs) duration = kBeepMaxMs;
    sounded = frequency > 0 && plat::Beep(static_cast<plat::DWORD>(frequency), static_cast<plat::DWORD>(duration)) != 0;
  }
  if (!sounded) SoundMessageBeep(0xFFFFFFFFu);
  return 0;
}

// ---- Jumps.

int32_t GoTo(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv);
  // A target equal to ContextIcon is ignored as well. The jump comes later, when the posted
  // request is taken up; the status tells the interpreter that the run state has changed.
  if (!IsUsableUserIcon(icon) || icon == Engine().ContextIcon) return 0;
  KernelRequest request;
  request.kind = kKernelRequestGoTo;
  request.argument = icon;
  Engine().PostKernelRequest(&request);
  SetInterpreterStatus(kStatusRunStateChanged);
  return 0;
}

int32_t Restart(int, Value*) {
  KernelRequest request;
  request.kind = kKernelRequestRestart;
  Engine().PostKernelRequest(&request);
  SetInterpreterStatus(kStatusRunStateChanged);
  Modules().DvdEnd(0);
  return 0;
}

int32_t PressKey(int argc, Value* argv) {
  if (argc < 1) return 0;
  char name[kPressKeyNameMax + 1] = "";
  StrCopyN(name, LockValueText(&argv[0]), sizeof name);
  UnlockValueText(&argv[0]);
  if (const KeyCode code = KeyNameToCode(0, name)) Engine().PostKeyCode(code);
  return 0;
}

// ---- The presentation window.

plat::HWND Presentation() { return Display().PresentationWindowHandle; }

int32_t MoveWindow(int argc, Value* argv) {
  const plat::HWND window = Presentation();
  if (!window || argc < 2) return 0;
  int32_t margins[4] = {};
  Shell().GetWindowFrameMargins(window, margins);
  // The script names the vertical position first. With arguments 100 and 50 and margins of 8 at
  // the left and 30 at the top, the call is MoveWindowTo(window, 42, 70).
  Shell().MoveWindowTo(window, Int(&argv[1]) - margins[0], Int(&argv[0]) - margins[1]);
  return 0;
}

int32_t ResizeWindow(int argc, Value* argv) {
  const plat::HWND window = Presentation();
  if (!window || argc < 2) return 0;
  int32_t margins[4] = {};
  Shell().GetWindowFrameMargins(window, margins);
  int64_t height = static_cast<int64_t>(Int(&argv[1])) + margins[3];
  int64_t top = margins[1];
  // Whether the menu bar comes out of the requested height depends on kMenuBarOption. Asked for
  // 400 with margins 50 and 8 and a menu of 20, the window gets 458 without the option (428 + 30),
  // but 438 with it (408 + 30).
  if (Shell().IsMenuBarShown()) {
    const int32_t menu = Shell().MenuBarHeight();
    top -= menu;
    if (!NodeGetAttr(RootIcon(), kMenuBarOption)) height += menu;
  }
  const int64_t width = static_cast<int64_t>(Int(&argv[0])) + margins[0] + margins[2];
  auto clamp = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  Shell().SizeWindowTo(window, clamp(width), clamp(height + top));
  return 0;
}

// The window as the learner sees it: still there, holding the capture and the activation it had, and no
// close on its way.
struct MouseWatch {
  plat::HWND window = 0;
  bool hadCapture = false;
  bool wasActive = false;
};

// GetActiveWindow gives a top-level window, so it is compared with the root above window; a child
// window would not match directly.
bool IsActive(plat::HWND window) {
  const plat::HWND active = plat::GetActiveWindow();
  return active && active == plat::GetAncestor(window, plat::GA_ROOT);
}

bool WindowStillTracks(const MouseWatch& watch) {
  // Tested first, because the later calls need a live window. Capture and activation count only if
  // the window had them at the start. Closing messages are looked at but left in the queue, for
  // the window and for its root, so that the normal handling still gets them.
  if (!plat::IsWindow(watch.window)) return false;
  if (watch.hadCapture && plat::GetCapture() != watch.window) return false;
  if (watch.wasActive && !IsActive(watch.window)) return false;
  plat::MSG m;
  const plat::HWND root = plat::GetAncestor(watch.window, plat::GA_ROOT);
  for (plat::HWND w : {watch.window, root})
    if (plat::PeekMessageA(&m, w, plat::WM_CLOSE, plat::WM_CLOSE, plat::PM_NOREMOVE)) return false;
  if (plat::PeekMessageA(&m, 0, plat::WM_QUIT, plat::WM_QUIT, plat::PM_NOREMOVE)) return false;
  return Shell().IsCloseRequested() == 0;
}

int32_t WaitMouseUp(int, Value*) {
  Display().UpdateScreen();
  MouseWatch watch;
  watch.window = Presentation();
  if (!watch.window) return 0;
  // Taken once before the loop as the state to compare with. The PeekMessageA calls in
  // WindowStillTracks also let messages sent by other threads be delivered, so those threads are
  // not held up during the wait.
  watch.hadCapture = plat::GetCapture() == watch.window;
  watch.wasActive = IsActive(watch.window);
  // Nothing is taken from the queue: the release stays there for whoever handles it next. The wait
  // sleeps until new input or messages come (and looks again now and then), so it never spins.
  while (Shell().MouseStillDown() && WindowStillTracks(watch))
    plat::MsgWaitForMultipleObjects(0, nullptr, 0, kMouseUpRecheckMs,
                                    plat::QS_INPUT | plat::QS_POSTMESSAGE | plat::QS_SENDMESSAGE);
  return 0;
}

int32_t ShowMenuBar(int argc, Value* argv) {
  const int32_t on = argc > 0 && Int(&argv[0]) ? 1 : 0;
  Engine().SetMenuBarState(on, static_cast<int32_t>(NodeGetAttr(RootIcon(), kMenuBarOption)), 0);
  return 0;
}

int32_t ShowTaskBar(int argc, Value* argv) {
  Engine().SetTaskBarShown(argc > 0 && Int(&argv[0]) ? 1 : 0);
  return 0;
}

// ---- Variables.

int32_t Initialize(int argc, Value* argv) {
  const uint32_t calling = GetCallingIcon();
  if (argc == 0) {
    if (ResetAllVariables()) return 0;
    SetInterpreterStatus(kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  for (int k = 0; k < argc; ++k) {
    if (ValueType(&argv[k]) != kValueVarRef) continue;
    const uint16_t id = ValueU16(&argv[k], 2);
    const uint16_t runtimeIcon = ValueU16(&argv[k], 4);
    const uint16_t index = ValueU16(&argv[k], 6);
    // For a reference without a runtime icon but with an index, the scope is that index joined to
    // the upper half of calling: 0x00030012 and index 5 give 0x00030005. In the other cases it is
    // 0.
    const uint32_t scope = !runtimeIcon && index ? ((calling & 0xFFFF0000u) | index) : 0;
    ResetVariableToInitial(calling, id, scope);
  }
  return 0;
}

MemHandle Application(int, Value*) { return NewTextResult("QVX ", 4); }

// ---- Externally drawn windows.

// Sends one of messages 54 to 56 through the display list; the result block, if any, goes to *result.
void SendToExternalWindows(uint16_t message, int argc, Value* argv, int texts, MemHandle* result) {
  // texts counts the window name too, so it must be at least 1. Missing arguments become empty
  // strings, so the receiver finds the full number before the closing null: SetProperty passes 3,
  // giving the name and two argument pointers.
  std::vector<std::string> copies;
  for (int k = 0; k < texts; ++k) {
    copies.emplace_back(k < argc ? LockValueText(&argv[k]) : "");
    if (k < argc) UnlockValueText(&argv[k]);
  }
  // Pointers are taken only after copies is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<const char*> arguments;
  for (size_t k = 1; k < copies.size(); ++k) arguments.push_back(copies[k].c_str());
  arguments.push_back(nullptr);
  DisplayMessageBlock block;
  block.windowName = copies[0].c_str();
  block.message = message;
  block.argumentTexts = arguments.data();
  Display().FindDisplayObject(nullptr, ForwardObjectMessage, &block);
  // A result block belongs to the caller if it asked for one; otherwise it is freed here.
  if (result)
    *result = block.result;
  else if (block.result)
    MemFree(block.result);
}

MemHandle GetProperty(int argc, Value* argv) {
  MemHandle result = 0;
  SendToExternalWindows(kDisplayMsgGetProperty, argc, argv, 2, &result);
  return result;
}

int32_t SetProperty(int argc, Value* argv) {
  SendToExternalWindows(kDisplayMsgSetProperty, argc, argv, 3, nullptr);
  return 0;
}

int32_t CloseWindow(int argc, Value* argv) {
  SendToExternalWindows(kDisplayMsgClose, argc, argv, 1, nullptr);
  return 0;
}

// ---- Displays.

// The union of an icon's display objects 0 and 10; false when it has neither.
bool IconArea(uint32_t icon, plat::RECT* area) {
  bool any = false;
  for (int32_t sub : {0, 10}) {
    plat::RECT r{};
    if (!Display().GetIconObjectRect(icon, sub, &r)) continue;
    if (any)
      plat::UnionRect(area, area, &r);
    else
      *area = r;
    any = true;
  }
  return any;
}

int32_t Overlapping(int argc, Value* argv) {
  const uint32_t a = RawIconArgument(argc, argv, 0), b = RawIconArgument(argc, argv, 1);
  if (!IsUsableIcon(a) || !IsUsableIcon(b)) return 0;
  plat::RECT ra{}, rb{}, both{};
  if (!IconArea(a, &ra) || !IconArea(b, &rb)) return 0;
  // Rectangles that merely touch do not overlap: one ending at x = 100 and one starting there give
  // 0.
  return plat::IntersectRect(&both, &ra, &rb) ? 1 : 0;
}

int32_t SetKeyboardFocus(int argc, Value* argv) {
  uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableIcon(icon)) return 0;
  // Searches upward from the icon itself for the nearest interaction, movie or sprite, and does
  // nothing if there is none. The step limit ends the walk even if the parent links form a loop.
  for (uint32_t steps = ParentWalkLimit(icon); icon && steps; --steps, icon = NodeParent(icon)) {
    const uint32_t type = NodeGetType(icon);
    if (type == kNodeInteraction) {
      Display().SetFocusObject(icon, 2);
      return 0;
    }
    if (type == kNodeMovie || type == kNodeSprite) {
      Display().SetFocusObject(icon, 0);
      return 0;
    }
  }
  return 0;
}

// ---- Saving, printing, keys.

int32_t SaveRecords(int argc, Value* argv) {
  if (NotTrusting(kInsertSaveRecords)) return 0;
  // Stops the timed save first, whatever the argument. With minutes above 0 a new one is set, its
  // delay capped: 40,000 minutes would be 2,400,000,000 ms and becomes 2,147,483,647. Without
  // minutes, or with 0 or less, a save is scheduled with a delay of 1.
  Engine().CancelTask(kTaskPeriodicSave, 1, 0);
  const int64_t minutes = argc > 0 ? Int(&argv[0]) : 0;
  if (minutes > 0) {
    const int64_t ms = minutes * 60000;
    Engine().ScheduleTask(kTaskPeriodicSave, 1, 0, static_cast<uint32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
  } else {
    Engine().ScheduleTask(kTaskPeriodicSave, 0, 0, 1);
  }
  return 0;
}

int32_t PrintScreen(int, Value*) {
  if (NotTrusting(kInsertPrintScreen)) return 0;
  if (Engine().KernelStoppedFlag) return 0;
  if (Shell().PrinterSetup()) {
    Display().RepaintNow();
    Shell().PrintWindowImage(0);
  }
  return 0;
}

int32_t FlushKeys(int, Value*) {
  plat::MSG m;
  // Both queues are emptied: first the key messages waiting for this thread, then the engine's own
  // input queue. Mouse messages stay in the thread's queue.
  while (plat::PeekMessageA(&m, 0, plat::WM_KEYFIRST, plat::WM_KEYLAST, plat::PM_REMOVE)) {
  }
  Engine().FlushInputQueue();
  return 0;
}

// ---- Media of an icon.

enum class MediaCall { kPlay, kPause, kSeek };

template <MediaCall Call>
int32_t Media(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableUserIcon(icon)) return 0;
  const int32_t second = argc > 1 ? Int(&argv[1]) : 0;
  switch (NodeGetType(icon)) {
    case kNodeMovie:
      if (Call == MediaCall::kPlay) Engine().PlayIconMovie(icon);
      if (Call == MediaCall::kPause) Engine().PauseIconMovie(icon, second);
      if (Call == MediaCall::kSeek) Engine().SeekIconMovie(icon, second);
      break;
    case kNodeSound:
      if (Call == MediaCall::kPlay) Engine().PlayIconSound(icon, 1);
      // Pause and seek act on the current sound, whichever icon it belongs to; for a seek, icon
      // serves just to convert milliseconds to samples, and if that fails the sound stays where it
      // is.
      if (Call == MediaCall::kPause) Engine().PauseCurrentSound(second);
      if (Call == MediaCall::kSeek) {
        int32_t samples = 0;
        if (Engine().SoundMsToSamples(icon, second, &samples) == 0) Engine().SeekCurrentSound(samples);
      }
      break;
    case kNodeVideo:
      if (Call == MediaCall::kPlay) Modules().DvdPlay();
      if (Call == MediaCall::kPause && second) Modules().DvdPause();
      if (Call == MediaCall::kSeek) Modules().DvdSetTimeRange(Modules().DvdGetCurrentTitle(), second, -1);
      break;
    default: break;
  }
  return 0;
}

int32_t GetMovieInstance(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableIcon(icon)) return 0;
  const uint32_t movie = ResolveLibraryRef(icon);
  if (!IsUsableUserIcon(movie) || NodeGetType(movie) != kNodeMovie || !NodeHasProp(movie, kPropHostedMovie)) return 0;
  return static_cast<int32_t>(Modules().GetHostedMovieInstance(movie));
}

int32_t OldStyleScrollBars(int, Value*) {
  Shell().SetScrollBarLook(1);
  return 1;
}

// ---- The text of a display's text objects.

struct DispTextWalk {
  int32_t wanted = 0;  // the text object wanted, from 1; 0 collects them all
  int32_t seen = 0;
  int embed = kEmbedMark;
  uint32_t icon = 0;
  uint16_t file = 0;
  std::string texts;
  // Set even by an empty text, so the next one still gets its separating CR: the texts "" and "a"
  // give "\ra".
  bool found = false;
};

int32_t DispTextHandler(PictureWalk* walk) {
  auto* c = static_cast<DispTextWalk*>(walk->context);
  const int32_t done = c->wanted > 0 ? 1 : 0;  // one text wanted: the walk ends with it
  // Counts the text records up to the wanted one. With wanted 2 the first call gives 0 and the
  // walk goes on; the second reads its text and gives 1, ending the walk even if the text cannot
  // be read.
  if (c->wanted > 0 && ++c->seen < c->wanted) return 0;
  std::string text;
  if (!PictureTextOf(walk, c->file, c->icon, c->embed, &text, nullptr)) return done;
  if (c->found) c->texts += '\r';
  c->found = true;
  c->texts += text;
  return done;
}

MemHandle GetDispText(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv, 0);
  const int32_t n = argc > 1 ? Int(&argv[1]) : 0;
  if (!IsUsableIcon(icon) || LibraryRefOrZero(icon) != 0 || n < 1) return 0;
  return CollectDisplayTexts(icon, n, kEmbedMark);
}

}  // namespace

int32_t ForwardObjectMessage(DisplayObject* object, void* block) {
  auto* b = static_cast<DisplayMessageBlock*>(block);
  return b ? Display().SendDisplayMessage(object, b->message, b) : 0;
}

bool PictureTextOf(const PictureWalk* walk, uint16_t file, uint32_t icon, int embed, std::string* text,
                   uint16_t* antialias) {
  if (walk->recordLength < kTextRecordHead) return false;
  // The stored text is copied out of the picture before the edit record is made of it.
  const std::vector<uint8_t> stored(walk->record + kTextRecordHead, walk->record + walk->recordLength);
  EditRecord* edit = Text().EditUnpack(stored.data(), static_cast<int32_t>(stored.size()), file, Presentation());
  if (!edit) return false;
  RefreshEmbeddedValues(edit, icon, embed);
  if (antialias) *antialias = Text().EditAntiAliasing(edit);
  // An empty text or a failed copy still gives true: the result says that the record could be
  // unpacked, not that text was added. strnlen stops at the block's size if there is no NUL.
  if (const int32_t n = Text().EditTextLength(edit); n > 0) {
    if (const MemHandle copy = Text().EditCopyText(edit, 0, n)) {
      const auto* p = static_cast<const char*>(MemLock(copy));
      if (p) text->append(p, strnlen(p, static_cast<size_t>(MemSize(copy))));
      MemUnlock(copy);
      MemFree(copy);
    }
  }
  Text().EditFree(edit);
  return true;
}

MemHandle CollectDisplayTexts(NodeId icon, int32_t n, int embed) {
  const uint32_t type = NodeGetType(icon);
  if (type != kNodeDisplay && type != kNodeInteraction) return 0;
  const uint32_t record = NodeGetContentsRecord(icon);
  if (!record) return 0;
  const MemHandle picture = GetRecord(record);
  if (!picture) return 0;
  DispTextWalk context;
  context.wanted = n;
  context.embed = embed;
  context.icon = icon;
  context.file = static_cast<uint16_t>(record >> 16);
  PictureWalk walk;
  walk.context = &context;
  if (Display().PictureWalkOpen(&walk, picture, context.file) == 0) {
    walk.handlers[kPigOpText] = DispTextHandler;
    Display().PictureWalkRun(&walk);
  }
  // Closed even if opening failed, and before ReleaseRecord, since the walk reads the picture of
  // that record.
  Display().PictureWalkClose(&walk);
  ReleaseRecord(record, 0);
  if (!context.found || context.texts.empty()) return 0;
  return NewTextResult(context.texts.data(), context.texts.size());
}

MemHandle GetCalcText(NodeId icon) {
  if (!IsUsableIcon(icon)) return 0;
  MemHandle text = 0;
  // An attached script is used for other icon types, and for a calc only if kJavaScriptCalc is
  // set. A calc without it is turned back into text from its compiled code, even if a script is
  // attached.
  const bool script = NodeHasProp(icon, kPropAttachedScript) &&
                      (NodeGetType(icon) != kNodeCalc || NodeGetAttr(icon, kJavaScriptCalc));
  if (script) {
    const MemHandle copy = NodeGetPropCopy(icon, kPropAttachedScript);
    // kPropNoMemory is a marker and no block, so it must be caught before MemLock and MemFree.
    if (!copy || copy == kPropNoMemory) return 0;
    const auto* p = static_cast<const char*>(MemLock(copy));
    const size_t size = static_cast<size_t>(MemSize(copy));
    text = NewTextResult(p, strnlen(p, size));
    MemUnlock(copy);
    MemFree(copy);
  } else {
    const MemHandle code = NodeGetPropCopy(icon, kPropCompiledCalc);
    if (!code || code == kPropNoMemory) return 0;
    text = CodeToText(icon, code);
    MemFree(code);
  }
  if (!text) return 0;
  NormalizeLineEnds(static_cast<char*>(MemLock(text)), 0);
  MemUnlock(text);
  return text;
}

// Application, GetProperty and GetDispText return text blocks and so are set as text handlers.
// Each form of Media is its own function and needs its own entry.
void InstallGeneralFunctions() {
  SetSysFuncHandler(31051, Beep);
  SetSysFuncHandler(31090, GoTo);
  SetSysFuncHandler(31056, Restart);
  SetSysFuncHandler(31055, PressKey);
  SetSysFuncHandler(31091, MoveWindow);
  SetSysFuncHandler(31092, ResizeWindow);
  SetSysFuncHandler(31017, WaitMouseUp);
  SetSysFuncHandler(31108, ShowMenuBar);
  SetSysFuncHandler(31181, ShowTaskBar);
  SetSysFuncHandler(31069, Initialize);
  SetSysFuncTextHandler(31071, Application);
  SetSysFuncTextHandler(31123, GetProperty);
  SetSysFuncHandler(31122, SetProperty);
  SetSysFuncHandler(31124, CloseWindow);
  SetSysFuncHandler(31075, Overlapping);
  SetSysFuncHandler(31098, SaveRecords);
  SetSysFuncHandler(31079, PrintScreen);
  SetSysFuncHandler(31112, FlushKeys);
  SetSysFuncHandler(31168, Media<MediaCall::kPlay>);
  SetSysFuncHandler(31169, Media<MediaCall::kPause>);
  SetSysFuncHandler(31170, Media<MediaCall::kSeek>);
  SetSysFuncHandler(31179, GetMovieInstance);
  SetSysFuncHandler(31194, OldStyleScrollBars);
  SetSysFuncHandler(31240, SetKeyboardFocus);
  SetSysFuncTextHandler(31328, GetDispText);
}
