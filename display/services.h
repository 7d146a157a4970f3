// What the display and graphics offer the subsystems below them: the pen (DrawState) and its stored form,
// display objects and their messages, the bitmap cache's memory hooks, picture walks, cursors, palettes,
// and the pure rectangle and bitmap-header helpers.
//
// The display fills Display() at start-up; until then every entry answers "nothing there" (no objects,
// no window, an empty bitmap cache). Tests replace entries with fakes (tests/support/services_fake.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/dmlist.h"
#include "base/mem32_w.h"
#include "platform/core.h"

struct FileSpec;       // file spec (base/fsp_w.h)
struct Value;          // expression value (expr/)
struct DisplayObject;  // a display object's record, owned by the display
struct EditRecord;     // an edit record (text/)
struct ButtonStyle;    // a button style's fields (display/buttonstyle.h)

// A display object named by its icon and sub id.
struct IconObjectRef {
  uint32_t icon = 0;
  int32_t subId = 0;
};

// The pen. Stored (saved graphics state, shape records) as the 48 packed little-endian bytes that
// DrawStateToBytes / DrawStateFromBytes read and write; in memory a plain struct.
struct DrawState {
  uint8_t drawMode = 0;
  uint8_t polyMode = 0;
  uint8_t constrained = 0;
  uint8_t arrow = 0;
  uint16_t fill = 0;
  uint32_t fillForeColor = 0;
  uint32_t fillBackColor = 0;
  uint32_t fillPatDib = 0;
  uint8_t fillPatMono[8] = {};
  uint16_t frame = 0;
  uint16_t frameWidth = 0;
  uint16_t frameHeight = 0;
  uint32_t frameForeColor = 0;
  uint32_t frameBackColor = 0;
  uint8_t framePatMono[8] = {};
};
constexpr size_t kDrawStateSize = 48;
// The largest shape member record MakeShapeRecord writes.
constexpr size_t kShapeRecordMax = 116;

// The pen's defaults: draw mode 4, poly mode 1, fill and frame on, frame 1 x 1, black on white, zero patterns
// (a zero pattern paints solid in the foreground colour; eight 0xFF bytes would paint the background).
void InitDrawState(DrawState* state);
// The drawing state a picture starts with: draw mode 0, poly mode 1, fill and frame on, frame 1 x 1,
// colours 0 and 0xFFFFFF, both patterns 0.
void InitPictureDrawState(DrawState* state);
void DrawStateToBytes(const DrawState& state, uint8_t* out /* kDrawStateSize */);
void DrawStateFromBytes(const uint8_t* in /* kDrawStateSize */, DrawState* state);

// Display-object messages the lower subsystems send.
constexpr uint16_t kDisplayMsgErase = 27;        // invalidate and mark dead
constexpr uint16_t kDisplayMsgFind = 29;         // with a DisplayFindBlock
constexpr uint16_t kDisplayMsgSetProperty = 54;  // group objects pass 54, 55, 56 to their members
constexpr uint16_t kDisplayMsgGetProperty = 55;
constexpr uint16_t kDisplayMsgClose = 56;
constexpr uint16_t kDisplayMsgFocus = 62;
constexpr uint16_t kDisplayMsgRedrawAtDepth = 77;
constexpr uint16_t kDisplayMsgIdleTick = 82;  // sent to every icon object while the kernel idles
// The message-parameter record, cleared with ZeroRecord.
constexpr size_t kDisplayMessageParamSize = 190;

// The block of messages 54 to 56.
struct DisplayMessageBlock {
  const char* windowName = nullptr;
  uint16_t message = 0;
  const char* const* argumentTexts = nullptr;
  MemHandle result = 0;  // result text block
};

// A display object's message procedure.
using DisplayObjectProc = int32_t (*)(DisplayObject* object, uint16_t message, void* parameter);

// FindDisplayObject's callback: non-zero stops the walk at this object.
using DisplayFindCallback = int32_t (*)(DisplayObject* object, void* data);

