// Area, target-area and object responses: an area response matches a click inside its rectangle, an
// object response a click on one of the display objects it lists, a target-area response an object
// dropped inside its rectangle. A response's rectangle is its stored bounds, or, when it follows
// expressions (properties 1040-1043: left, top, width, height), the last rectangle computed from them.
//
// Object lists (property 30 of object responses, 39 of target areas) are pairs {u16 icon index, u16 sub
// id}; an index below 1 names nothing.
#pragma once
#include <cstdint>

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"

struct ResponseMessage;

constexpr int32_t kAreaMin = -1000;
constexpr int32_t kAreaMax = 9000;

// 1 with the response's rectangle, 0 (and an empty rectangle) when the icon is not a response.
int32_t GetResponseArea(uint32_t response, plat::RECT* out);
// Recomputes a rectangle that follows expressions and keeps it (out may be null).
void ComputeResponseArea(uint32_t response, plat::RECT* out);
// The expression value as a coordinate: clamped to 32 bits, truncated, its low 16 bits signed.
int32_t AreaCoordinate(double value);
// The rectangle from left, top, width and height as ComputeResponseArea clamps it.
plat::RECT ClampResponseArea(int32_t left, int32_t top, int32_t width, int32_t height);

// visit(object) for each pair of the icon's list whose index is 1 or more, in order, until it gives false.
template <typename Visit>
void ForEachListedObject(uint32_t icon, uint16_t property, Visit visit) {
  uint32_t length = 0;
  const uint8_t* list = NodeLock(icon, property, &length);
  if (!list) return;
  const uint32_t file = icon & 0xFFFF0000u;
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    const int16_t index = static_cast<int16_t>(LoadU16LE(list + i));
    if (index < 1) continue;
    if (!visit(IconObjectRef{file | static_cast<uint16_t>(index), LoadU16LE(list + i + 2)})) break;
  }
  NodeUnlock(icon, property, 0);
}

int32_t ObjectResponseRect(uint32_t response, plat::RECT* out);
int32_t FirstListedObject(uint32_t icon, uint16_t property, IconObjectRef* out);
int32_t ObjectListContains(uint32_t icon, uint16_t property, uint16_t iconIndex, uint16_t subId);
void PlaceTargetObject(uint32_t response);
// The object an any-object target area accepted last.
IconObjectRef LastDroppedObject();
void ClearLastDroppedObject();

int32_t AreaResponseHandler(uint32_t response, ResponseMessage* message);
int32_t ObjectResponseHandler(uint32_t response, ResponseMessage* message);
int32_t TargetAreaResponseHandler(uint32_t response, ResponseMessage* message);

// Fills Engine().GetResponseArea and puts the three handlers into the response table.
void InstallAreaResponseServices();
