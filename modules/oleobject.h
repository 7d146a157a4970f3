// OLE objects kept in a piece. No object server runs here, so an object is always the stored-only kind: it
// keeps its storage bytes and settings, and the icon shows the picture saved with the object.
//
// The stored block: a 42-byte header (total size, bounds as four i16, trigger, trigger verb, kept word,
// iconic flag, picture offset and size, storage offset and size), the storage bytes at 42, then the
// picture (a packed DIB) at 42 + storage size. Every offset and size is checked against the block before
// it is used: the storage lies at 42 within the total, the total within the block, the picture inside the
// total with a usable bitmap header. A block that fails leaves the record without an object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi.h"

struct DisplayObject;

constexpr uint32_t kOleBlockHeaderSize = 42;
constexpr uint32_t kOleStorageOffset = 42;

// The header fields (native order) of a block that passed the checks.
struct OleBlockHeader {
  uint32_t total = 0;
  int16_t bounds[4] = {};  // left, top, right, bottom
  uint16_t trigger = 0;    // 0 none, 1 single click, 2 double click
  uint16_t triggerVerb = 0;
  uint16_t keptWord = 0;
  uint16_t iconic = 0;
  uint32_t pictureOffset = 0, pictureSize = 0;
  uint32_t storageOffset = 0, storageSize = 0;
};

// 1 and the header when the block (native order, length bytes available) passes every check, else 0.
int32_t ReadOleBlockHeader(const uint8_t* block, size_t length, OleBlockHeader* out);

// Converts a block to or from the other byte order: direction non-zero for a block that was read (header
// first, then the picture header found through the converted offsets), zero for one about to be written
// (picture header first). 0, with the picture header left alone, when the block fails the checks; the
// storage bytes are never converted.
int32_t SwapOleObjectRecord(uint8_t* block, size_t length, int32_t direction);

// The stored-only object: the bytes and settings of an object no server can run.
class OleStoredObject {
 public:
  explicit OleStoredObject(std::vector<uint8_t> bytes);
  // Slot 0: a copy of the kept bytes (empty when none).
  std::vector<uint8_t> StorageBytes() const { return bytes_; }
  // Slot 1: stores the flag; 1.
  int32_t Iconize(int32_t flag);
  // Slot 2: trigger 0, trigger verb -1, kept word 1, iconic 0, no kept bytes; 1.
  int32_t ResetSettings();
  // Slot 3.
  void SetIconic(int32_t flag) { iconic_ = static_cast<uint32_t>(flag); }

  uint32_t iconic() const { return iconic_; }
  uint16_t trigger = 0;
  int32_t triggerVerb = 0;
  uint32_t keptWord = 0;
  uint32_t created() const { return created_; }

 private:
  uint32_t iconic_ = 0;
  std::vector<uint8_t> bytes_;
  uint32_t created_ = 0;
};

// The OLE part of a display object that holds an OLE object.
struct OleObjectRecord {
  plat::RECT bounds{};
  std::unique_ptr<OleStoredObject> object;  // null when there is none
  uint16_t trigger = 0;
  uint16_t triggerVerb = 0;
  int32_t keptWord = 0;
  int32_t iconic = 0;
  std::vector<uint8_t> picture;  // packed DIB of the object's last rendering, or empty
};

// Recreates the record's object from a block (native order); 1, or 0 with the record left without an
// object (and without a picture) when the block fails the checks.
int32_t OleObjectLoad(const uint8_t* block, size_t length, OleObjectRecord* record);
// The record as a stored block; empty when it has no object.
std::vector<uint8_t> OleObjectSaveBlock(const OleObjectRecord& record);
// 1, or 0 when there was no object: the object and the picture are freed.
int32_t OleObjectFree(OleObjectRecord* record);
// Draws the saved picture (the part of the bounds' size from its corner) into the record's bounds; nothing
// without an object or a picture.
void OleObjectDraw(const OleObjectRecord& record, plat::HDC dc);

// What the trigger does with a mouse down in the record: 1 when the trigger verb runs (trigger 1 on a single
// click, 2 on a double click), else 0.
int32_t OleTriggerFires(const OleObjectRecord& record, int32_t doubleClick);