// SetBufferingMode modes.
constexpr int32_t kBufferingOffscreenBacked = 1;
constexpr int32_t kBufferingOffscreen = 2;
constexpr int32_t kBufferingDirect = 3;

// A request to run a picture without a window (preload and unload).
struct DrawRequest {
  MemHandle picture = 0;        // the picture record
  uint32_t flags = 0;           // kDrawCharge, kDrawKeepCached, kDrawUnload
  uint32_t* budget = nullptr;   // bytes still allowed, for kDrawCharge
  uint32_t icon = 0;
  uint32_t record = 0;          // the picture's record id: with the bitmap cache on, the run goes through it
};
constexpr uint32_t kDrawCharge = 1;      // charge each record loaded to the budget (20 when one does not fit)
constexpr uint32_t kDrawKeepCached = 2;  // keep the result in the bitmap cache
constexpr uint32_t kDrawUnload = 4;
constexpr int32_t kDrawErrBudget = 20;

// Picture records (RunPicture's format): a u16 opcode first; variable-length records carry a u32 length at byte 2; the
// header record (opcode 0) has the bounds (four i16: left, top, right, bottom) at byte 26.
constexpr uint16_t kPigMaxOpcode = 158;
constexpr size_t kPigHeaderBoundsOffset = 26;
constexpr uint16_t kPigOpPattern = 10;
constexpr uint16_t kPigOpPenSize = 35;
constexpr uint16_t kPigOpDrawMode = 80;
constexpr uint16_t kPigOpPolyMode = 81;

struct PictureWalk;
using PictureHandler = int32_t (*)(PictureWalk* walk);  // non-zero ends the walk

// A picture walk: one handler per opcode (empty entries are passed over), two drawing states at their
// defaults with the current one in use, and the record being handled.
struct PictureWalk {
  PictureHandler handlers[kPigMaxOpcode + 1] = {};
  DrawState states[2];
  DrawState* current = nullptr;
  const uint8_t* record = nullptr;  // the current record
  size_t recordLength = 0;          // bytes of it that lie inside the picture
  void* context = nullptr;          // the caller's data
  void* internal = nullptr;         // the display's own
};

// The handlers of records 10 (8-byte fill pattern from byte 2), 35 (frame width and height, u16 at
// bytes 2 and 4), 80 (draw mode, byte 2) and 81 (poly mode, byte 2); a record too short is passed over.
int32_t PigSetPattern(PictureWalk* walk);
int32_t PigSetPenSize(PictureWalk* walk);
int32_t PigSetDrawMode(PictureWalk* walk);
int32_t PigSetPolyMode(PictureWalk* walk);

// A motion state: the motion icon, the value range, the current fraction and the current point. The
// range is the motion icon's base and end values in x (rangeStart, rangeEnd) and in y.
struct MotionState {
  uint32_t motionIcon = 0;
  double rangeStart = 0;
  double rangeEnd = 0;
  double fraction = 0;
  plat::POINT point = {0, 0};
  double rangeStartY = 0;
  double rangeEndY = 0;
};

// A cursor reference (8 bytes): a custom cursor of a file by its index (number - 50), or a standard
// cursor by its number (0 to 6). An index above 0xFFFE names no cursor; 0xFFFE, as the rollover
// module's current reference, leaves the pointer as it is.
struct CursorRef {
  uint32_t custom = 0;
  uint16_t index = 0;
  uint16_t file = 0;
};
constexpr uint16_t kCursorLeaveAsIs = 0xFFFE;
// {1, number - 50, file} for 51 and up, {0, number, 0} for 0 to 6, the arrow {0, 0, 0} otherwise.
CursorRef MakeCursorRef(uint16_t file, int32_t number);
int32_t CursorIdFromIndex(uint32_t custom, uint16_t index);  // index + 50 for a custom cursor
bool CursorRefEqual(const CursorRef& a, const CursorRef& b);

struct DisplayServices {
  DisplayServices();  // the defaults

  // Program-wide words the display keeps.
  plat::HWND PresentationWindowHandle = 0;  // set by SetPresentationWindow, cleared when the window goes
  FileSpec* RecordsFolderSpec = nullptr;     // folder of the user records; may be absent
  uint32_t BitmapCacheBytes = 0;             // bytes held by the bitmap cache

