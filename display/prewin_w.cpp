/*
 * Handles the messages of the presentation window and the work tied to it: peeking at and flushing
 * the message queue, laying a cover popup over the window, closing it, and choosing the records
 * folder. PresentationWndProc looks a message up in a table of ranges and runs one handler, which
 * may answer it or let the caller go on. Mouse messages, direct or relayed through WM_COPYDATA,
 * end in DispatchMouseMessage, keys are posted to the engine, and composition messages go to the
 * focus object. Two file-level words keep state between calls: the pending first show and the last
 * message peeked at.
 */
#include "display/prewin_w.h"

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/inetitc.h"
#include "base/key_w.h"
#include "base/str.h"
#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/prewstate.h"
#include "display/services.h"
#include "display/zoom.h"
#include "engine/executive.h"
#include "engine/exkernel.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "platform/cursor.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr const char* kCoverClass = "PVR_COVER";
// WM_MOUSEMOVE to WM_MBUTTONDBLCLK, without the wheel (0x20A). Both the handler table and the
// check of relayed records use this range.
constexpr plat::UINT kMouseFirst = 0x200, kMouseLast = 0x209;
constexpr plat::UINT kKeyFirst = 256, kKeyLast = 264;
// 521 is 0x209, so a flush removes the same messages that the table dispatches.
constexpr plat::UINT kMouseFlushLast = 521;
// The input-method range: start, end and update of a composition.
constexpr plat::UINT kImeStartComposition = 0x010D, kImeComposition = 0x010F;
constexpr uint16_t kNoMessage = 0xFFFF;
constexpr int32_t kEventMouseButton = 6, kEventMouseMoved = 7;
constexpr uint16_t kPaintFromObjects = kObjClassScreen;  // a repaint from the objects layer up
constexpr size_t kPathText = 261;
constexpr const char* kDataFolder = "Q7W_DATA\\";

// Set by WM_CREATE and cleared by the next WM_SHOWWINDOW, so the resumed state is broadcast once
// for a created window.
uint32_t g_first_show = 0;
uint16_t g_last_peeked = kNoMessage;

struct WndMessage {
  plat::HWND window;
  plat::UINT message;
  plat::WPARAM wParam;
  plat::LPARAM lParam;
};

// A handler gives 1 with the answer in *result when the message is fully handled, 0 to go on.
using Handler = int32_t (*)(const WndMessage& m, plat::LRESULT* result);

bool KernelStopped() { return Engine().KernelStoppedFlag != 0; }

// Both corners get the scroll offset, because the area is queued in scrolled coordinates and not
// in those of the client area.
void QueueClientArea(const plat::RECT& client) {
  plat::POINT a{client.left, client.top}, b{client.right, client.bottom};
  Display().AddScrollOffset(&a);
  Display().AddScrollOffset(&b);
  InvalidateWindowArea({a.x, a.y, b.x, b.y}, kPaintFromObjects);
}

int32_t OnCreate(const WndMessage&, plat::LRESULT*) {
  g_first_show = 1;
  return 0;
}

int32_t OnMove(const WndMessage&, plat::LRESULT*) {
  OnPresentationWindowMoved();
  return 0;
}

int32_t OnSize(const WndMessage& m, plat::LRESULT*) {
  OnPresentationWindowResized(m.window);
  return 0;
}

// Only the area the system lost is queued, from the objects layer up: the objects themselves are not
// drawn again.
int32_t OnPaint(const WndMessage& m, plat::LRESULT*) {
  // Nothing is drawn through ps: BeginPaint gives the lost rectangle and validates it. Without
  // that the system would keep sending WM_PAINT.
  plat::PAINTSTRUCT ps{};
  plat::BeginPaint(m.window, &ps);
  QueueClientArea(ps.rcPaint);
  SetDisplayDirty(1);
  plat::EndPaint(m.window, &ps);
  // Comes after the area is queued and the display marked dirty, and after EndPaint, so the
  // repaint runs outside the system's paint cycle.
  Display().RepaintNow();
  return 0;
}

// Answering 1 keeps the message from the default procedure, which would destroy the window at
// once; closing is left to the shell.
int32_t OnClose(const WndMessage&, plat::LRESULT* result) {
  Shell().RequestClose();
  *result = 0;
  return 1;
}

