// Text display objects: a text of a display's picture, an edit record of the text subsystem laid out in a
// rectangle, held as a 140-byte member of the display icon's object. Besides drawing it through Text(),
// they refresh embedded expressions (and add the display triggers that keep them current), run hot text
// (a click, a double-click or the pointer entering a hot-text style run; highlighted while pressed; the
// link followed), write the clicked word, line and paragraph variables and mark search hits.
//
// The edit record's own rectangle stays where the stored text put it; a member that was moved draws and
// points through the offset of its bounds from that rectangle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/dobject.h"
#include "text/services.h"
#include "text/textobject.h"

// The record's layout (kTextEdit ...) is the text object's: text/textobject.h.

// The icon option that turns on display triggers for embedded values.
constexpr uint32_t kAttrUpdateEmbedded = 0x2030520;
constexpr int32_t kTriggerKindDisplay = 3;

// What hot text and search marks need of later parts; stand-ins until they exist.
struct TextObjectLinks {
  // Carries out a 32-byte link destination (the Navigate icon's road).
  void (*NavigateTo)(uint32_t icon, const uint8_t* link) = nullptr;
  int32_t (*IsSearchHighlightOn)() = nullptr;  // 0: no search hits to mark
  uint16_t (*GetPieceSearchOptions)() = nullptr;
};
TextObjectLinks& TextLinks();

EditRecord* TextObjectEdit(const DisplayObject* text);

// Builds the member from a stored text (length bytes) of the icon's picture, file being the picture's
// file, and appends it to the group's member list. recordRect is the text record's rectangle, the bounds
// when the edit record gives none. A text that cannot be unpacked is a member that draws nothing. frame
// gets the member's rectangle. The member's id, or 0 when out of memory.
uint32_t CreateTextDisplayObject(const uint8_t* stored, int32_t length, uint32_t icon, uint16_t file,
                                 uint16_t depthFlags, uint32_t updateOption, DisplayObject* group, plat::RECT* frame,
                                 uint16_t partIndex, const plat::RECT& recordRect);

int32_t TextDisplayObjectProc(DisplayObject* object, uint16_t message, void* parameter);
int32_t TextObjectBaseProc(DisplayObject* object, uint16_t message, void* parameter);

// -1 the default cursor (or rollover hot text), a cursor number with its file in *file, 0 no character.
int32_t HotTextAtPoint(DisplayObject* text, uint16_t* file, int32_t x, int32_t y);
int32_t HotTextMouseDown(DisplayObject* text, int32_t x, int32_t y, uint32_t doubleClick);
void HotTextDragMove(DisplayObject* text, int32_t x, int32_t y);
void HotTextMouseUp(DisplayObject* text, int32_t x, int32_t y);
int32_t ApplySearchMarks(DisplayObject* text, uint32_t on, uint16_t mark);
void ClearHotTextOver();
void ResetHotTextCursor();

// Registers the member procedure as entry 4 of the group-object table.
void InstallTextObjects();
// The Display() entries through which the text module's object procedure reaches the display list (object
// bounds, the dirty lists, the default procedure, the window rectangle); also made by InstallTextObjects.
void InstallTextObjectServices();
