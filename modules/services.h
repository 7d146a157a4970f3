// What the extension modules, media and OLE offer the subsystems below them: the asset cache and its
// memory hooks, module values, the module object model (library, instances, network and reader objects),
// scripting-module methods and events, DVD playback, hosted movies, media objects, OLE objects, file-spec
// lists, and the pure LocalPathFromModulePath.
//
// The module subsystem fills Modules() at start-up; until then every entry answers "nothing there" (no
// modules loaded, no assets, DVD and OLE absent). Tests replace entries with fakes
// (tests/support/services_fake.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"
#include "platform/core.h"

struct Value;          // expression value (expr/)
struct FileSpec;       // file spec (base/fsp_w.h)
struct RecordList;     // record list (base/dmlist.h)
struct DisplayObject;  // display object (display/services.h); OLE objects are display objects
struct ModuleStateMessage;  // module state message (engine/services.h)
struct TransitionParams;    // an extension transition's parameter record (display/transit.h)

// The host notifications the engine sends the Kivo modules.
constexpr int32_t kKivoNotifyIdleTick = 1;
constexpr int32_t kKivoNotifyPresentationShown = 2;
constexpr int32_t kKivoNotifyPresentationClosed = 3;

// Results of module calls (0 success).
using ModuleResult = uint32_t;
constexpr ModuleResult kModuleOk = 0;
constexpr ModuleResult kModuleFailed = 0x80040001;
constexpr ModuleResult kModuleOutOfMemory = 0x80040002;
constexpr ModuleResult kModuleUnknownClass = 0x80040005;

// QelValue, QelGuid and QelInterfaceObject: the module interface (modules/kivo_abi.h).

// Operations of the objects NetStream works with (module object model; made through QelCreateInstance).
constexpr int32_t kQelOpQueryInterface = 0;
constexpr int32_t kQelOpAddRef = 1;
constexpr int32_t kQelOpRelease = 2;
constexpr int32_t kNetworkObjectFetch = 3;     // (URL text, stream object, notify interface)
constexpr int32_t kNetworkObjectProgress = 4;  // lets the transfer progress
constexpr int32_t kNetworkObjectAbort = 6;     // (code)
constexpr int32_t kReaderObjectSetBlock = 3;   // (0, 1, block, block size, 1024)
constexpr int32_t kReaderObjectTakeData = 4;   // (out block, out size)
constexpr int32_t kReaderObjectBeforeLock = 6;   // (out pointer)
constexpr int32_t kReaderObjectAfterUnlock = 7;
constexpr int32_t kReaderObjectBlockStep = 1024;
// NetStream as a host class: version 1, 91 bytes of instance data (NetStreamState), four interfaces.
constexpr int32_t kNetStreamVersion = 1;
constexpr int32_t kNetStreamStateSize = 91;
constexpr int32_t kNetStreamInterfaces = 4;

struct Asset;         // an asset of the asset cache
struct IconFileSpec;  // a file name kept in an icon property
struct MediaObject;   // a media object (also the sound/movie media object)
struct FileSpecList;  // a list of file specs (flattened in jump requests and module references)
class ScriptMethod;  // a scripting-module method descriptor

// A sprite instance's interface: properties and methods by symbol.
struct SpriteInterface {
  ModuleResult (*GetProperty)(void* self, uint32_t symbol, QelValue* out) = nullptr;
  ModuleResult (*SetProperty)(void* self, uint32_t symbol, const QelValue* value) = nullptr;
  ModuleResult (*CallMethod)(void* self, uint32_t symbol, int32_t count, QelValue* arguments,
                             QelValue* out) = nullptr;
};
struct SpriteInstance {
  void* self = nullptr;
  const SpriteInterface* sprite = nullptr;
};

// An entry of the asset-type registry.
struct AssetTypeEntry {
  uint32_t symbol = 0;
  void* typeInterface = nullptr;  // information item "displayNameString"
  void* module = nullptr;
  int32_t local = 0;
  int32_t kind = 0;  // 1 for asset types
};
constexpr int32_t kModuleInfoTextSize = 512;