// A nonzero answer tells the system that the background is already erased, so it does not fill the
// window before the repaint.
int32_t OnEraseBackground(const WndMessage&, plat::LRESULT* result) {
  *result = 1;
  return 1;
}

int32_t OnShowWindow(const WndMessage&, plat::LRESULT*) {
  if (g_first_show) {
    // Cleared before the broadcast, so a show message raised by a receiver does not broadcast a
    // second time.
    g_first_show = 0;
    BroadcastStateMessage(kModuleStateDisplayResumed);
  }
  return 0;
}

int32_t OnEndSession(const WndMessage& m, plat::LRESULT*) {
  // wParam is zero when the session is not ending after all; then nothing is saved and the window
  // stays.
  if (m.wParam) {
    Later().SaveResumeFile();
    plat::DestroyWindow(m.window);
  }
  return 0;
}

// Takes a mouse message relayed by another window: its screen position becomes a client position,
// and the message is sent to this window so that it passes through the table like a direct one.
int32_t OnCopyData(const WndMessage& m, plat::LRESULT*) {
  MouseRecord record;
  if (!ReadMouseRecord(reinterpret_cast<const CopyDataBlock*>(m.lParam), &record)) return 0;
  // Only the channel's own peer is heard: the record names its sender by the low word of its handle.
  const plat::HWND peer = PresentationLinks().ChannelPeer();
  // Only the low words are compared: a peer handle of 0x00030A1C matches a record naming 0x0A1C.
  if (!peer || static_cast<uint16_t>(peer & 0xFFFF) != record.window || !plat::IsWindow(peer)) return 0;
  plat::SendMessageA(peer, kMouseRelayAnswer, 0, 0);
  plat::POINT p{record.x, record.y};
  plat::ScreenToClient(m.window, &p);
  // The casts to 16 bits keep negative positions: -5 is packed as 0xFFFB, and GET_X_LPARAM in
  // OnMouse turns it back into -5.
  const plat::LPARAM lp = plat::MAKELPARAM(static_cast<plat::WORD>(p.x), static_cast<plat::WORD>(p.y));
  plat::SendMessageA(m.window, record.message, record.wParam, lp);
  return 0;
}

int32_t OnNcPaint(const WndMessage& m, plat::LRESULT*) {
  plat::RECT box{};
  // The region is in screen coordinates, hence the conversion below. An empty region, or a wParam
  // that is no region handle, queues nothing.
  const int kind = plat::GetRgnBox(static_cast<plat::HRGN>(m.wParam), &box);
  if (kind == plat::SIMPLEREGION || kind == plat::COMPLEXREGION) {
    plat::POINT a{box.left, box.top}, b{box.right, box.bottom};
    plat::ScreenToClient(m.window, &a);
    plat::ScreenToClient(m.window, &b);
    QueueClientArea({a.x, a.y, b.x, b.y});
  }
  return 0;
}

bool CtrlShiftDown() {
  return (plat::GetKeyState(static_cast<int>(plat::VK_CONTROL)) & 0x8000) != 0 &&
         (plat::GetKeyState(static_cast<int>(plat::VK_SHIFT)) & 0x8000) != 0;
}

// Keys pressed with Alt arrive as WM_SYS messages; they are renamed so that the decoder gets the
// plain kind, for example WM_SYSKEYUP as WM_KEYUP. Other messages pass unchanged.
plat::UINT PlainKeyMessage(plat::UINT message) {
  switch (message) {
    case plat::WM_SYSKEYDOWN:
      return plat::WM_KEYDOWN;
    case plat::WM_SYSKEYUP:
      return plat::WM_KEYUP;
    case plat::WM_SYSCHAR:
      return plat::WM_CHAR;
    default:
      return message;
  }
}

// The message goes on to the main procedure while the window still exists.
int32_t GoOnWhileWindowExists(const WndMessage& m, plat::LRESULT* result) {
  // Handling an event can end with the window destroyed. Then 1 with the answer 0 stops the caller
  // from using the dead handle further.
  if (plat::IsWindow(m.window)) return 0;
  *result = 0;
  return 1;
}

int32_t OnKey(const WndMessage& m, plat::LRESULT* result) {
  if (KernelStopped() || !IsPresentationWindowActive()) return 0;
  KeyEvent key;
  DecodeKeyMessage(PlainKeyMessage(m.message), m.wParam, m.lParam, &key);
  Engine().PostInputEvent(&key);
  return GoOnWhileWindowExists(m, result);
}

