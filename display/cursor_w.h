// The cursor manager: the presentation window's pointer. A piece names pointers by number: 0 to 6 are the
// standard cursors (arrow, I-beam, thin crosshair, thick cross, blank, wait, pointing hand), 51 and up the
// custom cursors stored in its file (index = number - 50), anything else the arrow. The manager keeps the
// cursor shown now and the one the piece last asked for, so a temporary pointer (a button's, a cursor
// zone's, a wait) can be shown and the piece's own put back; and a hide counter for ShowCursor.
//
// Custom cursors: the u16 at byte 48 of a file's header record names a property block whose tags are
// cursor indexes and whose data is {i16 hot x, i16 hot y, u16 width, u16 height, u16 reserved, AND plane,
// XOR plane}, each plane width / 8 bytes a row, top row first. A cursor whose planes do not fit its tag,
// or whose width is not a multiple of 8, is not made; showing it falls back to the program's resource.
#pragma once
#include <cstdint>
#include <vector>

#include "display/services.h"

constexpr uint32_t kHdrCursorBlock = 24;  // header word 24: byte 48
constexpr int32_t kCursorHeaderSize = 10;
constexpr int32_t kMaxCursorFiles = 25;

// One stored custom cursor as read from its tag.
struct StoredCursor {
  int16_t hotX = 0, hotY = 0;
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> andPlane, xorPlane;  // rows of width / 8 bytes
};
// 1 when the tag's bytes hold a whole cursor (header, both planes, width a non-zero multiple of 8).
int32_t ReadStoredCursor(const uint8_t* data, uint32_t length, StoredCursor* out);

int32_t InitCursors();
void FreeCursors();
int32_t LoadFileCursors(uint16_t file);
void FreeFileCursors(uint16_t file);
// The cursors of one stored cursor block (size bytes) made for the file, as LoadFileCursors does.
int32_t LoadCursorBlock(uint16_t file, uint8_t* block, uint32_t size);
// The previous current cursor's number.
int32_t SetCursorById(int32_t number);
CursorRef SetCustomCursor(CursorRef reference);
CursorRef GetCurrentCursorRef();
CursorRef GetWantedCursorRef();
CursorRef SetWantedCursorRef(CursorRef reference);
void RestoreCursor();
void HideCursorStep();
void ShowCursorStep();
int16_t CursorHideCounter();
CursorRef GetIconCursorRef(uint32_t icon);
// The cursor made for a file's index, 0 when none.
plat::HCURSOR FileCursorHandle(uint16_t file, uint16_t index);

// The system functions.
int32_t SetCursorFunction(int32_t argc, Value* argv);
int32_t ShowCursorFunction(int32_t argc, Value* argv);
int32_t MoveCursorFunction(int32_t argc, Value* argv);

// Fills Display()'s cursor entries.
void InstallCursorServices();