// Removes '&' and every "(...)" with its closing ')' from a verb text, in place; the character moved into
// a removed place is passed over (of "&&" one '&' stays). Double-byte characters are kept whole.
void StripVerbText(char* text);

// The answers of the system-function operations while no object server runs: 0 without an object, else 1
// doing nothing; the verb count and the triggers' readings are 0.
int32_t OleObjectVerbCount(const OleObjectRecord* record);
int32_t OleObjectDoVerbByName(const OleObjectRecord* record, const char* name);
int32_t OleObjectIconize(OleObjectRecord* record, int32_t flag);
int32_t OleObjectSetTrigger(OleObjectRecord* record, uint16_t trigger);
int32_t OleObjectGetTrigger(const OleObjectRecord* record);

// OLE runs only with an object server, and there is none here: always 0.
int32_t IsOleRunning();

// ---- The display object of an icon's OLE object.
//
// A 118-byte display record (a member of a Display icon's object): the display-object header (class bits,
// bounds, dirty list), then this run's handle of the record's object and the record's copies of the stored
// settings. The object itself (an OleObjectRecord above) lives outside the record, which moves and is stored
// with the run state; a stored record's handle is never this run's, so a restored member is loaded anew
// through message 67.
constexpr uint16_t kOleRecordSize = 118;
constexpr size_t kOleRecordObject = 50;       // u32, 0 for none
constexpr size_t kOleRecordTrigger = 54;      // u16
constexpr size_t kOleRecordTriggerVerb = 56;  // u16
constexpr size_t kOleRecordKeptWord = 58;     // i32
constexpr size_t kOleRecordIconic = 62;       // i32
// Messages 66 and 67: "cancelled" for a record without an object, "out of memory" when no block results.
constexpr uint16_t kOleNothingToSave = 1223;
constexpr uint16_t kOleNoBlock = 8;

int32_t OleObjectProc(DisplayObject* record, uint16_t message, void* parameter);
// A zeroed record of OleObjectProc with the class bits (live), its object loaded from a stored block (native
// order): 1, or 0 with the record left without an object.
int32_t MakeOleObjectRecord(uint8_t record[kOleRecordSize], uint16_t classFlags, const uint8_t* block, size_t length);
// Loads a block into a record, replacing its object; 1, or 0 leaving it without one.
int32_t OleRecordLoad(DisplayObject* record, const uint8_t* block, size_t length);
// The object of a display record with the record's bounds, or null (no object, or a handle of no object).
OleObjectRecord* OleRecordContents(DisplayObject* record);
// Frees the record's object: 1, or 0 when it had none.
int32_t OleRecordFree(DisplayObject* record);
// How many records' objects are alive (each freed by message 12 when its record goes).
size_t OleRecordObjectsAlive();

// The system-function operations on a display record, as no object server runs: 0 without an object, else 1
// doing nothing; the verb count, the verb texts and the triggers' readings are 0 (an empty text).
int32_t OleRecordVerbCount(DisplayObject* record);
int32_t OleRecordGetVerb(DisplayObject* record, int32_t position, char* buffer, int32_t size);
int32_t OleRecordDoVerbByName(DisplayObject* record, const char* name);
int32_t OleRecordIconize(DisplayObject* record, int32_t flag);
int32_t OleRecordSetAutoUpdate(DisplayObject* record, int32_t flag);
// Redraws the record (its area joins the update lists): 1, or 0 without an object.
int32_t OleRecordUpdateNow(DisplayObject* record);
int32_t OleRecordSetTrigger(DisplayObject* record, int32_t trigger);
int32_t OleRecordGetTrigger(DisplayObject* record);
int32_t OleRecordSetTriggerVerb(DisplayObject* record, const char* text);
int32_t OleRecordGetTriggerVerb(DisplayObject* record, char* buffer, int32_t size);

// In place activation needs a running object: none is ever in place here.
int32_t OleObjectIsInPlaceActive(DisplayObject* record);  // 0
int32_t OleDeactivateCurrent();                             // 1: OLE is not running
int32_t OleFocusInPlaceWindow();                            // 1: OLE is not running
void OleUpdateInPlaceRects();                               // nothing to tell
// WM_PALETTECHANGED goes on only to an in-place object: handled 0, result 0.
plat::LRESULT OleForwardPaletteChanged(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                                       plat::LPARAM lParam, int32_t* handled);