// GetIconAsset modes.
constexpr int32_t kAssetForCall = 2;

// IconFileSpecGetText's buffer.
constexpr int32_t kIconFileNameSize = 261;

// An icon's DVD properties that DvdEnd resets.
constexpr uint16_t kDvdProperty1 = 1031;
constexpr uint16_t kDvdProperty2 = 1032;

using ValueHandler = void (*)(int32_t argc, Value* argv, Value* result);

// One registration of an enumeration for extension transitions: the class's key, the registration
// record, the registration's interface, its flags and whether its interface type is the transitions'.
using TransitionRegistrationStep = ModuleResult (*)(uint32_t key, void* record, void* registration, uint32_t flags,
                                                    int32_t transitionType, void* context);
// The font callback a text drawer calls: selects the font of the key's style at scale times its size into the
// DC and gives the font that was selected before, or 0.
using ViewerFontCallback = uint32_t (*)(uint32_t dc, const void* key, int32_t scale);
// What a text drawer gets besides the characters.
struct ViewerTextRequest {
  uint32_t dc = 0;
  int32_t x = 0, y = 0;  // the start on the baseline
  ViewerFontCallback font = nullptr;
  const void* fontKey = nullptr;
  int32_t ink = 0;  // 0 the style's colour, 1 the piece background ("erase"), 2 inverse
  uint32_t background = 0;  // the piece background, palette-relative
};

struct ModulesServices {
  ModulesServices();  // the defaults

  // Asset cache.
  ModuleResult (*GetIconAsset)(uint32_t icon, int32_t mode, Asset** out) = nullptr;
  int32_t (*AssetIsLoaded)(Asset* asset) = nullptr;
  ModuleResult (*AssetEnsureLoaded)(Asset* asset) = nullptr;
  uint32_t (*AssetCacheLoadedBytes)() = nullptr;
  void (*AssetCachePurgeUnused)() = nullptr;
  Asset* (*AssetCacheRemove)(uint32_t icon) = nullptr;
  // Releases an asset taken out of the cache.
  void (*AssetRelease)(Asset* asset) = nullptr;
  Asset* (*AssetCacheFind)(uint32_t icon) = nullptr;
  void (*AssetCacheReleaseAll)() = nullptr;
  uint32_t (*AssetLoadedBytes)() = nullptr;
  uint32_t (*AssetOldestLoadedSize)() = nullptr;  // last-use tick of the oldest loaded asset, 0xFFFFFFFF when none
  void (*AssetPurgeBytes)(uint32_t bytes) = nullptr;
  SpriteInstance* (*AssetGetSpriteInstance)(Asset* asset) = nullptr;  // the newest, or null
  ModuleResult (*AssetGetProperty)(Asset* asset, uint32_t symbol, Value* out) = nullptr;
  ModuleResult (*AssetSetProperty)(Asset* asset, uint32_t symbol, const Value* value) = nullptr;
  ModuleResult (*AssetCallMethod)(Asset* asset, uint32_t symbol, int32_t count, Value* values, Value* out) = nullptr;
  ModuleResult (*AssetReload)(Asset* asset) = nullptr;
  int32_t (*AssetTypeGetAt)(void* registry, int32_t index, AssetTypeEntry* out) = nullptr;  // 0 past the end
  int32_t (*AssetTypeDisplayName)(const AssetTypeEntry* entry, char* buffer, int32_t size) = nullptr;
  int32_t (*GetKivoModuleInfo)(void* module, char* buffer, int32_t size) = nullptr;

  // Module values.
  void (*QelValueInit)(QelValue* value) = nullptr;
  void (*QelValueRelease)(QelValue* value) = nullptr;
  ModuleResult (*ValueToQelValue)(const Value* value, QelValue* out, int32_t) = nullptr;
  ModuleResult (*QelValueToValue)(const QelValue* value, Value* out, int32_t take) = nullptr;
  int32_t (*QelValueToText)(char* out, int32_t room, const QelValue* value) = nullptr;  // characters written

