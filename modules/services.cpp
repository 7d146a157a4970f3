// The extension modules' service table with its "nothing there" defaults, and LocalPathFromModulePath.
#include "modules/services.h"

#include <cstring>

#include "engine/services.h"
#include "platform/mem.h"
#include "plugin/services.h"

// Fills a table of function pointers with inert functions, so that callers can go through
// Modules() before a real subsystem has put its own entries in. The lambdas capture nothing, which
// is what lets them convert to plain function pointers; a replacement must likewise keep its state
// elsewhere. Each answer follows its entry's own convention, so 0 means success in some and "no"
// or failure in others. Separately, stored path text is turned into a local path: the text is
// classified first, then copied through a bounded writer, and separators are rewritten last, in
// place.
ModulesServices::ModulesServices() {
  GetIconAsset = [](uint32_t, int32_t, Asset** out) -> ModuleResult {
    // The out pointer is cleared even though the call fails, so a caller that looks only at the
    // pointer finds null and not a leftover value.
    if (out) *out = nullptr;
    return kModuleFailed;
  };
  AssetIsLoaded = [](Asset*) -> int32_t { return 0; };
  AssetEnsureLoaded = [](Asset*) -> ModuleResult { return kModuleFailed; };
  AssetCacheLoadedBytes = []() -> uint32_t { return 0; };
  AssetCachePurgeUnused = [] {};
  AssetCacheRemove = [](uint32_t) -> Asset* { return nullptr; };
  AssetRelease = [](Asset*) {};
  AssetCacheFind = [](uint32_t) -> Asset* { return nullptr; };
  AssetCacheReleaseAll = [] {};
  AssetLoadedBytes = []() -> uint32_t { return 0; };
  // The largest value compares at or above any real tick; 0 would look like the oldest asset
  // possible.
  AssetOldestLoadedSize = []() -> uint32_t { return 0xFFFFFFFFu; };
  AssetPurgeBytes = [](uint32_t) {};
  AssetGetSpriteInstance = [](Asset*) -> SpriteInstance* { return nullptr; };
  // The Value is not written on failure, so a caller may read it afterwards only if it had set it
  // up itself.
  AssetGetProperty = [](Asset*, uint32_t, Value*) -> ModuleResult { return kModuleFailed; };
  AssetSetProperty = [](Asset*, uint32_t, const Value*) -> ModuleResult { return kModuleFailed; };
  AssetCallMethod = [](Asset*, uint32_t, int32_t, Value*, Value*) -> ModuleResult { return kModuleFailed; };
  AssetReload = [](Asset*) -> ModuleResult { return kModuleFailed; };
  AssetTypeGetAt = [](void*, int32_t, AssetTypeEntry*) -> int32_t { return 0; };
  AssetTypeDisplayName = [](const AssetTypeEntry*, char* buffer, int32_t size) -> int32_t {
    // The text getters leave an empty string as well as a length of 0, so the buffer can be used
    // without checking the answer. The size test keeps a zero-length buffer from being written.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  GetKivoModuleInfo = [](void*, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };

  QelValueInit = [](QelValue* v) {
    if (v) *v = QelValue{};
  };
  QelValueRelease = [](QelValue* v) {
    // Only resets the fields and frees nothing, so a value that owns something needs the real
    // entry.
    if (v) *v = QelValue{};
  };
  ValueToQelValue = [](const Value*, QelValue* out, int32_t) -> ModuleResult {
    // The output is emptied despite the failure, so releasing it afterwards works on a defined
    // value.
    if (out) *out = QelValue{};
    return kModuleFailed;
  };
  QelValueToValue = [](const QelValue*, Value*, int32_t) -> ModuleResult { return kModuleFailed; };
  QelValueToText = [](char* out, int32_t room, const QelValue*) -> int32_t {
    if (out && room > 0) out[0] = '\0';
    return 0;
  };

  // Non-zero sends the caller to its own drawing. A 0 would claim that the text was drawn and
  // *width set, and nothing is written there.
  ViewerDrawText = [](const ViewerTextRequest*, const char*, int32_t, int32_t*) -> int32_t { return 1; };
  QelLibrary = []() -> void* { return nullptr; };
  QelCreateInstance = [](void*, const QelGuid*, const QelGuid*, QelInterfaceObject** out) -> ModuleResult {
    if (out) *out = nullptr;
    // Reports an unknown class, not the general failure code, so a caller can tell a class that is
    // not there from a call that went wrong.
    return kModuleUnknownClass;
  };
  RegisterHostClasses = []() -> ModuleResult { return kModuleOk; };
  NetStreamStateInit = [](void*) -> ModuleResult { return kModuleOk; };
  NetStreamStateFree = [](void*) {};
  NetStreamOperations = [](int32_t) -> const QelProc* { return nullptr; };
  AssetEventSender = [](uint32_t, void** sender) -> ModuleResult {
    if (sender) *sender = nullptr;
    return kModuleFailed;
  };
  AssetCallbackOperations = [](int32_t) -> const QelProc* { return nullptr; };
  PostKivoEvent = [](uint32_t, void*, const QelValue*, int32_t, const QelValue*, int32_t, uint32_t) -> ModuleResult {
    // A dropped event counts as success, so a sender does not take the lack of listeners for an
    // error.
    return kModuleOk;
  };

  IsKivoDeclaration = [](uint16_t, uint16_t) -> int32_t { return 0; };
  CallExternalViaKivo = [](uint32_t, uint16_t, int32_t, Value*, Value*) -> int32_t { return 0; };
  FindScriptKivoMethod = [](const char*, ScriptMethod*, void** context) -> int32_t {
    if (context) *context = nullptr;
    // Here 1 means not found, the reverse of the yes/no entries such as IsKivoDeclaration, where 0
    // is the negative answer.
    return 1;
  };
  CallScriptKivoMethod = [](Value*, int32_t, int32_t, int32_t, const char*, int32_t, Value*) -> int32_t {
    return 1;
  };
  ScriptMethodInit = [](ScriptMethod*) {};
  ScriptMethodFree = [](ScriptMethod*) {};
  ScriptMethodArgCount = [](uint16_t, uint16_t) -> int32_t { return 0; };
  ScriptMethodArgType = [](uint16_t, uint16_t, int32_t) -> int32_t { return -1; };
  ScriptMethodModuleSpec = [](uint16_t, uint16_t) -> FileSpecList* { return nullptr; };
  ForgetAllScriptKivoInstances = [](int32_t) {};
  // No live instances: an empty saved block (a zero count), so that the caller does not take the
  // absence of modules for a lack of memory.
  SaveScriptKivoInstances = [](MemHandle* block, int32_t* size) -> int32_t {
    // Size in bytes of the block, which holds nothing but the count.
    constexpr int32_t kEmpty = 4;
    // GHND memory comes zero-filled, so the four bytes already read as a count of 0 and the block
    // need not be locked and written.
    const MemHandle h = plat::GlobalAlloc(plat::GHND, kEmpty);
    // The handle passes to the caller, who has to free it. It is 0 when the allocation failed, and
    // the size below is then 0 too.
    if (block) *block = h;
    if (size) *size = h ? kEmpty : 0;
    // Without a place to store the handle nobody else could free the block, so it is released
    // here. h itself keeps its value, and the answer below is still 1.
    if (!block && h) plat::GlobalFree(h);
    return h ? 1 : 0;
  };
  RestoreScriptKivoInstances = [](const void*, int32_t) {};

  KivoEventSwitch = [](Value*, int32_t, Value*) {};
  FreeKivoEvents = [] {};
  GetCurrentKivoEvent = [](Value*) {};
  GetEventLastMatched = [](uint32_t, Value*) {};
  ResetCurrentKivoEvent = [] {};
  ResetKivoEvents = [] {};
  SaveActiveEventResponses = [](MemHandle* block, int32_t* size) {
    // Unlike SaveScriptKivoInstances, no block is made: there is no result to signal failure, and
    // a 0 handle with size 0 simply stands for nothing saved.
    if (block) *block = 0;
    if (size) *size = 0;
  };
  RestoreActiveEventResponses = [](const void*, int32_t) {};
  SwapEventResponseData = [](uint16_t, uint8_t*, int32_t, int32_t, uint16_t) {};

  IsPieceOpen = []() -> int32_t { return 0; };
  SetPieceOpen = [](int32_t) {};

  OpenHostedMovie = [](uint32_t) -> int32_t { return 0; };
  CloseHostedMovie = [](uint32_t) {};
  CloseAllHostedMovies = [] {};
  GetHostedMovieInstance = [](uint32_t) -> uint32_t { return 0; };
  GetMovieIconFileText = [](uint32_t, FileSpec*) -> int32_t { return 0; };
  LocateMovieFile = [](FileSpec*) -> int32_t { return 1; };
  StartHostedMovie = [](uint32_t, uint8_t*, FileSpec*) -> int32_t { return 0; };
  UpdateHostedMovie = [](uint8_t*, uint32_t, uint32_t) -> int32_t { return 0; };
  HostedMovieGoToFrame = [](uint8_t*, int32_t) {};
  // -1 cannot be mistaken for a frame number, as 0 could.
  HostedMovieGetFrame = [](uint8_t*) -> int32_t { return -1; };
  GetHostedMovieRect = [](uint8_t*, uint8_t*) -> int32_t { return 0; };
  HostedMovieObjectProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  HostedMovieRelease = [](uint8_t*) -> int32_t { return 0; };

  StopSound = [](int32_t) {};

  IconFileSpecCreate = []() -> IconFileSpec* { return nullptr; };
  IconFileSpecRelease = [](IconFileSpec*) {};
  // 1 is a failure here, since this entry answers 0 on success.
  IconFileSpecInit = [](IconFileSpec*, uint32_t, uint16_t) -> int32_t { return 1; };
  IconFileSpecGetText = [](IconFileSpec*, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  IconFileSpecToFileSpec = [](IconFileSpec*) -> FileSpec* { return nullptr; };
  IconFileSpecIsUrl = [](IconFileSpec*) -> int32_t { return 0; };
  FileSpecListCreate = []() -> FileSpecList* { return nullptr; };
  FileSpecListFromBytes = [](FileSpecList*, const uint8_t*, int32_t) -> int32_t { return 1; };
  FileSpecListTakeSpec = [](FileSpecList*, int32_t) -> FileSpec* { return nullptr; };
  FileSpecListAddSpec = [](FileSpecList*, FileSpec*) -> int32_t { return 1; };
  FileSpecListDelete = [](FileSpecList*) {};
  // This size and the count FileSpecListFlatten returns have to agree, because callers size the
  // buffer by it. Both are 0 and nothing is written.
  FileSpecListFlatSize = [](FileSpecList*) -> int32_t { return 0; };
  FileSpecListFlatten = [](FileSpecList*, uint8_t*) -> int32_t { return 0; };

  MediaObjectCreate = []() -> MediaObject* { return nullptr; };
  MediaObjectInit = [](MediaObject*, uint32_t) -> int32_t { return 1; };
  MediaObjectSetData = [](MediaObject*, const uint8_t*, int32_t) -> int32_t { return 1; };
  MediaObjectPrepare = [](MediaObject*, int32_t) -> int32_t { return 1; };
  MediaObjectUnload = [](MediaObject*) {};
  MediaObjectRelease = [](MediaObject*) {};
  MediaBind = [](MediaObject*, uint32_t) -> int32_t { return 1; };
  MediaLoadData = [](MediaObject*, const uint8_t*, int32_t) -> int32_t { return 1; };
  MediaGetFormatName = [](MediaObject*, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  MediaFilePropertyNumber = [](MediaObject*) -> int32_t { return 0; };
  MediaIsKind1 = [](MediaObject*) -> int32_t { return 0; };
  // Without the media objects a display's media part is skipped, as one whose sprite cannot be made.
  AddMediaMember = [](RecordList*, const uint8_t*, uint32_t, uint32_t, const plat::RECT&, const plat::RECT*, uint8_t,
                      uint32_t, uint32_t, plat::RECT*) -> int32_t { return 0; };

  OleObjectVerbCount = [](DisplayObject*) -> int32_t { return 0; };
  DrawStoredOleObject = [](const uint8_t*, uint32_t, plat::HDC) -> int32_t { return 0; };
  // -1 tells the caller that the record was left unwritten; 0 would mean a record exists but has
  // no object.
  MakeOleObjectRecord = [](uint8_t*, uint16_t, const uint8_t*, uint32_t) -> int32_t { return -1; };
  OleObjectGetVerb = [](DisplayObject*, int32_t, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  OleObjectDoVerbByName = [](DisplayObject*, const char*) -> int32_t { return 0; };
  OleObjectIconize = [](DisplayObject*, int32_t) -> int32_t { return 0; };
  OleObjectSetAutoUpdate = [](DisplayObject*, int32_t) -> int32_t { return 0; };
  OleObjectUpdateNow = [](DisplayObject*) -> int32_t { return 0; };
  OleObjectSetTrigger = [](DisplayObject*, int32_t) -> int32_t { return 0; };
  OleObjectGetTrigger = [](DisplayObject*) -> int32_t { return 0; };
  OleObjectSetTriggerVerb = [](DisplayObject*, const char*) -> int32_t { return 0; };
  OleObjectGetTriggerVerb = [](DisplayObject*, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  OleCloseDocument = []() -> int32_t { return 1; };

  DvdCreate = [](plat::HWND, int32_t, int32_t, int32_t, int32_t, const char*) -> int32_t { return 0; };
  DvdPlay = []() -> int32_t { return 0; };
  DvdPause = []() -> int32_t { return 0; };
  DvdStop = []() -> int32_t { return 0; };
  DvdEnd = [](uint32_t) -> int32_t { return 0; };
  DvdRewind = []() -> int32_t { return 0; };
  DvdFastForward = []() -> int32_t { return 0; };
  DvdFrameStep = []() -> int32_t { return 0; };
  DvdNextChapter = []() -> int32_t { return 0; };
  DvdPrevChapter = []() -> int32_t { return 0; };
  DvdReplayChapter = []() -> int32_t { return 0; };
  DvdFullScreen = []() -> int32_t { return 0; };
  DvdTitleMenu = []() -> int32_t { return 0; };
  DvdRootMenu = []() -> int32_t { return 0; };
  DvdMute = [](int32_t) -> int32_t { return 0; };
  DvdSetVolume = [](int32_t) -> int32_t { return 0; };
  DvdGetVolume = []() -> int32_t { return 0; };
  DvdShow = [](int32_t) -> int32_t { return 0; };
  DvdEnableCaptions = [](int32_t) -> int32_t { return 0; };
  DvdSelectButton = [](int32_t) -> int32_t { return 0; };
  DvdPlayTime = [](int32_t, int32_t, int32_t, int32_t) -> int32_t { return 0; };
  DvdPlayTimeTo = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) -> int32_t { return 0; };
  DvdPlayChapter = [](int32_t) -> int32_t { return 0; };
  DvdPlayChapterInTitle = [](int32_t, int32_t) -> int32_t { return 0; };
  DvdGetCurrentChapter = []() -> int32_t { return 0; };
  DvdGetTitles = []() -> int32_t { return 0; };
  DvdGetCurrentTitle = []() -> int32_t { return 0; };
  DvdGetChapters = [](int32_t) -> int32_t { return 0; };
  DvdSetTimeRange = [](int32_t, int32_t, int32_t) -> int32_t { return 0; };
  DvdDirectX = []() -> float { return 0.0f; };
  // The buffer is left as it was, without even a terminator, so it may be read only after an
  // answer of 1.
  DvdGetDrive = [](char*) -> int32_t { return 0; };
  DvdGetState = []() -> int32_t { return 0; };
  DvdStateHandler = [](ModuleStateMessage*) -> int32_t { return 0; };
  KivoEventPending = []() -> int32_t { return 0; };
  ProcessKivoEventQueue = [] {};
  SendKivoNotification = [](int32_t, uint32_t) {};
  // The answer is a wait in milliseconds, so the largest value means no client is due; 0 would ask
  // for another call at once.
  SendKivoIdleNotification = [](int32_t) -> uint32_t { return 0xFFFFFFFF; };
  KivoIdleClientCount = []() -> int32_t { return 0; };
  KivoNotificationClientCount = [](int32_t) -> int32_t { return 0; };
  // The step is never called. Success is the answer of a walk that no step stopped, so an empty
  // walk looks the same as a completed one.
  EnumTransitionRegistrations = [](int32_t, TransitionRegistrationStep, void*) -> ModuleResult { return kModuleOk; };
  RegistrationIntProperty = [](void*, const char*, int32_t*) -> ModuleResult { return kModuleFailed; };
  RegistrationTextProperty = [](void*, const char*, char* buffer, int32_t size) -> ModuleResult {
    if (buffer && size > 0) buffer[0] = 0;
    return kModuleFailed;
  };
  HoldRegistrationRecord = [](void*) {};
  CreateFromRegistration = [](void*, void** instance) -> ModuleResult {
    if (instance) *instance = nullptr;
    return kModuleUnknownClass;
  };
  LoadInstanceFromStream = [](void*, const uint8_t*, uint32_t) -> ModuleResult { return kModuleFailed; };
  GetInstanceActor = [](void*, void** actor) -> ModuleResult {
    if (actor) *actor = nullptr;
    return kModuleFailed;
  };
  NewGraphicsContext = [](int32_t, plat::HWND, plat::HDC, void** out) -> ModuleResult {
    if (out) *out = nullptr;
    return kModuleFailed;
  };
  ActorBegin = [](void*, void*, void*, const plat::RECT*, TransitionParams*) -> ModuleResult { return kModuleFailed; };
  ActorStep = [](void*, void*, void*, const plat::RECT*, TransitionParams*, int32_t* done) -> ModuleResult {
    // Marks the transition as finished along with the failure, so a loop that watches only the
    // done flag still ends.
    if (done) *done = 1;
    return kModuleFailed;
  };
  // Succeeds although ActorBegin and ActorStep fail, so closing down after a failed start adds no
  // second error.
  ActorFinish = [](void*, void*, void*, const plat::RECT*, TransitionParams*) -> ModuleResult { return kModuleOk; };
  ModuleObjectAddRef = [](void*) -> uint32_t { return 0; };
  ModuleObjectRelease = [](void*) -> uint32_t { return 0; };
  DvdGetCurrentTimeSecs = []() -> int32_t { return 0; };
  DvdGetTitleTotalTimeSecs = []() -> int32_t { return 0; };
  DvdFrameRate = []() -> int32_t { return 0; };

  NetFetchInit = [] {};
  NetFetchShutdown = [] {};
  SetUpSystemMenu = []() -> int32_t { return 1; };
  FreeSystemMenu = [] {};
  UpdateSystemMenuItems = [](plat::HMENU) {};
  StartImageLibrary = []() -> int32_t { return 1; };
  StopImageLibrary = [] {};
  SetImageLibraryQelContext = [](void*) {};
  // Success is 0 for this step but 1 for SetUpSystemMenu, StartImageLibrary and StartDvdLibrary,
  // so the start-up answers cannot be tested alike.
  QelStartup = []() -> ModuleResult { return kModuleOk; };
  QelShutdown = [] {};
  OleStartup = [] {};
  OleShutdown = [] {};
  IsOleRunning = []() -> int32_t { return 0; };
  OleOpenDocument = []() -> int32_t { return 1; };
  IsOleInPlaceActive = []() -> int32_t { return 0; };
  OleUpdateInPlaceRects = [] {};
  OleFocusInPlaceWindow = [] {};
  OleForwardPaletteChanged = [](plat::WPARAM) {};
  MovieHostShutdown = [] {};
  StartDvdLibrary = []() -> int32_t { return 1; };
  StopDvdLibrary = [] {};
  // Absence is reported as 0 here, whereas the image and DVD library starts answer 1 even when
  // there is no library.
  QuickTimeStartup = []() -> int32_t { return 0; };
  QuickTimeShutdown = [] {};

  // The result Value is not touched in these four handlers, so the caller must pass one that is
  // already valid.
  NewObject = [](int32_t, Value*, Value*) {};
  DeleteObject = [](int32_t, Value*, Value*) {};
  CallObject = [](int32_t, Value*, Value*) {};
  CallParentObject = [](int32_t, Value*, Value*) {};
  SendEventReply = [](int32_t, Value*) -> int32_t { return 0; };
  FlushEventQueue = [](int32_t, Value*) -> int32_t { return 0; };
}

ModulesServices& Modules() {
  // Built on the first call, so code running during static initialisation can use it too. All
  // callers share this one table: replacing an entry changes it for everybody. The language guards
  // the construction against concurrent first calls, but not later assignments to entries.
  static ModulesServices table;
  return table;
}

// ---- LocalPathFromModulePath.

namespace {

// Appends text[0, n) to out whole characters at a time while they fit before the terminator.
struct BoundedOut {
  // Borrowed from the caller, who must provide room + 1 bytes.
  char* out;
  int32_t room;  // bytes left for characters (the terminator's byte is kept aside)
  // Bytes written so far, never more than room, and therefore also the index where the terminator
  // goes.
  int32_t used = 0;
  // Stays set after the first piece that does not fit, so the result is always an unbroken
  // beginning of the full path.
  bool full = false;

  bool Put(const char* p, size_t n) {
    // Once something was refused, later pieces are refused even if they would fit. With room 4,
    // ":::a" takes "..\" (3 bytes) and refuses the second "..\"; without the flag the "a" would
    // still fit and give "..\a", a path in another folder.
    if (full || used + static_cast<int32_t>(n) > room) {
      full = true;
      return false;
    }
    std::memcpy(out + used, p, n);
    used += static_cast<int32_t>(n);
    return true;
  }
};

}  // namespace

// Stored paths may use ":" as the folder separator, a leading ":" marking a relative path and each
// further leading ":" a folder up. Characters are stepped whole so that a ":" inside a double-byte
// character is never taken for a separator.
void LocalPathFromModulePath(const char* text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  // Cleared before the text is looked at, so null or empty text yields an empty string. For the
  // same reason text must not share memory with buffer.
  buffer[0] = '\0';
  if (!text || !*text) return;
  const char* end = text + std::strlen(text);
  // One byte is held back for the terminator; with size 1 the room is 0 and the result is empty.
  BoundedOut out{buffer, size - 1};
  auto copy = [&](const char* p) {
    // Each character goes in whole or not at all, so a cut never leaves half of a double-byte
    // character at the end.
    while (p < end) {
      const char* next = SkipChar(p, end);
      if (!out.Put(p, static_cast<size_t>(next - p))) break;
      p = next;
    }
  };
  // From the output's third character on, ":" and "/" become "\\" (single-byte characters only).
  auto separators = [&] {
    // Starting at 2 keeps the colon of "C:" and skips the dots of ".\" and "..\". One byte
    // replaces one byte, so used stays right. The end comes from used because the terminator is
    // not written yet.
    for (int32_t i = 2; i < out.used;) {
      const char* next = SkipChar(buffer + i, buffer + out.used);
      if (next - (buffer + i) == 1 && (buffer[i] == ':' || buffer[i] == '/')) buffer[i] = '\\';
      i = static_cast<int32_t>(next - buffer);
    }
  };
  auto hasColonFrom = [&](const char* p) {
    for (; p < end;) {
      const char* next = SkipChar(p, end);
      if (next - p == 1 && *p == ':') return true;
      p = next;
    }
    return false;
  };
  // Tested first because a URL's own ":" and "/" must survive unchanged.
  const bool url = UrlSchemeEquals(text, "http") || UrlSchemeEquals(text, "https") || UrlSchemeEquals(text, "file");
  // The first character must be a single byte, or text[1] could be the second half of a character.
  // Reading text[2] is within bounds, since text[1] is a colon and at worst the terminator
  // follows. "C:name" does not match and is copied as a plain name.
  const bool drive = !url && text[0] && SkipChar(text, end) == text + 1 && text[1] == ':' &&
                     (text[2] == '\\' || text[2] == '/');
  if (url) {
    copy(text);
  } else if (drive) {
    copy(text);
    // Separators are rewritten only if a colon follows the drive's own: "C:/a/b" stays as it is,
    // while "C:/a:b" becomes "C:\a\b".
    if (hasColonFrom(text + 2)) separators();
  } else if (text[0] == ':') {
    const char* p = text + 1;
    // ".\" is written only for a single leading colon. With more, the first adds nothing and each
    // further one gives "..\": ":a" becomes ".\a", "::a" becomes "..\a" and ":::a" becomes
    // "..\..\a".
    if (*p != ':') out.Put(".\\", 2);
    for (; p < end && *p == ':'; ++p) out.Put("..\\", 3);
    // Looked up in the source text behind the leading colons, so the decision does not depend on
    // where the output was cut. A "/" changes only if such a colon exists: ":a/b" gives ".\a/b",
    // but ":a/b:c" gives ".\a\b\c".
    const bool colons = hasColonFrom(p);
    copy(p);
    if (colons) separators();
  } else {
    // Without a leading colon nothing is rewritten, so "a:b" keeps its colon.
    copy(text);
  }
  // Put keeps used at size - 1 or less, so this write stays inside the buffer even when the path
  // was cut.
  buffer[out.used] = '\0';
}

char* StoredPathToNative(const char* text, char* buffer, int32_t size) {
  // With null or empty text the buffer is left untouched here, whereas LocalPathFromModulePath
  // would empty it.
  if (!text || !*text || !buffer || size <= 0) return nullptr;
  LocalPathFromModulePath(text, buffer, size);
  // This is the caller's own buffer, not a new allocation. A path that was cut to fit is returned
  // in the same way as a complete one.
  return buffer;
}
