// OLE start-up decisions and the support library (see olestart.h).
#include "modules/olestart.h"

#include <cstdio>

#include "base/byteio.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/fspglue.h"
#include "display/pigswap.h"
#include "engine/services.h"
#include "modules/oleobject.h"
#include "modules/services.h"
#include "display/groupobj.h"
#include "display/services.h"
#include "platform/input.h"
#include "platform/resource.h"
#include "shell/services.h"

// Decides whether OLE starts for the open piece, loads the support library, translates the frame's
// accelerator keys and fills the tables through which the rest of the program reaches OLE.
// OleStartup asks its questions through the replaceable links, loads the library into g_library
// and g_functions, and gives it back through OleShutdown. The accelerator part stands apart from
// this and keeps its own table, looked up once. The order of these names is the order of
// g_functions, since both are used with the same index.
const char* const kOleSupportFunctionNames[kOleSupportFunctionCount] = {
    "XformRectInPixelsToHimetric", "XformSizeInPixelsToHimetric", "XformSizeInHimetricToPixels",
    "OleStdQueryInterface", "OleStdCreateStorageOnHGlobal", "OleStdDoConvert", "OleStdDoTreatAsClass",
    "OleStdSwitchDisplayAspect", "OleStdSetIconInCache", "OleStdGetData", "OleStdGetPriorityClipboardFormat",
    "OleStdIsDuplicateFormat", "OleStdGetLenFilePrefixOfMoniker", "OleStdFree", "OleStdFreeString",
    "OleStdCopyString", "OleStdGetUserTypeOfClass", "OleStdFillObjectDescriptorFromData",
    "OleUIMetafilePictIconFree", "OleUIDrawShading",
};