  // The viewer module's text drawer: draws count characters and gives 0 with *width set, or non-zero when
  // there is no viewer or a step failed (the caller then draws the text itself).
  int32_t (*ViewerDrawText)(const ViewerTextRequest* request, const char* chars, int32_t count, int32_t* width) = nullptr;

  // The module object model.
  void* (*QelLibrary)() = nullptr;
  ModuleResult (*QelCreateInstance)(void* library, const QelGuid* classId, const QelGuid* interfaceId,
                                    QelInterfaceObject** out) = nullptr;
  ModuleResult (*RegisterHostClasses)() = nullptr;
  // The network stream as host class 8 (base/netstream, put in by InstallNetStreamClass): its area's set-up
  // and release (the area behind the instance header, zeroed before the set-up) and its tables in the order
  // QelStream, QelNetStreamSetup, QelNetCallback, QelStreamPrefetch (a null table: every slot of that
  // interface answers "not implemented").
  ModuleResult (*NetStreamStateInit)(void* state) = nullptr;
  void (*NetStreamStateFree)(void* state) = nullptr;
  const QelProc* (*NetStreamOperations)(int32_t n) = nullptr;
  // The icon's asset as an event sender (its asset queried for the sender interface, one reference), 0 on
  // success; until the assets are there no icon has one.
  ModuleResult (*AssetEventSender)(uint32_t icon, void** sender) = nullptr;
  // Posts a module event (event symbol, sender interface, arguments, count, reply reference, reply wanted,
  // sender icon); until the events are there every event is dropped, as while no Event response is active.
  ModuleResult (*PostKivoEvent)(uint32_t event, void* sender, const QelValue* arguments, int32_t count,
                                const QelValue* reply, int32_t replyWanted, uint32_t senderIcon) = nullptr;

  // Scripting-module methods and instances.
  int32_t (*IsKivoDeclaration)(uint16_t file, uint16_t functionId) = nullptr;
  int32_t (*CallExternalViaKivo)(uint32_t icon, uint16_t functionId, int32_t argc, Value* argv, Value* result) = nullptr;
  // 0 when found; the descriptor (and the context) may be null: the function layer asks only whether there is one.
  int32_t (*FindScriptKivoMethod)(const char* name, ScriptMethod* descriptor, void** context) = nullptr;
  int32_t (*CallScriptKivoMethod)(Value* out, int32_t argc, int32_t, int32_t, const char* method, int32_t,
                                  Value* argv) = nullptr;
  void (*ScriptMethodInit)(ScriptMethod* descriptor) = nullptr;
  void (*ScriptMethodFree)(ScriptMethod* descriptor) = nullptr;
  int32_t (*ScriptMethodArgCount)(uint16_t file, uint16_t functionId) = nullptr;    // 0 when not found
  int32_t (*ScriptMethodArgType)(uint16_t file, uint16_t functionId, int32_t n) = nullptr;  // -1 when not found
  FileSpecList* (*ScriptMethodModuleSpec)(uint16_t file, uint16_t functionId) = nullptr;  // null when not found
  void (*ForgetAllScriptKivoInstances)(int32_t flag) = nullptr;
  int32_t (*SaveScriptKivoInstances)(MemHandle* block, int32_t* size) = nullptr;  // 0 or a null block: out of memory
  void (*RestoreScriptKivoInstances)(const void* block, int32_t size) = nullptr;

  // Scripting-module events.
  void (*KivoEventSwitch)(Value* result, int32_t argc, Value* argv) = nullptr;
  void (*FreeKivoEvents)() = nullptr;
  void (*GetCurrentKivoEvent)(Value* out) = nullptr;
  void (*GetEventLastMatched)(uint32_t icon, Value* out) = nullptr;
  void (*ResetCurrentKivoEvent)() = nullptr;
  void (*ResetKivoEvents)() = nullptr;
  void (*SaveActiveEventResponses)(MemHandle* block, int32_t* size) = nullptr;  // both 0 when there is none
  void (*RestoreActiveEventResponses)(const void* block, int32_t size) = nullptr;
  void (*SwapEventResponseData)(uint16_t tag, uint8_t* data, int32_t length, int32_t direction,
                                uint16_t propertyTag) = nullptr;

