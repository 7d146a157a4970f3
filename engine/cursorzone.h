// Cursor zones and rollover: while their interaction is active, area and object responses with a cursor
// of their own or with the pointer-inside option register a zone. On every mouse move (and after the
// active responses change) the cursor for the pointer's position is chosen (a display object's own
// cursor first, then the zones) and the pointer's entering a rollover zone takes its response; leaving
// it erases the feedback that entering showed.
//
// The module also keeps the table of computed response rectangles (ComputedAreaTable) and saves both
// with module state slot 18: a 24-byte block {16 reserved bytes, u16 zone record, u16 zone count, u16
// area record, u16 area count}; the zone record holds 10-byte zones {u16 flags, u32 response, u32
// interaction}, the area record 20-byte entries {u32 response, i32 left, top, right, bottom} sorted by
// response.
#pragma once
#include <cstdint>
#include <vector>

#include "display/services.h"
#include "engine/services.h"

constexpr uint16_t kZoneCursor = 1;
constexpr uint16_t kZoneRollover = 2;
constexpr uint16_t kZoneLive = 4;
constexpr uint16_t kZoneActive = 8;
constexpr uint16_t kCursorBlockSize = 24;
constexpr int16_t kCursorStateSlot = 18;
constexpr int32_t kZoneSize = 10;
constexpr int32_t kAreaEntrySize = 20;

struct CursorZone {
  uint16_t flags = 0;
  uint32_t response = 0;
  uint32_t interaction = 0;
};

void AddCursorZone(uint32_t response, int16_t position, uint16_t mode);
int32_t HasCursorZone(uint32_t response);
void RemoveCursorZone(uint32_t response);
void SetZoneLive(uint32_t response, uint32_t on);
void SetZoneActive(uint32_t response, uint32_t on);
const std::vector<CursorZone>& CursorZones();

// point null: the pointer's own position. 1 when a rollover response was (may take 0: would be) taken.
int32_t UpdateCursorAt(const plat::POINT* point, uint32_t mayLeave, uint32_t mayTake);
void ChooseCursorAt(int32_t x, int32_t y);
int32_t RolloverCheck(int32_t x, int32_t y, uint32_t mayLeave, uint32_t mayTake);
// The front zone's response matching all bits of mode at the point (and the object it matched), or 0.
uint32_t FindZoneAt(uint16_t mode, int32_t x, int32_t y, IconObjectRef* object);
int32_t IsRolloverResponse(uint32_t response);
// The first object of the response's list (property 30) that answers the hit test at the point.
IconObjectRef HitListedObject(uint32_t response, int32_t x, int32_t y);
void MarkRolloverFeedback();
void CursorZonesReset();
void ResetCursor();
// The zones' current cursor reference (index kCursorLeaveAsIs: leave the pointer as it is).
CursorRef CurrentZoneCursor();
uint32_t CurrentRolloverResponse();

// ComputedAreaTable: the getter fills zeros and gives 0 when the response has no entry.
int32_t GetComputedArea(uint32_t response, plat::RECT* out);
void SetComputedArea(uint32_t response, const plat::RECT* rect);
void DropComputedArea(uint32_t response);

int32_t CursorStateHandler(ModuleStateMessage* message);
// The module's memory back to empty, without the records file (tests, program end).
void FreeCursorZones();

// Puts the handler into slot 18.
void InstallCursorZoneServices();