// Only the key-down is held back while Ctrl and Shift are down; key-up and character messages go
// straight to OnKey and are still posted.
int32_t OnKeyDown(const WndMessage& m, plat::LRESULT* result) {
  if (CtrlShiftDown()) return 0;
  return OnKey(m, result);
}

int32_t OnIme(const WndMessage& m, plat::LRESULT*) {
  ForwardKeyToFocusObject(static_cast<uint16_t>(m.message), m.wParam, m.lParam);
  return 0;
}

int32_t OnSysCommand(const WndMessage& m, plat::LRESULT*) {
  // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 still
  // counts as SC_CLOSE (0xF060). The resume file is saved here, before the default procedure turns
  // the command into WM_CLOSE.
  if ((m.wParam & 0xFFF0) == plat::SC_CLOSE) Later().SaveResumeFile();
  return 0;
}

int32_t OnMouse(const WndMessage& m, plat::LRESULT* result) {
  if (KernelStopped()) return 0;
  // The signed macros matter while the mouse is captured, when positions left of or above the
  // client area are negative.
  DispatchMouseMessage(m.message, plat::GET_X_LPARAM(m.lParam), plat::GET_Y_LPARAM(m.lParam));
  return GoOnWhileWindowExists(m, result);
}

int32_t OnAppActivation(const WndMessage& m, plat::LRESULT*) {
  if (!KernelStopped()) BroadcastStateMessage(m.wParam ? kModuleStateActivated : kModuleStateDeactivated);
  return 0;
}

struct Entry {
  plat::UINT first, last;
  Handler handler;
};

// Searched from the top, and the first range holding the message wins, so a new entry that
// overlaps an earlier one is not reached for the shared numbers.
const Entry kTable[] = {
    {plat::WM_CREATE, plat::WM_CREATE, OnCreate},
    {plat::WM_MOVE, plat::WM_MOVE, OnMove},
    {plat::WM_SIZE, plat::WM_SIZE, OnSize},
    {plat::WM_PAINT, plat::WM_PAINT, OnPaint},
    {plat::WM_CLOSE, plat::WM_CLOSE, OnClose},
    {plat::WM_ERASEBKGND, plat::WM_ERASEBKGND, OnEraseBackground},
    {plat::WM_SHOWWINDOW, plat::WM_SHOWWINDOW, OnShowWindow},
    {plat::WM_ENDSESSION, plat::WM_ENDSESSION, OnEndSession},
    {plat::WM_COPYDATA, plat::WM_COPYDATA, OnCopyData},
    {plat::WM_NCPAINT, plat::WM_NCPAINT, OnNcPaint},
    {plat::WM_KEYDOWN, plat::WM_KEYDOWN, OnKeyDown},
    {plat::WM_SYSKEYDOWN, plat::WM_SYSKEYDOWN, OnKeyDown},
    {plat::WM_KEYUP, plat::WM_KEYUP, OnKey},
    {plat::WM_CHAR, plat::WM_CHAR, OnKey},
    {plat::WM_SYSKEYUP, plat::WM_SYSKEYUP, OnKey},
    {kImeStartComposition, kImeComposition, OnIme},
    {plat::WM_SYSCOMMAND, plat::WM_SYSCOMMAND, OnSysCommand},
    {kMouseFirst, kMouseLast, OnMouse},
    {kMsgAppActivation, kMsgAppActivation, OnAppActivation},
};

plat::HINSTANCE Instance(plat::HWND window) {
  return window ? static_cast<plat::HINSTANCE>(plat::GetWindowLongA(window, plat::GWL_HINSTANCE)) : 0;
}