  // The open piece.
  int32_t (*IsPieceOpen)() = nullptr;
  void (*SetPieceOpen)(int32_t flag) = nullptr;

  // Hosted movies.
  int32_t (*OpenHostedMovie)(uint32_t node) = nullptr;  // 1 on success
  void (*CloseHostedMovie)(uint32_t node) = nullptr;    // 0xFFFFFFFF for all
  void (*CloseAllHostedMovies)() = nullptr;
  uint32_t (*GetHostedMovieInstance)(uint32_t icon) = nullptr;
  // The Movie icon's hosted movie on its movie record (display/movieobj.h, modules/hostedmovie.h): the file of
  // its movie file expression (0 when none), the file found (1 as named or found, 2 chosen, 0 not found; the
  // default takes the spec as named), the start (1 or 0), the update with the rate's two words, frames, the
  // host's facts ({u16 8192, u32 frames, u16 rate, i16 width, i16 height, u16 0}), the object's procedure and
  // the release of its instance. Until the movie hosts are there no movie starts.
  int32_t (*GetMovieIconFileText)(uint32_t icon, FileSpec* spec) = nullptr;
  int32_t (*LocateMovieFile)(FileSpec* spec) = nullptr;
  int32_t (*StartHostedMovie)(uint32_t icon, uint8_t* record, FileSpec* spec) = nullptr;
  int32_t (*UpdateHostedMovie)(uint8_t* record, uint32_t a, uint32_t b) = nullptr;
  void (*HostedMovieGoToFrame)(uint8_t* record, int32_t frame) = nullptr;
  int32_t (*HostedMovieGetFrame)(uint8_t* record) = nullptr;
  int32_t (*GetHostedMovieRect)(uint8_t* record, uint8_t* out) = nullptr;
  int32_t (*HostedMovieObjectProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  int32_t (*HostedMovieRelease)(uint8_t* record) = nullptr;

  // Sound.
  void (*StopSound)(int32_t forced) = nullptr;

  // The operation tables of the asset and sprite callback classes' interfaces, by their order in the host
  // classes (null: not implemented).
  const QelProc* (*AssetCallbackOperations)(int32_t which) = nullptr;

  // File names kept in icon properties; file-spec lists.
  IconFileSpec* (*IconFileSpecCreate)() = nullptr;
  void (*IconFileSpecRelease)(IconFileSpec* spec) = nullptr;
  int32_t (*IconFileSpecInit)(IconFileSpec* spec, uint32_t icon, uint16_t property) = nullptr;  // 0 on success
  int32_t (*IconFileSpecGetText)(IconFileSpec* spec, char* buffer, int32_t size) = nullptr;
  FileSpec* (*IconFileSpecToFileSpec)(IconFileSpec* spec) = nullptr;
  int32_t (*IconFileSpecIsUrl)(IconFileSpec* spec) = nullptr;  // 1 for an HTTP, FILE or RTSP URL
  FileSpecList* (*FileSpecListCreate)() = nullptr;  // with its set-up step; null on failure
  int32_t (*FileSpecListFromBytes)(FileSpecList* list, const uint8_t* data, int32_t length) = nullptr;  // 0 on success
  FileSpec* (*FileSpecListTakeSpec)(FileSpecList* list, int32_t argument) = nullptr;
  int32_t (*FileSpecListAddSpec)(FileSpecList* list, FileSpec* spec) = nullptr;
  void (*FileSpecListDelete)(FileSpecList* list) = nullptr;
  int32_t (*FileSpecListFlatSize)(FileSpecList* list) = nullptr;  // bytes FileSpecListFlatten writes
  int32_t (*FileSpecListFlatten)(FileSpecList* list, uint8_t* out) = nullptr;  // gives the bytes written

  // Media objects.
  MediaObject* (*MediaObjectCreate)() = nullptr;
  int32_t (*MediaObjectInit)(MediaObject* media, uint32_t node) = nullptr;  // 0 on success
  int32_t (*MediaObjectSetData)(MediaObject* media, const uint8_t* data, int32_t length) = nullptr;
  int32_t (*MediaObjectPrepare)(MediaObject* media, int32_t flag) = nullptr;
  void (*MediaObjectUnload)(MediaObject* media) = nullptr;
  void (*MediaObjectRelease)(MediaObject* media) = nullptr;
  int32_t (*MediaBind)(MediaObject* media, uint32_t icon) = nullptr;
  int32_t (*MediaLoadData)(MediaObject* media, const uint8_t* data, int32_t length) = nullptr;
  int32_t (*MediaGetFormatName)(MediaObject* media, char* buffer, int32_t size) = nullptr;
  int32_t (*MediaFilePropertyNumber)(MediaObject* media) = nullptr;
  int32_t (*MediaIsKind1)(MediaObject* media) = nullptr;
  // A Display icon's media part as a member of its list: a media display object loaded from data, placed at
  // rect (clipped to clip when given), drawn with the part's draw mode and fill colours, its sprite made
  // into members; the member's bounds are added to *bounds. 0, or the load's error (the part is skipped
  // when only its sprite cannot be made).
  int32_t (*AddMediaMember)(RecordList* members, const uint8_t* data, uint32_t length, uint32_t icon,
                            const plat::RECT& rect, const plat::RECT* clip, uint8_t drawMode, uint32_t fore,
                            uint32_t back, plat::RECT* bounds) = nullptr;

  // OLE objects (display objects); the verb count is 0 when OLE is not running.
  int32_t (*OleObjectVerbCount)(DisplayObject* object) = nullptr;
  int32_t (*OleObjectGetVerb)(DisplayObject* object, int32_t n, char* buffer, int32_t size) = nullptr;
  int32_t (*OleObjectDoVerbByName)(DisplayObject* object, const char* name) = nullptr;
  int32_t (*OleObjectIconize)(DisplayObject* object, int32_t on) = nullptr;
  int32_t (*OleObjectSetAutoUpdate)(DisplayObject* object, int32_t on) = nullptr;
  int32_t (*OleObjectUpdateNow)(DisplayObject* object) = nullptr;
  int32_t (*OleObjectSetTrigger)(DisplayObject* object, int32_t value) = nullptr;
  int32_t (*OleObjectGetTrigger)(DisplayObject* object) = nullptr;
  int32_t (*OleObjectSetTriggerVerb)(DisplayObject* object, const char* text) = nullptr;
  int32_t (*OleObjectGetTriggerVerb)(DisplayObject* object, char* buffer, int32_t size) = nullptr;
  int32_t (*OleCloseDocument)() = nullptr;  // 1 when OLE is not in use
  // Draws the saved picture of a stored OLE object block (a picture's record 153) at the block's bounds;
  // 1 when something was drawn.
  int32_t (*DrawStoredOleObject)(const uint8_t* block, uint32_t length, plat::HDC dc) = nullptr;
  // Makes a Display icon's OLE member (a 118-byte record) from a stored block: 1 with its object, 0 without
  // one (a bad block), -1 when no OLE module is present and no record was made.
  int32_t (*MakeOleObjectRecord)(uint8_t* record, uint16_t classFlags, const uint8_t* block, uint32_t length) = nullptr;

  // DVD playback: every call gives 0 while the DVD library is not loaded.
  int32_t (*DvdCreate)(plat::HWND parent, int32_t left, int32_t top, int32_t width, int32_t height,
                       const char* text) = nullptr;
  int32_t (*DvdPlay)() = nullptr;
  int32_t (*DvdPause)() = nullptr;
  int32_t (*DvdStop)() = nullptr;
  int32_t (*DvdEnd)(uint32_t icon) = nullptr;
  int32_t (*DvdRewind)() = nullptr;
  int32_t (*DvdFastForward)() = nullptr;
  int32_t (*DvdFrameStep)() = nullptr;
  int32_t (*DvdNextChapter)() = nullptr;
  int32_t (*DvdPrevChapter)() = nullptr;
  int32_t (*DvdReplayChapter)() = nullptr;
  int32_t (*DvdFullScreen)() = nullptr;
  int32_t (*DvdTitleMenu)() = nullptr;
  int32_t (*DvdRootMenu)() = nullptr;
  int32_t (*DvdMute)(int32_t flag) = nullptr;
  int32_t (*DvdSetVolume)(int32_t level) = nullptr;
  int32_t (*DvdGetVolume)() = nullptr;
  int32_t (*DvdShow)(int32_t flag) = nullptr;
  int32_t (*DvdEnableCaptions)(int32_t flag) = nullptr;
  int32_t (*DvdSelectButton)(int32_t button) = nullptr;
  int32_t (*DvdPlayTime)(int32_t a, int32_t b, int32_t c, int32_t d) = nullptr;
  int32_t (*DvdPlayTimeTo)(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) = nullptr;
  int32_t (*DvdPlayChapter)(int32_t chapter) = nullptr;
  int32_t (*DvdPlayChapterInTitle)(int32_t title, int32_t chapter) = nullptr;
  int32_t (*DvdGetCurrentChapter)() = nullptr;
  int32_t (*DvdGetTitles)() = nullptr;
  int32_t (*DvdGetCurrentTitle)() = nullptr;
  int32_t (*DvdGetChapters)(int32_t title) = nullptr;
  int32_t (*DvdSetTimeRange)(int32_t title, int32_t startSeconds, int32_t endSeconds) = nullptr;
  float (*DvdDirectX)() = nullptr;
  int32_t (*DvdGetDrive)(char* buffer) = nullptr;  // at most two characters; 1, or 0 when unavailable
  int32_t (*DvdGetState)() = nullptr;
  // Module state slot 15 (DVD playback); its block is empty.
  int32_t (*DvdStateHandler)(ModuleStateMessage* message) = nullptr;

  // Kivo module events and idle time.
  int32_t (*KivoEventPending)() = nullptr;  // 1 when a queued event can be processed now
  void (*ProcessKivoEventQueue)() = nullptr;  // delivers the first event an active Event response takes
  void (*SendKivoNotification)(int32_t notification, uint32_t argument) = nullptr;
  uint32_t (*SendKivoIdleNotification)(int32_t flag) = nullptr;  // ms until the next idle client is due
  int32_t (*KivoIdleClientCount)() = nullptr;
  // The modules registered for a host notification.
  int32_t (*KivoNotificationClientCount)(int32_t notification) = nullptr;
  int32_t (*DvdGetCurrentTimeSecs)() = nullptr;
  int32_t (*DvdGetTitleTotalTimeSecs)() = nullptr;
  int32_t (*DvdFrameRate)() = nullptr;

  // Extension transitions (display/transext.h). The walk over the registrations of the folders (flags 3:
  // the program's and the shared Kivo folders) stops at a step's non-zero answer and gives it; properties
  // by name; the library's hold on a registration record; an instance of the registered class, loaded
  // from a block through a memory stream, and its actor; graphics contexts (kind 3 an offscreen DC, 1 a
  // window and its DC); the actor's three operations; references of any of these objects. Until the
  // module subsystem fills them (modules/kivotrans) there is nothing to walk and every creation fails.
  ModuleResult (*EnumTransitionRegistrations)(int32_t folders, TransitionRegistrationStep step,
                                              void* context) = nullptr;
  ModuleResult (*RegistrationIntProperty)(void* registration, const char* name, int32_t* out) = nullptr;
  ModuleResult (*RegistrationTextProperty)(void* registration, const char* name, char* buffer,
                                           int32_t size) = nullptr;
  void (*HoldRegistrationRecord)(void* record) = nullptr;
  ModuleResult (*CreateFromRegistration)(void* registration, void** instance) = nullptr;
  ModuleResult (*LoadInstanceFromStream)(void* instance, const uint8_t* data, uint32_t length) = nullptr;
  ModuleResult (*GetInstanceActor)(void* instance, void** actor) = nullptr;
  ModuleResult (*NewGraphicsContext)(int32_t kind, plat::HWND window, plat::HDC dc, void** out) = nullptr;
  ModuleResult (*ActorBegin)(void* actor, void* source, void* window, const plat::RECT* area,
                             TransitionParams* p) = nullptr;
  ModuleResult (*ActorStep)(void* actor, void* source, void* window, const plat::RECT* area, TransitionParams* p,
                            int32_t* done) = nullptr;
  ModuleResult (*ActorFinish)(void* actor, void* source, void* window, const plat::RECT* area,
                              TransitionParams* p) = nullptr;
  uint32_t (*ModuleObjectAddRef)(void* object) = nullptr;
  uint32_t (*ModuleObjectRelease)(void* object) = nullptr;

  // Called by the shell: start-up and shutdown steps of the module system, the network fetch, the image,
  // DVD and OLE libraries, QuickTime, and the presentation window's system menu and OLE objects. Nothing is
  // installed: the steps succeed and the libraries are absent.
  void (*NetFetchInit)() = nullptr;
  void (*NetFetchShutdown)() = nullptr;
  int32_t (*SetUpSystemMenu)() = nullptr;  // 1, or 0
  void (*FreeSystemMenu)() = nullptr;
  void (*UpdateSystemMenuItems)(plat::HMENU menu) = nullptr;
  int32_t (*StartImageLibrary)() = nullptr;  // 1 also when the library is missing
  void (*StopImageLibrary)() = nullptr;
  void (*SetImageLibraryQelContext)(void* library) = nullptr;
  ModuleResult (*QelStartup)() = nullptr;  // 0 on success
  void (*QelShutdown)() = nullptr;
  void (*OleStartup)() = nullptr;
  void (*OleShutdown)() = nullptr;
  int32_t (*IsOleRunning)() = nullptr;     // 0: OLE is off
  int32_t (*OleOpenDocument)() = nullptr;  // 1 when OLE is off or the document exists, 0 when none can be made
  int32_t (*IsOleInPlaceActive)() = nullptr;
  void (*OleUpdateInPlaceRects)() = nullptr;
  void (*OleFocusInPlaceWindow)() = nullptr;
  void (*OleForwardPaletteChanged)(plat::WPARAM wParam) = nullptr;
  void (*MovieHostShutdown)() = nullptr;
  int32_t (*StartDvdLibrary)() = nullptr;  // 1 also when the library is missing
  void (*StopDvdLibrary)() = nullptr;
  int32_t (*QuickTimeStartup)() = nullptr;  // 1 when QuickTime for Windows was started, 0 when it is absent
  void (*QuickTimeShutdown)() = nullptr;

  // System functions (handler convention).
  ValueHandler NewObject = nullptr;
  ValueHandler DeleteObject = nullptr;
  ValueHandler CallObject = nullptr;
  ValueHandler CallParentObject = nullptr;
  int32_t (*SendEventReply)(int32_t argc, Value* argv) = nullptr;
  int32_t (*FlushEventQueue)(int32_t argc, Value* argv) = nullptr;
};

ModulesServices& Modules();

// ---- Pure helpers.

// Gives 0; the do-nothing routine of the byte-order and system-function tables.
inline int32_t ReturnZero() { return 0; }

// A native path made from an author's stored path text into buffer (at most size bytes with the NUL,
// never splitting a double-byte character); null when text is null or empty. http:, https: and file:
// URLs and "X:\" / "X:/" paths are copied as they stand; a text beginning with ":" is relative: ".\"
// for the first colon, "..\" for each further leading colon, then the rest with every ":" and "/" made
// a backslash.
// A path stored in a piece (":" as the folder separator, leading ":" for a relative path) in its local form,
// cut to size bytes with the terminator; URLs and plain names are copied.
void LocalPathFromModulePath(const char* text, char* buffer, int32_t size);
// LocalPathFromModulePath, or null when there is no text.
char* StoredPathToNative(const char* text, char* buffer, int32_t size);
