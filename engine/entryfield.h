// The text-entry field: the one field an Interaction icon with text-entry responses shows (display object
// kind 5, sub id 2 of the interaction). The learner types into it; the text is kept as the interaction's entry
// text after every change, and an end key (Return, or the keys the interaction's key list names) has the
// interaction judge it against its text-entry responses.
//
// The field is a text object (its record starts with the 140-byte text display object, text/textobject.h)
// whose edit record is laid out in the field's box; the field adds the box, the entry marker left of it, the
// dotted outline shown while the engine is stopped, the end keys, and the rules for typed characters (the
// maximum count, forced capitals, the height limit, judging at once when full). What it does not handle goes
// to the text object's procedure (Display().TextObjectBaseProc).
//
// The box comes from property 13 (i16 left, top, right, bottom) with expressions for x, y, width and height
// (properties 1036-1039); whatever the expressions give, its coordinates stay within -1000..9000 and it is
// at least 5 pixels wide.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core.h"

struct DisplayObject;
struct Value;

// The field's own words after the text object's 140 bytes.
constexpr size_t kEntryMarker = 140;       // u32: the marker is shown
constexpr size_t kEntryOutline = 144;      // u32: the dotted outline is shown
constexpr size_t kEntryActive = 148;       // u32: the field takes the mouse and typing
constexpr size_t kEntryTextCopy = 152;     // handle: the text while it is being stored
constexpr size_t kEntryEndKeys = 156;      // LongIdSet handle
constexpr size_t kEntryLineHeight = 160;   // i32
constexpr size_t kEntryInteraction = 164;  // u32
constexpr size_t kEntryFieldSize = 168;

constexpr int32_t kEntryFieldKind = 5;  // its index among the stored object kinds
constexpr uint16_t kPropEntryBox = 13;
constexpr uint16_t kPropEntryStoredText = 17;
constexpr uint16_t kPropEntryKeys = 10;
constexpr uint16_t kPropEntryX = 1036;
constexpr uint16_t kPropEntryY = 1037;
constexpr uint16_t kPropEntryWidth = 1038;
constexpr uint16_t kPropEntryHeight = 1039;
constexpr uint16_t kPropEntryMaxChars = 1006;
constexpr uint32_t kAttrEntryMarker = 0x02070308;
constexpr uint32_t kAttrJudgeWhenFull = 0x02070001;
constexpr int32_t kEntryMarkerWidth = 20;
constexpr int32_t kEntryMarkerSymbol = 54;
constexpr int32_t kEntryMinWidth = 5;
constexpr int32_t kEntryDefaultLineHeight = 20;
constexpr plat::RECT kEntryDefaultBox{150, 150, 320, 168};

int32_t EntryFieldProc(DisplayObject* field, uint16_t message, void* parameter);

// The box from the interaction's settings (no field needed).
plat::RECT EntryFieldBox(uint32_t interaction);
void CreateEntryField(uint32_t interaction);
// The box (into out when given); an existing field whose bounds differ is moved to it.
void UpdateEntryFieldRect(uint32_t interaction, plat::RECT* out);
// 0 when the interaction has no field, else 1.
int32_t ActivateEntryField(uint32_t interaction, bool keepText, bool forceFocus);
int32_t DeactivateEntryField(uint32_t interaction);
void SetEntryFieldActive(uint32_t interaction, bool on);
void SetEntryMarker(uint32_t interaction, bool on);
// The field stays on screen once its interaction is left: no marker, a new sequence number, erased
// automatically, drawn again.
void KeepEntryFieldShown(uint32_t interaction);
void SetEntryFieldOutline(uint32_t interaction, bool on);
// The whole text replaced by text.
void SetEntryText(uint32_t interaction, const char* text);
// The field's text as the interaction's entry text; 1 when it is not empty.
int32_t StoreEntryText(uint32_t interaction);
// The field's text into buffer (size bytes with the NUL); its length, 0 without a field.
int32_t GetEntryFieldText(uint32_t interaction, char* buffer, int32_t size);

// The TextCopy, TextCut and TextPaste system functions on the current interaction's field; 0 always.
int32_t TextCopySysFunc(int32_t argc, Value* argv);
int32_t TextCutSysFunc(int32_t argc, Value* argv);
int32_t TextPasteSysFunc(int32_t argc, Value* argv);

// Fills the response and judging links' entry-field entries and Engine()'s TextCopy, TextCut, TextPaste.
void InstallEntryFieldServices();