// Names the file system takes for devices, with or without an extension.
bool IsDeviceName(const std::string& name) {
  // The name is cut at its first dot and then loses trailing spaces, so "con .txt" is tested as
  // "con".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* n : kNames)
    if (StrCompareNoCaseAscii(base.c_str(), n) == 0) return true;
  const std::string port = base.substr(0, 3);
  const bool serialOrPrinter =
      StrCompareNoCaseAscii(port.c_str(), "COM") == 0 || StrCompareNoCaseAscii(port.c_str(), "LPT") == 0;
  // Exactly one digit from 1 to 9 must follow: "com1.dat" matches, "COM0" and "COM10" do not.
  return base.size() == 4 && serialOrPrinter && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

PresentationWindowLinks& PresentationLinks() {
  static PresentationWindowLinks links{ChannelPluginWindow};
  return links;
}

// Reads ten bytes of little-endian words, so kMouseRecordSize must not fall below 10. The position
// is signed, since screens left of or above the primary one have negative coordinates: 0xFFF6 is
// read as -10. *out is written only on success, and a null out merely checks the block.
bool ReadMouseRecord(const CopyDataBlock* block, MouseRecord* out) {
  if (!block || block->code != kCopyDataMouse || block->size < kMouseRecordSize || !block->data) return false;
  const auto* b = static_cast<const uint8_t*>(block->data);
  MouseRecord r;
  r.message = LoadU16LE(b);
  r.wParam = LoadU16LE(b + 2);
  r.x = static_cast<int16_t>(LoadU16LE(b + 4));
  r.y = static_cast<int16_t>(LoadU16LE(b + 6));
  r.window = LoadU16LE(b + 8);
  // The caller sends this number on to its own window, so anything outside the mouse range is
  // refused here.
  if (r.message < kMouseFirst || r.message > kMouseLast) return false;
  if (out) *out = r;
  return true;
}

// Returns the handler's verdict, or 0 for a message outside the table. *result is meaningful only
// with 1, as handlers that return 0 leave it alone.
int32_t PresentationWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT* result) {
  plat::LRESULT ignored = 0;
  // Lets handlers write their answer without testing for null.
  if (!result) result = &ignored;
  const WndMessage m{window, message, wParam, lParam};
  for (const Entry& e : kTable)
    if (message >= e.first && message <= e.last) return e.handler(m, result);
  // The main window procedure asked the authoring tool's target before it came here: nothing is left.
  return 0;
}

// For moves and the left button the linked handler runs before the event is raised; for the right
// and middle buttons the event comes first. Double clicks raise no event: the system sends one in
// place of the second button-down, and for the left button it reaches OnMouseDown with 1 as its
// last argument.
void DispatchMouseMessage(plat::UINT message, int32_t x, int32_t y) {
  LaterLinks& l = Later();
  switch (message) {
    case plat::WM_MOUSEMOVE:
      l.OnMouseMove(x, y);
      RaiseEventNow(kEventMouseMoved, 0);
      break;
    case plat::WM_LBUTTONDOWN:
      l.OnMouseDown(x, y, 0);
      RaiseEventNow(kEventMouseButton, 0);
      break;
    case plat::WM_LBUTTONUP:
      l.OnMouseUp(x, y);
      RaiseEventNow(kEventMouseButton, 0);
      break;
    case plat::WM_LBUTTONDBLCLK:
      l.OnMouseDown(x, y, 1);
      break;
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
    case plat::WM_MBUTTONDOWN:
    case plat::WM_MBUTTONUP:
      RaiseEventNow(kEventMouseButton, 0);
      l.HandleOtherMouseButtons(message, x, y);
      break;
    case plat::WM_RBUTTONDBLCLK:
    case plat::WM_MBUTTONDBLCLK:
      l.HandleOtherMouseButtons(message, x, y);
      break;
    default:
      break;
  }
}

void ForwardKeyToFocusObject(uint16_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  ObjectKey focus;
  GetFocusObject(&focus);
  // An icon and sub of zero together mean that no object has the focus.
  if (!focus.icon && !focus.sub) return;
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return;
  const plat::HDC dc = Display().GetScreenDC();
  if (!dc) return;
  if (DisplayObject* o = FindIconObject(focus.icon, focus.sub)) {
    ObjectParams p;
    p.arg = message;
    p.wparam = static_cast<uint32_t>(wParam);
    // lParam travels to the object in the result field.
    p.result = lParam;
    p.dc = dc;
    SendObjectMessage(o, kMsgKey, &p);
    // Paired with a successful find only; when no object is found there is no unlock. The DC below
    // is released in both cases.
    UnlockDisplayList();
  }
  Display().ReleaseScreenDC(window, dc);
}

void BroadcastObjectMessage82() { SendToIconObjects(kMsgIdleTick); }

