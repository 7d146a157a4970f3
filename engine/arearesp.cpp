#include "engine/arearesp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/cursorzone.h"
#include "engine/exjudge.h"
#include "engine/iconcalc.h"
#include "engine/services.h"

namespace {

constexpr uint16_t kPropLeft = 1040, kPropTop = 1041, kPropWidth = 1042, kPropHeight = 1043;
constexpr uint16_t kPropObjects = 30;
constexpr uint16_t kPropTarget = 39;
constexpr uint32_t kAttrAnyObject = 0x1090520;
constexpr uint32_t kAttrPlacing = 0x10906c0;
constexpr int32_t kSubEntryField = 2;
constexpr int32_t kSubButton = 1;

bool g_computing = false;
IconObjectRef g_lastDropped;

bool FollowsExpressions(uint32_t response) { return NodeKindValue(response) != 0; }

plat::RECT StoredRect(uint32_t response) {
  int32_t r[4] = {0, 0, 0, 0};
  if (!NodeGetBounds(response, r)) return {0, 0, 0, 0};
  return {r[0], r[1], r[2], r[3]};
}

bool SameRect(const plat::RECT& a, const plat::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

plat::POINT Centre(const plat::RECT& r) { return {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2}; }

// Until objects animate, an object is placed at once with its centre on the point.
void PlaceAt(const IconObjectRef& o, plat::POINT centre) {
  plat::RECT r;
  if (!Display().GetIconObjectRect(o.icon, o.subId, &r)) return;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  const plat::RECT to{centre.x - w / 2, centre.y - h / 2, centre.x - w / 2 + w, centre.y - h / 2 + h};
  Display().MoveIconObjectTo(o.icon, o.subId, &to);
}

}  // namespace

int32_t AreaCoordinate(double value) {
  if (std::isnan(value)) value = 0;
  const double clamped = std::clamp(value, double{std::numeric_limits<int32_t>::min()},
                                    double{std::numeric_limits<int32_t>::max()});
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(clamped) & 0xFFFF));
}

plat::RECT ClampResponseArea(int32_t left, int32_t top, int32_t width, int32_t height) {
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kAreaMin, kAreaMax)); };
  plat::RECT r{clamp(left), clamp(top), clamp(int64_t{left} + width), clamp(int64_t{top} + height)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void ComputeResponseArea(uint32_t response, plat::RECT* out) {
  const plat::RECT s = StoredRect(response);
  const int32_t left = AreaCoordinate(GetIconPropertyReal(response, kPropLeft, s.left));
  const int32_t top = AreaCoordinate(GetIconPropertyReal(response, kPropTop, s.top));
  const int32_t width = AreaCoordinate(GetIconPropertyReal(response, kPropWidth, s.right - s.left));
  const int32_t height = AreaCoordinate(GetIconPropertyReal(response, kPropHeight, s.bottom - s.top));
  const plat::RECT r = ClampResponseArea(left, top, width, height);
  plat::RECT old;
  const bool had = GetComputedArea(response, &old) != 0;
  if (!had || !SameRect(old, r)) {
    SetComputedArea(response, &r);
    Display().MoveIconObjectTo(response, kSubButton, &r);
    Display().UpdateMatchMark(response, had ? &old : nullptr);
  }
  if (out) *out = r;
}

int32_t GetResponseArea(uint32_t response, plat::RECT* out) {
  plat::RECT r{0, 0, 0, 0};
  if (out) *out = r;
  if (!NodeParentIsInteraction(response)) return 0;
  const uint32_t type = NodeGetSubtype(response);
  if (type == kResponseText) {
    Display().GetIconObjectRect(NodeParent(response), kSubEntryField, &r);
  } else if (type == kResponseObject) {
    ObjectResponseRect(response, &r);
  } else if (!FollowsExpressions(response)) {
    r = StoredRect(response);
  } else if (!GetComputedArea(response, &r) && !g_computing) {
    g_computing = true;
    ComputeResponseArea(response, &r);
    g_computing = false;
  }
  if (out) *out = r;
  return 1;
}

int32_t ObjectResponseRect(uint32_t response, plat::RECT* out) {
  if (out) *out = {0, 0, 0, 0};
  uint32_t length = 0;
  const uint8_t* list = NodeLock(response, kPropObjects, &length);
  if (!list) return 0;
  const uint32_t file = response & 0xFFFF0000u;
  int32_t found = 0;
  for (uint32_t i = 0; i + 4 <= length && !found; i += 4) {
    const int16_t index = static_cast<int16_t>(LoadU16LE(list + i));
    if (index < 1) continue;
    plat::RECT r;
    if (Display().GetIconObjectRect(file | static_cast<uint16_t>(index), LoadU16LE(list + i + 2), &r)) {
      if (out) *out = r;
      found = 1;
    }
  }
  NodeUnlock(response, kPropObjects, 0);
  return found;
}

int32_t FirstListedObject(uint32_t icon, uint16_t property, IconObjectRef* out) {
  if (out) *out = {};
  uint32_t length = 0;
  const uint8_t* list = NodeLock(icon, property, &length);
  if (!list) return 0;
  const uint32_t file = icon & 0xFFFF0000u;
  int32_t found = 0;
  for (uint32_t i = 0; i + 4 <= length && !found; i += 4) {
    const int16_t index = static_cast<int16_t>(LoadU16LE(list + i));
    if (index < 1 || !NodeIsValid(file | static_cast<uint16_t>(index))) continue;
    if (out) *out = {file | static_cast<uint16_t>(index), LoadU16LE(list + i + 2)};
    found = 1;
  }
  NodeUnlock(icon, property, 0);
  return found;
}

int32_t ObjectListContains(uint32_t icon, uint16_t property, uint16_t iconIndex, uint16_t subId) {
  uint32_t length = 0;
  const uint8_t* list = NodeLock(icon, property, &length);
  if (!list) return 0;
  int32_t found = 0;
  for (uint32_t i = 0; i + 4 <= length && !found; i += 4)
    found = LoadU16LE(list + i) == iconIndex && LoadU16LE(list + i + 2) == subId ? 1 : 0;
  NodeUnlock(icon, property, 0);
  return found;
}

IconObjectRef LastDroppedObject() { return g_lastDropped; }
void ClearLastDroppedObject() { g_lastDropped = {}; }

void PlaceTargetObject(uint32_t response) {
  IconObjectRef o;
  if (g_lastDropped.icon && NodeGetAttr(response, kAttrAnyObject))
    o = g_lastDropped;
  else
    FirstListedObject(response, kPropTarget, &o);
  if (!o.icon) return;
  switch (NodeGetAttr(response, kAttrPlacing)) {
    case 1: {
      plat::RECT before;
      if (!Display().GetIconObjectRecordedRect(o.icon, o.subId, &before)) return;
      PlaceAt(o, Centre(before));
      // The put-back motion ends at once until objects animate, so there is nothing to wait for.
      Display().ApplyIconLayer(o.icon, o.subId);
      Display().FlushInputMessages(3);
      break;
    }
    case 2: {
      plat::RECT area;
      GetResponseArea(response, &area);
      PlaceAt(o, Centre(area));
      Display().ApplyIconLayer(o.icon, o.subId);
      break;
    }
    default:
      break;
  }
}

void InstallAreaResponseServices() { Engine().GetResponseArea = GetResponseArea; }