  // Bitmap cache.
  void (*BitmapCachePurgeDiscarded)() = nullptr;
  void (*BitmapCacheRemove)(uint32_t node) = nullptr;
  void (*BitmapCacheFlush)() = nullptr;
  uint32_t (*BitmapCacheFreeOldest)(uint32_t bytes) = nullptr;  // bytes freed
  int32_t (*BitmapCacheInit)(int32_t capacity) = nullptr;      // 1, or 0 when out of memory
  uint32_t (*BitmapCacheOldestTime)() = nullptr;               // last-use tick of the oldest entry, 0xFFFFFFFF when empty

  // Display objects whose procedures live in the subsystems the display list calls (text objects, the entry
  // field): the default procedure, the header's bounds, the two dirty lists (0 the object's own, 1 its
  // layer's; the area is cut to the window rectangle and the display marked changed), a DC clipped to the own
  // list (0 when the list does not meet the area; the caller has saved the DC), the window rectangle and the
  // changed mark, and a window area queued for repainting on the paint layers from a class up.
  int32_t (*ObjectDefaultProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  plat::RECT (*GetObjectBounds)(const DisplayObject* object) = nullptr;
  void (*SetObjectBounds)(DisplayObject* object, const plat::RECT& bounds) = nullptr;
  void (*QueueObjectArea)(DisplayObject* object, int32_t list, const plat::RECT& area) = nullptr;
  int32_t (*ClipToOwnList)(DisplayObject* object, const plat::RECT& area, plat::HDC dc) = nullptr;
  plat::RECT (*GetWindowRect)() = nullptr;
  void (*MarkDisplayChanged)() = nullptr;
  void (*InvalidateWindowArea)(const plat::RECT* area, uint16_t paintClass) = nullptr;
  // The text object's procedure, for kinds built on it (the text-entry field hands it what it does not
  // handle), and the edit record a text object's record holds (null: none; setting one does not free the old).
  int32_t (*TextObjectBaseProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  EditRecord* (*TextObjectEdit)(const DisplayObject* object) = nullptr;
  void (*SetTextObjectEdit)(DisplayObject* object, EditRecord* edit) = nullptr;

  // Display objects.
  DisplayObject* (*FindIconObject)(uint32_t icon, int32_t subId) = nullptr;  // leaves the display list locked
  int32_t (*IconObjectExists)(uint32_t icon, int32_t subId) = nullptr;
  void (*UnlockDisplayList)() = nullptr;
  // The global display list (a group object's nested list is found through RecordListSetNestedLists).
  RecordList* (*GlobalDisplayList)() = nullptr;
  // Sends kDisplayMsgFind to each object of the list (null: the global one); the found object's id or 0.
  uint32_t (*FindDisplayObject)(RecordList* displayList, DisplayFindCallback callback, void* data) = nullptr;
  int32_t (*DisplayObjectLayer)(DisplayObject* object) = nullptr;
  int32_t (*DisplayObjectMotionWord)(DisplayObject* object) = nullptr;  // 0 animating, 1 dragging
  uint16_t (*DisplayObjectFlags)(DisplayObject* object) = nullptr;
  int32_t (*SendDisplayMessage)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  int32_t (*GetObjectMotionState)(DisplayObject* object, MotionState* out) = nullptr;
  void (*EraseIconObject)(uint32_t icon, int32_t subId) = nullptr;
  void (*DropAllObjectFocus)() = nullptr;
  void (*DisplayIconNow)(uint32_t icon) = nullptr;
  // The automatic-erase word of an icon object's tail (DisplayIconNoErase clears it).
  void (*SetIconObjectAutoErase)(uint32_t icon, int32_t subId, uint32_t word) = nullptr;
  // The sequence number in an icon object's tail (range erasing reads it; 0 none).
  void (*SetIconObjectSequence)(uint32_t icon, int32_t subId, int32_t sequence) = nullptr;
  // Gives an icon object its redraw depth (2, 4 or 8) and sends it kDisplayMsgRedrawAtDepth.
  void (*RedrawIconObjectAtDepth)(uint32_t icon, int32_t subId, int32_t depth) = nullptr;
  DisplayObject* (*GetFunctionPictureObject)(uint32_t icon, int32_t depth, int32_t layer) = nullptr;
  // A complete display-object record added to the icon's function picture at the depth and layer (the
  // container made when missing, its bounds grown, the icon's display order taken); the member's id, or 0.
  uint32_t (*AddShapeToIconPicture)(uint8_t* record, uint32_t icon, int32_t depth, int32_t layer) = nullptr;
  // A line (kind 0), rectangle (1) or ellipse (2) member record from a to b with a copy of the pen, the
  // flags of the paint class (2 or 4) and live; its size (at most kShapeRecordMax), 0 for another kind.
  size_t (*MakeShapeRecord)(int32_t kind, const DrawState* pen, plat::POINT a, plat::POINT b, uint16_t paintClass,
                            uint8_t* out) = nullptr;
  // Outside code's display objects: CreateProcDisplayObject copies the external object's record into a new
  // object of the kind (18, 20 or 24) for the icon and gives its id (0 or below: none was made);
  // SetFunctionContainerWord puts the word 8 bytes before the end of the function-picture container (kind 6,
  // sub id 10) of the icon when its record is large enough, else -1. The defaults make and find nothing.
  int32_t (*CreateProcDisplayObject)(const uint8_t* record, uint32_t size, uint32_t icon, uint16_t kind,
                                     uint32_t option) = nullptr;
  int32_t (*SetFunctionContainerWord)(uint32_t icon, uint32_t word) = nullptr;
  int32_t (*GetIconSequence)(uint32_t icon) = nullptr;
  int32_t (*NextSequenceNumber)() = nullptr;
  void (*ClearPendingTransition)() = nullptr;
  int32_t (*GetIconLayer)(uint32_t icon, int32_t attribute) = nullptr;
  int32_t (*ClampIconLayer)(uint32_t icon, int32_t layer) = nullptr;
  void (*SetObjectLayer)(uint32_t icon, int32_t subId, int32_t layer, int32_t flag) = nullptr;
  void (*SetLayerOverride)(uint32_t icon, int32_t layer) = nullptr;
  void (*GetLayerOverride)(uint32_t* icon, int32_t* layer) = nullptr;  // icon 0: none
  int32_t (*GetIconObjectRect)(uint32_t icon, int32_t subId, plat::RECT* out) = nullptr;    // 0 when none
  int32_t (*GetIconObjectCentre)(uint32_t icon, int32_t subId, plat::POINT* out) = nullptr;  // 0 when none
  DisplayObject* (*GetIconOleObject)(uint32_t icon) = nullptr;
  void (*GetFocusObject)(IconObjectRef* out) = nullptr;
  void (*SetFocusObject)(uint32_t icon, int32_t subId) = nullptr;
  void (*UpdateScreen)() = nullptr;
  void (*RepaintNow)() = nullptr;
  void (*RepaintWholeWindow)() = nullptr;  // queues the whole presentation window for repainting
  int32_t (*IsDisplayDirty)() = nullptr;   // 1 while something waits to be painted
  // The sequence counter's next number, without taking it (NextSequenceNumber takes it).
  int32_t (*PeekSequenceNumber)() = nullptr;
  // The exit erase of a container up to an erase level; a branch child's level noted in its parent.
  void (*EraseIconDisplays)(uint32_t icon, uint32_t level) = nullptr;
  void (*NoteChildEraseLevel)(uint32_t parent, uint32_t child) = nullptr;
  // Sends a message (with a cleared parameter record) to every icon display object.
  void (*SendIconObjectsMessage)(uint16_t message) = nullptr;
  // Re-reads the presentation window's client rectangle into the window rectangle.
  void (*UpdateWindowRect)(plat::HWND window) = nullptr;
  // Sets up the folder of the learner's records.
  void (*SetUpRecordsLocation)() = nullptr;
  // Shows a Display or Sprite icon's contents (mode 6 for the executor).
  void (*ShowDisplayIcon)(uint32_t icon, int32_t mode) = nullptr;
  // The pending transition's number (0 none) and setting one for an icon.
  int32_t (*GetPendingTransition)() = nullptr;
  void (*SetPendingTransition)(uint32_t transition, uint32_t icon, int32_t flags) = nullptr;
  // Erases (flag 1) or hides every icon object but those of the list of {u16 icon index, u16 sub id}.
  void (*EraseIconObjects)(uint32_t icon, const uint8_t* pairs, int32_t count, int32_t flag) = nullptr;
  void (*SetFlashRedraws)(int32_t flag) = nullptr;
  // The zoom effect of an icon object that is erased or hidden while a zoom transition (1 or 2) is pending.
  void (*ZoomIconObject)(uint32_t icon, int32_t subId, int32_t erasing) = nullptr;

  // Buffering, coordinates, the screen.
  int32_t (*SetBufferingMode)(int32_t mode) = nullptr;
  int32_t (*GetBufferingMode)() = nullptr;
  void (*AddScrollOffset)(plat::POINT* point) = nullptr;
  void (*SubtractScrollOffset)(plat::POINT* point) = nullptr;
  int32_t (*GetScreenBitsPerPixel)() = nullptr;
  plat::HDC (*GetScreenDC)() = nullptr;
  void (*ReleaseScreenDC)(plat::HWND window, plat::HDC dc) = nullptr;

  // Painting's window, scroll offset, pending transition and background (display/screen_w.h).
  void (*SetPresentationWindow)(plat::HWND window) = nullptr;
  void (*ClearPresentationWindow)() = nullptr;  // handle 0, the offscreen bitmaps deleted
  void (*GetScrollOffset)(int32_t* x, int32_t* y) = nullptr;
  void (*SetScrollOffset)(int32_t x, int32_t y) = nullptr;
  uint32_t (*GetPendingTransitionIcon)() = nullptr;
  void (*SetPendingTransitionNumber)(int32_t number) = nullptr;
  void (*KeepPendingTransition)(uint32_t flag) = nullptr;
  int32_t (*IsPendingTransitionKept)() = nullptr;
  void (*ResetPendingTransition)() = nullptr;  // number, icon and attribute 0, nothing painted
  // Shows area (presentation coordinates) from source in destination with a transition; until the
  // transitions exist the area is copied at once.
  void (*RunTransition)(plat::HDC destination, plat::HDC source, const plat::RECT* area, const plat::RECT* window,
                        int32_t number, uint32_t icon, uint16_t attribute) = nullptr;
  // An extension transition's index by name (0: not registered) and the report of a missing one.
  int32_t (*FindExtensionTransition)(const char* name) = nullptr;
  void (*ReportMissingTransition)(const char* name) = nullptr;
  // The return transition of a piece being left (its root icon), kept for the first screen of the calling
  // piece; gives the transition's number.
  uint32_t (*CarryReturnTransition)(uint32_t root) = nullptr;
  // The extension transitions' registry, made at the Kivo system's start-up (0 or an error) and freed at
  // its shutdown.
  uint32_t (*StartTransitionRegistry)() = nullptr;
  void (*StopTransitionRegistry)() = nullptr;
  void (*SetBackgroundColour)(uint32_t colour) = nullptr;

  // The piece's palette (display/palette.h).
  void (*SetPaletteWindow)(plat::HWND window) = nullptr;  // the window the palette module realises into
  uint32_t (*GetPieceKeyColour)() = nullptr;  // the transparent colour, magenta without a piece
  void (*SelectRealizePalette)(plat::HDC dc) = nullptr;
  void (*PushPaletteBackground)(int32_t flag) = nullptr;  // non-zero pushes, zero pops
  int32_t (*ResetPiecePalette)() = nullptr;               // 1, or 0 when nothing was installed
  uint32_t (*CreatePiecePalette)(plat::HGDIOBJ* out) = nullptr;  // the checksum; the caller owns *out
  MemHandle (*SaveCurrentPalette)(uint32_t* size) = nullptr;     // the saved palette record, or 0
  // Installs the palette of a saved palette record (size bytes); anything else, or none, installs the piece's.
  void (*RestoreSavedPalette)(const uint8_t* record, int32_t size) = nullptr;
  void (*ReturnFocusToWindow)() = nullptr;

  // Shapes drawn straight into a DC (the rubber band).
  void (*DrawRectShape)(plat::HDC dc, const DrawState* pen, const plat::RECT* coordinates, int32_t) = nullptr;
  void (*DrawOvalShape)(plat::HDC dc, const DrawState* pen, const plat::RECT* coordinates, int32_t) = nullptr;
  void (*DrawLineShape)(plat::HDC dc, const DrawState* pen, const plat::RECT* coordinates, int32_t) = nullptr;

  // Pictures.
  int32_t (*DrawPictureAtOrigin)(DrawRequest* request) = nullptr;  // 0 on success
  int32_t (*PictureWalkOpen)(PictureWalk* walk, MemHandle picture, int32_t file) = nullptr;  // 0 on success
  int32_t (*PictureWalkRun)(PictureWalk* walk) = nullptr;
  void (*PictureWalkClose)(PictureWalk* walk) = nullptr;
  int32_t (*PreloadPictureMedia)(uint32_t node) = nullptr;  // 0 on success

  // Cursors and palettes.
  CursorRef (*GetCurrentCursorRef)() = nullptr;
  int32_t (*CursorIdFromIndex)(CursorRef reference) = nullptr;
  void (*SetCursorById)(int32_t number) = nullptr;
  int32_t (*LoadFileCursors)(int32_t world) = nullptr;
  void (*FreeFileCursors)(int32_t world) = nullptr;
  int32_t (*LoadSystemButtonStyles)(int32_t world, int32_t) = nullptr;
  void (*ForgetPiecePalette)() = nullptr;
  int32_t (*SetPaletteFromHandle)(plat::HGDIOBJ palette, int32_t flags, int32_t bit) = nullptr;  // 0 on failure
  // The cursor the piece asked for last, set (giving the previous one), shown again; a custom cursor shown
  // (giving the previous current one); the cursor of an area, button or object response (else the arrow).
  CursorRef (*GetWantedCursorRef)() = nullptr;
  CursorRef (*SetWantedCursorRef)(CursorRef reference) = nullptr;
  void (*RestoreCursor)() = nullptr;
  CursorRef (*SetCustomCursor)(CursorRef reference) = nullptr;
  CursorRef (*GetIconCursorRef)(uint32_t icon) = nullptr;

  // Input routing for the keys, clicks, cursor zones and rollovers of the engine.
  int32_t (*TakeFocusObject)(uint32_t icon, int32_t subId) = nullptr;  // 1 when the object took the focus
  // A key message (61, 63, 64) with the 16-byte input event and a screen DC; the object's answer.
  int32_t (*SendKeyToObject)(uint32_t icon, int32_t subId, uint16_t message, const void* event) = nullptr;
  // The live icon objects back to front (reverse: front to back) until the callback gives 0.
  void (*ForEachLiveIconObject)(int32_t reverse, int32_t (*callback)(uint32_t icon, int32_t subId, void* context),
                                void* context) = nullptr;
  // A pointer message with the point, arg and the object's own id; the answer, 0 without the object.
  int32_t (*SendPointerMessage)(uint32_t icon, int32_t subId, uint16_t message, int32_t x, int32_t y,
                                uint32_t arg) = nullptr;
  // The front-most object under the point; the same, also recorded as the object the pointer is over.
  void (*FindObjectUnderPoint)(int32_t x, int32_t y, IconObjectRef* out) = nullptr;
  void (*UpdateObjectOver)(int32_t x, int32_t y, IconObjectRef* out) = nullptr;
  int32_t (*AnyRolloverObjects)() = nullptr;
  int32_t (*ObjectHasRollover)(uint32_t icon, int32_t subId) = nullptr;
  // Message 47 front to back: 1 with the cursor of the object that claimed the point, when it names one.
  int32_t (*ObjectCursorAt)(int32_t x, int32_t y, CursorRef* out) = nullptr;
  // The object's bounds and the rectangle recorded before its drag (message 58).
  int32_t (*GetIconObjectRecordedRect)(uint32_t icon, int32_t subId, plat::RECT* out) = nullptr;  // 0 when none
  // The object's layer applied from its icon; pending mouse and key messages removed (flags 1 mouse, 2 keys).
  void (*ApplyIconLayer)(uint32_t icon, int32_t subId) = nullptr;
  void (*FlushInputMessages)(int32_t flags) = nullptr;
  // A response's match mark follows its area (old: the area before, or null).
  void (*UpdateMatchMark)(uint32_t response, const plat::RECT* oldArea) = nullptr;
  // Moves the object to the rectangle (message 16: its old and new areas queued); 0 without the object.
  int32_t (*MoveIconObjectTo)(uint32_t icon, int32_t subId, const plat::RECT* rect) = nullptr;

  // What the engine's button objects (engine/button.h) need of the display list and the button styles.
  // CreateIconObject takes the kind's header and data with room for the icon-object tail after them.
  uint32_t (*CreateIconObject)(uint8_t* record, DisplayObjectProc kind, uint32_t icon, uint16_t sub,
                               uint16_t paintClass, int32_t layer) = nullptr;  // the object's id, 0 when none
  int32_t (*DisplayObjectDefaultProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  // Leaves the display list locked when it finds the object, like FindIconObject.
  DisplayObject* (*GetIconObjectById)(uint32_t id) = nullptr;
  // Adds a rectangle to a dirty-rectangle list: the list's new head.
  uint16_t (*AddDirtyRect)(uint16_t head, const plat::RECT* rect) = nullptr;
  uint32_t (*DisplayObjectId)(const DisplayObject* object) = nullptr;
  void (*DisplayObjectBounds)(const DisplayObject* object, plat::RECT* out) = nullptr;
  void (*SetDisplayObjectBounds)(DisplayObject* object, const plat::RECT* bounds) = nullptr;
  void (*IconObjectKeyOf)(const DisplayObject* object, uint32_t* icon, uint16_t* subId) = nullptr;
  DisplayObjectProc (*IconObjectKindOf)(const DisplayObject* object) = nullptr;
  // Live icon objects front to back until the callback gives 0.
  void (*ForEachIconObject)(int32_t (*callback)(DisplayObject* object, void* context), void* context) = nullptr;
  void (*GetPresentationRect)(plat::RECT* out) = nullptr;
  int32_t (*GetButtonStyle)(uint32_t styleId, ButtonStyle* out) = nullptr;  // 1 with a copy, 0 when none
  int32_t (*ResolveButtonLook)(int32_t look) = nullptr;
  int32_t (*GetDefaultButtonStyle)(uint16_t file, uint16_t* index, uint16_t* styleFile) = nullptr;
  void (*LayoutButton)(plat::RECT* out, uint32_t styleId, const char* label, const plat::RECT* requested,
                       int32_t fixedSize) = nullptr;
  int32_t (*HitTestButton)(uint32_t styleId, int32_t state, const plat::RECT* rect, plat::POINT point) = nullptr;
  void (*PlayButtonStateSound)(uint32_t styleId, int32_t state) = nullptr;
  // The button at the object's bounds, clipped to its own update list.
  void (*DrawButtonObjectFace)(DisplayObject* object, plat::HDC dc, uint32_t styleId, const char* label,
                               int32_t state, uint8_t drawFlags) = nullptr;
  // Width of the text and ascent plus descent in the stock label font.
  void (*MeasureStockLabel)(const char* text, int32_t* width, int32_t* height) = nullptr;
  // Motion (display/animate, display/motionicon): a Motion icon started (1 when the kernel waits for
  // it); an object's centre moved to a point over a duration (0 at once); the learner's drag of an
  // object grabbed at a point, followed to each pointer position, ended for every dragged object.
  uint32_t (*MotionIconStart)(uint32_t icon) = nullptr;
  void (*AnimateObjectTo)(uint32_t icon, int32_t subId, int32_t x, int32_t y, uint32_t duration) = nullptr;
  void (*BeginObjectDrag)(uint32_t icon, int32_t subId, int32_t x, int32_t y) = nullptr;
  void (*DragObjectsTo)(int32_t x, int32_t y) = nullptr;
  void (*EndDrags)() = nullptr;

  // Byte-order conversion of display records.
  void (*SwapButtonStyleRecord)(uint16_t tag, uint8_t* data, int32_t length, int32_t fileWord, int32_t direction) = nullptr;
  void (*SwapButtonStyleRecord2)(uint16_t tag, uint8_t* data, int32_t length) = nullptr;
  void (*SwapCurvePoints)(uint8_t* data, int32_t length) = nullptr;
  int32_t (*SwapPicture)(MemHandle picture, int32_t slot, int32_t, int32_t direction) = nullptr;

  // Colours the drawing needs: the piece's background colour (what "erase" paints; white without a piece),
  // the current palette's checksum (0: none, so no palette-index table applies) and the current palette
  // (0: the stock default palette).
  uint32_t (*GetPieceBackgroundColour)() = nullptr;
  uint32_t (*GetCurrentPaletteChecksum)() = nullptr;
  plat::HGDIOBJ (*GetCurrentPalette)() = nullptr;

  // Called by the shell: start-up and shutdown steps, the presentation window's messages and its palette.
  int32_t (*InitDisplayColourCaps)() = nullptr;   // 1, or 0
  int32_t (*InitCursors)() = nullptr;             // 1, or 0
  int32_t (*InitSystemButtonStyles)() = nullptr;  // 1, or 0
  void (*InitPictureHandlers)() = nullptr;
  void (*FreeCursors)() = nullptr;
  void (*FreeSystemButtonStyles)() = nullptr;
  void (*DeleteCurrentPalette)() = nullptr;
  void (*BitmapCacheFree)() = nullptr;
  void (*DeleteBackgroundBrush)() = nullptr;
  void (*FreePictureHandlers)() = nullptr;
  // Gives non-zero when it handled the message, with its answer in *result.
  int32_t (*PresentationWndProc)(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                                 plat::LRESULT* result) = nullptr;
  // Stops the piece, closes it and destroys the presentation window.
  void (*ClosePresentationWindow)(plat::HWND window) = nullptr;
  void (*RealizePaletteForeground)() = nullptr;
  void (*RestorePaletteBackground)() = nullptr;
  void (*HandlePaletteChanged)(plat::HWND window) = nullptr;
  void (*RebuildBackgroundBrush)() = nullptr;

  // Shows every queued change; clear 0 keeps the pending transition (each frame of a zoom).
  void (*UpdateScreenCore)(int32_t clear) = nullptr;

  // System functions (handler convention: argument count and converted values, integer result).
  int32_t (*SetCursor)(int32_t argc, Value* argv) = nullptr;
  int32_t (*ShowCursor)(int32_t argc, Value* argv) = nullptr;
  int32_t (*MoveCursor)(int32_t argc, Value* argv) = nullptr;
};

DisplayServices& Display();

// ---- Pure helpers.

// The rectangle with the two corners, left <= right and top <= bottom.
plat::RECT RectFromPoints(plat::POINT a, plat::POINT b);
// Non-zero when right <= left or bottom <= top.
int RectIsEmpty(const plat::RECT& rect);
void RectCentre(const plat::RECT& rect, plat::POINT* out);

// Bitmap-info headers (40 bytes or more, little-endian) as they lie in records. available is the number
// of header bytes actually there; a shorter header gives 0.
constexpr uint32_t kBiBitfields = 3;
// 2, 16 or 256 by bit count (the used-colour count when smaller and not 0); 0 above 8 bits.
int32_t DibColourCount(const uint8_t* header, size_t available);
// 12 for BI_BITFIELDS, else 4 per colour.
int32_t DibColourTableBytes(const uint8_t* header, size_t available);