// Draws nothing, so the pixels already on the screen stay: WM_PAINT is only validated, and erasing
// and frame painting are swallowed. The 0 for WM_NCHITTEST is HTNOWHERE, so no part of the window
// counts as client area or frame.
plat::LRESULT CoverWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (message) {
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT ps{};
      plat::BeginPaint(window, &ps);
      plat::EndPaint(window, &ps);
      break;
    }
    case plat::WM_ERASEBKGND:
    case plat::WM_NCHITTEST:
    case plat::WM_NCPAINT:
      return 0;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wParam, lParam);
}

plat::HWND CreateCoverWindow(plat::HWND presentation) {
  const plat::HINSTANCE instance = Instance(presentation);
  plat::WNDCLASSA existing{};
  // Registering a class twice for one instance fails, so a later cover reuses the class found
  // here.
  if (!plat::GetClassInfoA(instance, kCoverClass, &existing)) {
    plat::WNDCLASSA wc{};
    wc.style = 0;
    wc.lpfnWndProc = CoverWndProc;
    wc.hInstance = instance;
    wc.hCursor = plat::LoadCursorA(0, plat::IDC_ARROW());
    wc.lpszClassName = kCoverClass;
    if (!plat::RegisterClassA(&wc)) return 0;
  }
  plat::RECT r{};
  if (presentation) plat::GetWindowRect(presentation, &r);
  // One pixel is added each way: a window from 100 to 740 gets a cover 641 wide. Without a
  // presentation window the rectangle is empty and the cover is 1 x 1 at the origin.
  const plat::HWND cover = plat::CreateWindowExA(0, kCoverClass, "", plat::WS_POPUP, r.left, r.top, r.right - r.left + 1,
                                                 r.bottom - r.top + 1, 0, 0, instance, nullptr);
  // SW_SHOWNA shows the cover without activating it, so the active window keeps the keyboard.
  if (cover) plat::ShowWindow(cover, plat::SW_SHOWNA);
  return cover;
}

// Tells whether a message is waiting, without removing it. With repeat set, a timer seen twice
// running does not count by itself: the first call gives 1, the second 0 if nothing else waits,
// and since that clears the memory, a third gives 1 again.
int32_t PeekPendingMessage(uint32_t repeat) {
  plat::MSG msg{};
  if (!plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_NOREMOVE)) {
    g_last_peeked = kNoMessage;
    return 0;
  }
  if (repeat && msg.message == plat::WM_TIMER && g_last_peeked == plat::WM_TIMER) {
    // The repeated timer does not count; anything else waiting does.
    if (!plat::PeekMessageA(&msg, 0, 0, plat::WM_TIMER - 1, plat::PM_NOREMOVE) &&
        !plat::PeekMessageA(&msg, 0, plat::WM_TIMER + 1, 0xFFFFFFFFu, plat::PM_NOREMOVE)) {
      g_last_peeked = kNoMessage;
      return 0;
    }
  }
  // msg may by now hold the other message found behind the timer, and that one is remembered.
  g_last_peeked = static_cast<uint16_t>(msg.message);
  return 1;
}

uint16_t LastPeekedMessage() { return g_last_peeked; }

// Bit 1 discards waiting mouse messages and bit 2 key messages, so 3 discards both. They are
// removed without being dispatched.
void FlushInputMessages(uint16_t flags) {
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return;
  plat::MSG msg{};
  if (flags & 1)
    while (plat::PeekMessageA(&msg, window, kMouseFirst, kMouseFlushLast, plat::PM_REMOVE)) {
    }
  if (flags & 2)
    while (plat::PeekMessageA(&msg, window, kKeyFirst, kKeyLast, plat::PM_REMOVE)) {
    }
}

// The order matters: the exit calculation and the saving of the run state come while the piece is
// still open, and the window goes last. It is tested again because an earlier step may already
// have destroyed it.
void ClosePresentationWindow(plat::HWND window) {
  RunExitIconCalc();
  SaveRunState(0);
  BroadcastStateMessage(kModuleStateDisplaySuspended);
  Display().ClearPresentationWindow();
  ClosePiece(0);
  if (window && plat::IsWindow(window)) plat::DestroyWindow(window);
}