namespace {

constexpr uint32_t kOptionAOleOff = 1u << 24;
constexpr uint32_t kWhereIsTitle = 25;
constexpr uint32_t kDllFilter = 27;
constexpr uint32_t kProgramFolder = 11;

plat::HMODULE g_library = 0;
// Either filled completely by a successful load or all null: a partial load and OleShutdown both
// clear it, so no pointer outlasts its library.
plat::FARPROC g_functions[kOleSupportFunctionCount] = {};

// Gives 0 when no file dialog is installed, when the dialog is cancelled or when the full path
// cannot be had; chosen is written only on success.
int32_t DefaultBrowse(const char* name, std::string* chosen) {
  if (!Shell().ChooseFile) return 0;
  FileDialogRequest request;
  request.titleIndex = kWhereIsTitle;
  request.filterIndex = kDllFilter;
  request.folderKind = kProgramFolder;
  if (Shell().ChooseFile(&request, name) != 1 || !request.chosen) return 0;
  char path[261] = {};
  const int32_t got = FileSpecGetFullPath(request.chosen, path, sizeof path);
  // The chosen spec is freed here whether or not the path was obtained, and only after the path
  // has been copied out of it.
  FileSpecFree(request.chosen);
  if (got != 0) return 0;
  *chosen = path;
  return 1;
}

// The lambdas capture nothing, so they convert to the plain function pointers of the struct and
// read the program's state afresh at each call.
OleStartLinks MakeDefaults() {
  OleStartLinks l;
  l.OptionWordA = [] { return Shell().RuntimeFlagsA; };
  l.PieceOleWord = []() -> uint16_t {
    const uint16_t world = Engine().CurrentPieceFile;
    // With no piece open the word is 0, which OleStartup takes as a piece that does not ask for
    // OLE.
    return world ? WorldHeaderWord(world, 1) : 0;
  };
  l.ShowLibraryAlert = [](const char* path) -> int32_t { return ShowAlert(kOleLibraryAlert, path); };
  l.BrowseForLibrary = DefaultBrowse;
  l.ActiveWindoid = []() -> plat::HWND { return 0; };
  return l;
}

// The name without its folder.
const char* LastName(const std::string& path) {
  // A drive colon counts as a separator too: "C:\LIBS\A.DLL" and "C:A.DLL" both give "A.DLL", and
  // a name without any separator comes back whole.
  const size_t at = path.find_last_of("\\/:");
  return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

}  // namespace

// Built at the first call and returned by reference, so a link replaced by one caller is replaced
// for everyone after it.
OleStartLinks& OleStartLinksTable() {
  static OleStartLinks links = MakeDefaults();
  return links;
}

// Tries the library name from the string resource, then whatever file the user picks, until one
// loads with all its functions or the user gives up. Giving up sets the handle to 0.
int32_t LoadOleHelperLibrary(int32_t index, plat::HMODULE* handle) {
  char name[64] = {};
  plat::LoadStringA(0, kOleLibraryNameString, name, sizeof name);
  std::string path = name;
  // Index 0 uses the bare name; any other index is appended in decimal, so index 2 adds "2" at the
  // end of the name.
  if (index) path += std::to_string(index);
  if (path.empty()) return 0;
  OleStartLinks& links = OleStartLinksTable();
  for (;;) {
    plat::HMODULE module = plat::LoadLibraryA(path.c_str());
    if (module) {
      bool all = true;
      // The search stops at the first missing function, which makes the whole library unusable.
      for (int i = 0; i < kOleSupportFunctionCount && all; ++i) {
        g_functions[i] = plat::GetProcAddress(module, kOleSupportFunctionNames[i]);
        all = g_functions[i] != nullptr;
      }
      if (all) {
        *handle = module;
        return 1;
      }
      // The module is released and the pointers found so far are cleared, since they would point
      // into unloaded code. The alert then follows, just as for a file that did not load.
      plat::FreeLibrary(module);
      for (plat::FARPROC& f : g_functions) f = nullptr;
    }
    // Only the answer 1 (Browse) keeps the loop going.
    if (links.ShowLibraryAlert(path.c_str()) != 1) break;
    // A separate string is needed because LastName points into path, which must not change while
    // the dialog uses it.
    std::string chosen;
    if (links.BrowseForLibrary(LastName(path), &chosen) != 1) break;
    path = chosen;
  }
  *handle = 0;
  return 0;
}

// The option bit is tested first, then the piece's word, so the library is not touched unless both
// allow OLE. A library that loads still ends in 0, because it is given back at once.
int32_t OleStartup() {
  OleStartLinks& links = OleStartLinksTable();
  if (links.OptionWordA() & kOptionAOleOff) return 1;
  if (links.PieceOleWord() == 0) return 1;
  // A library that is already loaded is used as it is, without a second load that would need its
  // own FreeLibrary.
  if (!g_library && !LoadOleHelperLibrary(0, &g_library)) return 0;
  // The application would initialise OLE here; with no COM runtime it is never ready, so OLE is shut down
  // again and the piece's objects stay on their stored pictures.
  OleShutdown();
  return 0;
}

// With no library loaded this only clears what is already clear, so it may be called repeatedly.
void OleShutdown() {
  if (g_library) plat::FreeLibrary(g_library);
  g_library = 0;
  for (plat::FARPROC& f : g_functions) f = nullptr;
}

plat::HMODULE OleSupportLibrary() { return g_library; }

int32_t OleOpenDocument() {
  // A document holds live objects only; no application exists while OLE is not running.
  return IsOleRunning() ? 0 : 1;
}

int32_t OleCloseDocument() { return IsOleRunning() ? 0 : 1; }

plat::HWND OleFrameWindow() {
  const OleStartLinks& links = OleStartLinksTable();
  // An unset link and a link that answers 0 both lead to the presentation window.
  if (const plat::HWND windoid = links.ActiveWindoid ? links.ActiveWindoid() : 0) return windoid;
  return Display().PresentationWindowHandle;
}

namespace {

constexpr plat::WORD kAcceleratorResource = 2;
constexpr plat::WORD kAcceleratorType = 9;
// An entry of an accelerator resource is four u16: flags, key, command and padding. Only the first
// three are read.
constexpr size_t kAccelEntrySize = 8;
constexpr uint16_t kAccelVirtKey = 0x01, kAccelShift = 0x04, kAccelControl = 0x08, kAccelAlt = 0x10,
                   kAccelLast = 0x80;

struct AcceleratorTable {
  // Tells a lookup that found nothing from one not yet made; entries is null in both cases.
  bool looked = false;
  const uint8_t* entries = nullptr;
  int32_t count = 0;
};

AcceleratorTable& Accelerators() {
  static AcceleratorTable table;
  if (table.looked) return table;
  // Set before the search, so a missing resource is not searched for again at every key.
  table.looked = true;
  const plat::HRSRC found =
      plat::FindResourceA(0, plat::MAKEINTRESOURCEA(kAcceleratorResource), plat::MAKEINTRESOURCEA(kAcceleratorType));
  if (!found) return table;
  const auto* bytes = static_cast<const uint8_t*>(plat::LockResource(plat::LoadResource(0, found)));
  const plat::DWORD size = plat::SizeofResource(0, found);
  if (!bytes) return table;
  int32_t n = 0;
  // Ends at the entry flagged as last or when fewer than 8 bytes remain: a 20-byte resource yields
  // at most 2 entries.
  for (size_t at = 0; at + kAccelEntrySize <= size; at += kAccelEntrySize) {
    ++n;
    if (LoadU16LE(bytes + at) & kAccelLast) break;
  }
  if (n) {
    // The pointer goes straight into the resource, which stays in memory as long as the program's
    // module does, so nothing is copied or freed.
    table.entries = bytes;
    table.count = n;
  }
  return table;
}

// The high bit of GetKeyState means the key is held; the low bit is only the toggle state.
bool Down(int vk) { return (plat::GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

const uint8_t* OleFrameAccelerators(int32_t* entries) {
  const AcceleratorTable& table = Accelerators();
  if (entries) *entries = table.count;
  return table.entries;
}

// Compares the message with the entries in order and stops at the first match. Without a table or
// a presentation window nothing is translated.
int32_t TranslateOleFrameAccelerator(const plat::MSG* message) {
  const AcceleratorTable& table = Accelerators();
  const plat::HWND frame = Display().PresentationWindowHandle;
  if (!message || !table.entries || !frame) return 0;
  // Combinations with Alt arrive as WM_SYSKEYDOWN, so both key messages count.
  const bool keyDown = message->message == plat::WM_KEYDOWN || message->message == plat::WM_SYSKEYDOWN;
  const bool character = message->message == plat::WM_CHAR;
  if (!keyDown && !character) return 0;
  for (int32_t i = 0; i < table.count; ++i) {
    const uint8_t* e = table.entries + kAccelEntrySize * static_cast<size_t>(i);
    const uint16_t flags = LoadU16LE(e), key = LoadU16LE(e + 2), command = LoadU16LE(e + 4);
    if (key != static_cast<uint16_t>(message->wParam)) continue;
    if (flags & kAccelVirtKey) {
      // The modifiers must match exactly, not merely include the entry's: flags 0x09 (virtual key
      // and Control) match Ctrl with the key but not Ctrl+Shift with it.
      if (!keyDown || Down(plat::VK_SHIFT) != ((flags & kAccelShift) != 0) ||
          Down(plat::VK_CONTROL) != ((flags & kAccelControl) != 0) || Down(plat::VK_MENU) != ((flags & kAccelAlt) != 0))
        continue;
    } else if (!character) {
      // An entry without the virtual-key flag holds a character code, so it matches WM_CHAR only,
      // and the modifiers are not checked.
      continue;
    }
    // A high word of 1 marks the command as coming from an accelerator: command 5 is sent as
    // 0x10005. SendMessageA returns only after the window has handled it.
    plat::SendMessageA(frame, plat::WM_COMMAND, static_cast<plat::WPARAM>(command) | (1u << 16), 0);
    return 1;
  }
  return 0;
}

// Has to run before the rest of the program calls OLE through these tables. Lambdas stand where
// the table's signature differs from the function's, for instance where a result is dropped.
void InstallOleServices() {
  ModulesServices& m = Modules();
  m.OleStartup = [] { OleStartup(); };
  m.OleShutdown = OleShutdown;
  m.IsOleRunning = IsOleRunning;
  m.OleOpenDocument = OleOpenDocument;
  m.OleCloseDocument = OleCloseDocument;
  m.IsOleInPlaceActive = []() -> int32_t { return OleObjectIsInPlaceActive(nullptr); };
  m.OleUpdateInPlaceRects = OleUpdateInPlaceRects;
  m.OleFocusInPlaceWindow = [] { OleFocusInPlaceWindow(); };
  m.OleForwardPaletteChanged = [](plat::WPARAM wParam) {
    int32_t handled = 0;
    OleForwardPaletteChanged(Display().PresentationWindowHandle, plat::WM_PALETTECHANGED, wParam, 0, &handled);
  };
  m.MakeOleObjectRecord = [](uint8_t* record, uint16_t classFlags, const uint8_t* block, uint32_t length) -> int32_t {
    return MakeOleObjectRecord(record, classFlags, block, length);
  };
  m.OleObjectVerbCount = OleRecordVerbCount;
  m.OleObjectGetVerb = OleRecordGetVerb;
  m.OleObjectDoVerbByName = OleRecordDoVerbByName;
  m.OleObjectIconize = OleRecordIconize;
  m.OleObjectSetAutoUpdate = OleRecordSetAutoUpdate;
  m.OleObjectUpdateNow = OleRecordUpdateNow;
  m.OleObjectSetTrigger = OleRecordSetTrigger;
  m.OleObjectGetTrigger = OleRecordGetTrigger;
  m.OleObjectSetTriggerVerb = OleRecordSetTriggerVerb;
  m.OleObjectGetTriggerVerb = OleRecordGetTriggerVerb;
  RegisterGroupMemberProc(kGroupOle, OleObjectProc);
  m.DrawStoredOleObject = [](const uint8_t* block, uint32_t length, plat::HDC dc) -> int32_t {
    // The object lives only for this one drawing: it is loaded into a local record, drawn at the
    // bounds from the block and released on return.
    OleObjectRecord record;
    if (!OleObjectLoad(block, length, &record) || record.picture.empty()) return 0;
    OleObjectDraw(record, dc);
    return 1;
  };
  // Pictures read from, or written for, the other byte order convert their OLE blocks with the rest.
  SetPictureOleSwap([](uint8_t* data, uint32_t length, uint32_t fromOther) {
    // Any non-zero fromOther becomes direction 1, for a block just read; zero stands for one about
    // to be written.
    SwapOleObjectRecord(data, length, fromOther ? 1 : 0);
  });
}