bool BarePieceName(const char* name, char* out, size_t size) {
  // Emptied first, so every refusal with a usable buffer leaves an empty string.
  if (out && size) out[0] = '\0';
  if (!name || !out || size == 0) return false;
  // The part after the last folder separator or drive colon, walked character by character so that the
  // trail byte of a double-byte character is never taken for a separator.
  const char* start = name;
  for (const char* p = name; *p; p = plat::CharNextA(p))
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  std::string bare = start;
  if (bare.empty() || bare.find_first_not_of('.') == std::string::npos || IsDeviceName(bare)) return false;
  // A name that does not fit with its terminator is refused, not shortened: a 261-byte buffer
  // takes at most 260 characters.
  if (bare.size() >= size) return false;
  std::memcpy(out, bare.c_str(), bare.size() + 1);
  return true;
}

// Looks for the folder in the settings section named after the piece, then in "Directory", and
// otherwise falls back to kDataFolder under the application data or Windows folder. Gives 0 only
// when no file spec can be made; the former spec is already gone by then.
int32_t SetUpRecordsLocation() {
  char name[kPathText] = {};
  Shell().GetPieceFileName(name, sizeof name, 0);
  char bare[kPathText] = {};
  const bool named = BarePieceName(name, bare, sizeof bare);
  char folder[kPathText] = {};
  if (named) Shell().ProfileGetString(folder, sizeof folder, bare, "RecordsLocation", "");
  if (!folder[0]) Shell().ProfileGetString(folder, sizeof folder, "Directory", "RecordsLocation", "");
  DisplayServices& d = Display();
  if (d.RecordsFolderSpec) {
    FileSpecFree(d.RecordsFolderSpec);
    // Cleared at once, because the early return below would otherwise leave a pointer to the freed
    // spec.
    d.RecordsFolderSpec = nullptr;
  }
  FileSpec* spec = NewFileSpec();
  if (!spec) return 0;
  // Set only once the fallback folder is really in the spec. It permits creating the folder, which
  // is still skipped while the channel is connected in mode 1; CreateFolderPath is repeated while
  // it gives 0, at most 16 times.
  bool ownFolder = false;
  if (folder[0]) {
    FileSpecSetFolder(spec, folder);
  } else {
    if (Shell().SpecSetAppDataFolder(spec, 1) != 0) Shell().SpecSetWindowsFolder(spec);
    char base[kPathText] = {};
    // The 10 covers the nine characters of kDataFolder and the terminator, so base may have up to
    // 250 characters. The text is appended as it stands, so base must already end in a separator.
    if (FileSpecGetFolder(spec, base, sizeof base) == 0 && std::strlen(base) + 10 < kPathText) {
      std::strncat(base, kDataFolder, sizeof base - std::strlen(base) - 1);
      FileSpecSetFolder(spec, base);
      ownFolder = true;
    }
  }
  if (named) {
    FileSpecSetName(spec, bare);
    SetSpecRecordsExtension(spec);
    // The program's own data folder is made when it is missing (a folder named by a setting is not).
    if (ownFolder && (!ChannelIsConnected() || ChannelTrustMode() != 1))
      for (int level = 0; level < 16 && CreateFolderPath(spec) == 0; ++level) {
      }
  }
  // Display() owns the spec from here on; the next call frees it.
  d.RecordsFolderSpec = spec;
  return 1;
}

void InstallPresentationWindowServices() {
  DisplayServices& d = Display();
  d.PresentationWndProc = PresentationWndProc;
  d.ClosePresentationWindow = ClosePresentationWindow;
  d.SetUpRecordsLocation = [] { SetUpRecordsLocation(); };
  // The wrapper narrows sub to 16 bits and turns a nonzero erasing into kZoomHide; the icon link's
  // version below always shows, with sub 0.
  d.ZoomIconObject = [](uint32_t icon, int32_t sub, int32_t erasing) {
    ZoomEffect(icon, static_cast<uint16_t>(sub), erasing ? kZoomHide : kZoomShow);
  };
  DisplayIconLink().ZoomDisplay = [](uint32_t icon) { ZoomEffect(icon, 0, kZoomShow); };
}

namespace display_test {
void ResetPresentationWindow() {
  g_first_show = 0;
  g_last_peeked = kNoMessage;
}
uint32_t FirstShowPending() { return g_first_show; }
}  // namespace display_test
