/*
 * Decides which response's area or object lies under the pointer, and from that the cursor to show
 * and the rollover response to take. Zones sit in an ordered list whose order settles overlaps,
 * beside a table of computed areas sorted by response. A pointer move enters at UpdateCursorAt,
 * which searches the zones once for the cursor and once for a rollover, sharing what it learnt
 * about plain areas between the two. The current rollover and the last cursor are remembered so
 * that a repeated move has no repeated effect. CursorStateHandler stores zones and areas in two
 * user records and rebuilds them on restore.
 */
#include "engine/cursorzone.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/arearesp.h"
#include "engine/exbrdata.h"
#include "engine/exjudge.h"
#include "engine/iconcalc.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/resplinks.h"
#include "engine/runstate.h"
#include "expr/sysvar.h"
#include "platform/input.h"
#include "platform/window.h"

namespace {

constexpr int32_t kWrongSize = 5001;
constexpr uint16_t kPropObjectList = 30;
constexpr uint32_t kAttrPointerInside = 0x10b0520;
constexpr uint32_t kAttrDoubleOnly = 0x10b0780;
constexpr uint16_t kObjMsgHitTest = 1;
constexpr int32_t kTriggerKindResponse = 2;

struct AreaEntry {
  uint32_t response = 0;
  plat::RECT rect{0, 0, 0, 0};
};

// Held in one struct so that freeing is a plain reset and a restore can build a complete new state
// aside before replacing this one. The rollover fields and the cursor are not written to the saved
// block.
struct ZoneState {
  std::vector<CursorZone> zones;
  std::vector<AreaEntry> areas;  // sorted by response
  // The first 16 bytes of the saved block, carried unchanged from restore to save.
  uint8_t reserved[16] = {};
  uint16_t zoneRecord = 0, areaRecord = 0;
  // Rollover.
  uint32_t current = 0;
  // With an object response, the listed object that was hit: moving to another object of the same
  // response counts as a new rollover.
  IconObjectRef currentObject;
  plat::RECT currentRect{0, 0, 0, 0};
  // Set through MarkRolloverFeedback and used up when the pointer leaves the current response.
  int32_t feedbackToErase = 0;
  // The last cursor applied; SetCursorRef does nothing when asked for an equal one.
  CursorRef cursor;
};
ZoneState g_z;

// Gives the first match, or -1. AddCursorZone does not look for an existing entry, so for a
// response added twice the setters and the removal act on the first one only.
int32_t FindZone(uint32_t response) {
  for (size_t i = 0; i < g_z.zones.size(); ++i)
    if (g_z.zones[i].response == response) return static_cast<int32_t>(i);
  return -1;
}

bool PointIn(const plat::RECT& r, int32_t x, int32_t y) {
  // Right and bottom edges are outside: with left 10 and right 20, x = 10 is in and x = 20 is out,
  // so adjoining areas never share a point.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool IsObjectResponse(uint32_t response) { return NodeGetSubtype(response) == kResponseObject; }

// What one move has learnt of each zone at its point, so that the cursor's search and the rollover's search
// of the same move read each area once (nothing between the two changes the areas). An entry counts only
// while the zone at its place still names its response.
constexpr uint8_t kNotAsked = 0, kOutside = 1, kInside = 2, kObjectZone = 3;
// For an object response only its kind is remembered, as kObjectZone. Its hit test runs again in
// each search, because the search also has to report which object was hit.
struct ZoneAnswer {
  uint32_t response = 0;
  uint8_t state = kNotAsked;
};
using ZoneAnswers = std::vector<ZoneAnswer>;

ZoneAnswers FreshAnswers() {
  ZoneAnswers a(g_z.zones.size());
  for (size_t i = 0; i < a.size(); ++i) a[i].response = g_z.zones[i].response;
  return a;
}

// One search's working data. over is fetched at most once, when the first listed object is hit,
// and is then reused for the remaining zones.
struct ZoneSearch {
  int32_t x = 0, y = 0;
  bool overAsked = false;
  IconObjectRef over;
  IconObjectRef object;
  ZoneAnswers* answers = nullptr;
};

bool ZoneMatches(size_t index, uint16_t mode, ZoneSearch* s) {
  const CursorZone& z = g_z.zones[index];
  // A zone needs every bit of mode and, whatever the mode, kZoneActive.
  if ((z.flags & mode) != mode || !(z.flags & kZoneActive)) return false;
  ZoneAnswer* known = nullptr;
  // The index alone is not enough: if zones were inserted or removed since the answers were made,
  // the response at this place differs and the area is read afresh.
  if (s->answers && index < s->answers->size() && (*s->answers)[index].response == z.response)
    known = &(*s->answers)[index];
  const uint8_t state = known ? known->state : kNotAsked;
  if (state == kOutside || state == kInside) return state == kInside;
  if (state != kObjectZone && !IsObjectResponse(z.response)) {
    plat::RECT r;
    // A response without an area counts as outside.
    const bool inside = GetResponseArea(z.response, &r) && PointIn(r, s->x, s->y);
    if (known) known->state = inside ? kInside : kOutside;
    return inside;
  }
  if (known) known->state = kObjectZone;
  const IconObjectRef hit = HitListedObject(z.response, s->x, s->y);
  if (!hit.icon) return false;
  if (!s->overAsked) {
    Display().UpdateObjectOver(s->x, s->y, &s->over);
    s->overAsked = true;
  }
  // Being listed and hit is not enough: it must also be the object the display reports under the
  // pointer.
  if (hit.icon != s->over.icon || hit.subId != s->over.subId) return false;
  s->object = hit;
  return true;
}

void SetCursorRef(const CursorRef& ref) {
  if (CursorRefEqual(ref, g_z.cursor)) return;
  // Recorded even for kCursorLeaveAsIs, where the display is not touched.
  g_z.cursor = ref;
  if (ref.index == 0 && !ref.custom)
    Display().RestoreCursor();
  else if (ref.index == kCursorLeaveAsIs)
    return;
  else if (ref.custom)
    Display().SetCustomCursor(ref);
  else
    Display().SetCursorById(ref.index);
}

// Bytes of the zone array and the area table, in their stored forms.
std::vector<uint8_t> ZoneBytes() {
  // Fields are written one by one at offsets 0, 2 and 6, so the stored form does not depend on the
  // struct's padding. The restore reads the same offsets.
  std::vector<uint8_t> b(g_z.zones.size() * kZoneSize);
  for (size_t i = 0; i < g_z.zones.size(); ++i) {
    StoreU16LE(&b[i * kZoneSize], g_z.zones[i].flags);
    StoreU32LE(&b[i * kZoneSize + 2], g_z.zones[i].response);
    StoreU32LE(&b[i * kZoneSize + 6], g_z.zones[i].interaction);
  }
  return b;
}

std::vector<uint8_t> AreaBytes() {
  // Written in table order, which the restore requires to be strictly ascending by response.
  std::vector<uint8_t> b(g_z.areas.size() * kAreaEntrySize);
  for (size_t i = 0; i < g_z.areas.size(); ++i) {
    uint8_t* p = &b[i * kAreaEntrySize];
    StoreU32LE(p, g_z.areas[i].response);
    StoreI32LE(p + 4, g_z.areas[i].rect.left);
    StoreI32LE(p + 8, g_z.areas[i].rect.top);
    StoreI32LE(p + 12, g_z.areas[i].rect.right);
    StoreI32LE(p + 16, g_z.areas[i].rect.bottom);
  }
  return b;
}

int32_t Store(uint16_t record, const std::vector<uint8_t>& bytes) {
  return StoreUserRecordBytes(record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A record of count entries of size bytes; 5001 when its length says otherwise, else the load's error (5002 when
// the file does not hold it).
int32_t LoadEntries(uint16_t record, uint16_t count, int32_t size, std::vector<uint8_t>* out) {
  MemHandle copy = 0;
  int32_t length = 0;
  // On a load error there is no copy to free; past this point the copy is freed whether or not its
  // length fits, and out is filled only on success.
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &length)) return e;
  int32_t error = 0;
  if (int64_t{count} * size != length) {
    error = kWrongSize;
  } else {
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    out->assign(p, p + length);
    MemUnlock(copy);
  }
  MemFree(copy);
  return error;
}

}  // namespace

// ---- zones ------------------------------------------------------------------------------------------

void AddCursorZone(uint32_t response, int16_t position, uint16_t mode) {
  CursorZone z;
  // A new zone starts live. Its active bit is the property's value at this moment, 1 when there is
  // none; later changes come through SetZoneActive.
  z.flags = static_cast<uint16_t>(mode | kZoneLive | (GetIconPropertyValue(response, kPropActiveIf, 1) ? kZoneActive : 0));
  z.response = response;
  z.interaction = NodeParent(response);
  // Positions count from 1. With four zones, position 3 inserts at index 2, position 0 or less at
  // the front, and position 9 at the end.
  const size_t at = position < 1 ? 0 : std::min<size_t>(static_cast<size_t>(position - 1), g_z.zones.size());
  g_z.zones.insert(g_z.zones.begin() + static_cast<std::ptrdiff_t>(at), z);
  Engine().AddTrigger(kTriggerKindResponse, response, kPropActiveIf, 128, 0);
}

int32_t HasCursorZone(uint32_t response) { return FindZone(response) >= 0 ? 1 : 0; }

void RemoveCursorZone(uint32_t response) {
  const int32_t i = FindZone(response);
  if (i < 0) return;
  // Read before the erase, since the entry is gone afterwards.
  const bool cursor = g_z.zones[static_cast<size_t>(i)].flags & kZoneCursor;
  g_z.zones.erase(g_z.zones.begin() + i);
  // Forgetting it here means that the next move will not treat the pointer as leaving a response
  // that is no longer listed.
  if (g_z.current == response) g_z.current = 0;
  // The removed zone may have supplied the cursor shown now, so it is chosen again; with both
  // permissions 0 the rollover state stays as it is.
  if (cursor) UpdateCursorAt(nullptr, 0, 0);
}

void SetZoneLive(uint32_t response, uint32_t on) {
  const int32_t i = FindZone(response);
  if (i < 0) return;
  auto& f = g_z.zones[static_cast<size_t>(i)].flags;
  f = static_cast<uint16_t>(on ? f | kZoneLive : f & ~kZoneLive);
}

void SetZoneActive(uint32_t response, uint32_t on) {
  const int32_t i = FindZone(response);
  if (i < 0) return;
  auto& f = g_z.zones[static_cast<size_t>(i)].flags;
  f = static_cast<uint16_t>(on ? f | kZoneActive : f & ~kZoneActive);
}

const std::vector<CursorZone>& CursorZones() { return g_z.zones; }

namespace {

uint32_t SearchZones(uint16_t mode, int32_t x, int32_t y, IconObjectRef* object, ZoneAnswers* answers) {
  ZoneSearch s;
  s.x = x;
  s.y = y;
  s.answers = answers;
  // While an interaction waits, its own zones at the front of the list are searched last, so zones
  // of other interactions win an overlap. With zones of A, A, B, C and A waiting, the order is B,
  // C, A, A. Only the leading run is moved back; a zone of A further down keeps its place.
  size_t skip = 0;
  const KernelState& k = Kernel();
  if (k.stepState == kStepWaiting && NodeGetType(k.currentIcon) == kNodeInteraction)
    while (skip < g_z.zones.size() && g_z.zones[skip].interaction == k.currentIcon) ++skip;
  uint32_t found = 0;
  for (size_t i = skip; i < g_z.zones.size() && !found; ++i)
    if (ZoneMatches(i, mode, &s)) found = g_z.zones[i].response;
  for (size_t i = 0; i < skip && !found; ++i)
    if (ZoneMatches(i, mode, &s)) found = g_z.zones[i].response;
  // Empty also when the match is a plain area, as only an object zone fills it in.
  if (object) *object = found ? s.object : IconObjectRef{};
  return found;
}

void ChooseCursor(int32_t x, int32_t y, ZoneAnswers* answers) {
  CursorRef ref;
  // A cursor belonging to the object itself outranks any zone. With neither, the reference stays
  // empty and SetCursorRef restores the normal cursor.
  if (!Display().ObjectCursorAt(x, y, &ref)) {
    ref = {};
    if (const uint32_t r = SearchZones(kZoneCursor | kZoneLive, x, y, nullptr, answers))
      ref = Display().GetIconCursorRef(r);
  }
  SetCursorRef(ref);
}

}  // namespace

uint32_t FindZoneAt(uint16_t mode, int32_t x, int32_t y, IconObjectRef* object) {
  // No shared answers: each call reads the areas anew.
  return SearchZones(mode, x, y, object, nullptr);
}

int32_t IsRolloverResponse(uint32_t response) {
  const uint32_t t = NodeGetSubtype(response);
  if (t != kResponseArea && t != kResponseObject) return 0;
  return NodeGetAttr(response, kAttrPointerInside) && !NodeGetAttr(response, kAttrDoubleOnly) ? 1 : 0;
}

IconObjectRef HitListedObject(uint32_t response, int32_t x, int32_t y) {
  IconObjectRef hit;
  ForEachListedObject(response, kPropObjectList, [&](const IconObjectRef& o) {
    // Returning true goes on to the next listed object and false stops, so the first one hit wins.
    // With no hit the reference stays empty, its icon 0.
    if (!Display().SendPointerMessage(o.icon, o.subId, kObjMsgHitTest, x, y, 0)) return true;
    hit = o;
    return false;
  });
  return hit;
}

namespace {

// Gives 1 when the pointer is over a rollover response not yet current, whether or not it may be
// taken, and 0 otherwise. mayLeave allows the current one to be given up, mayTake allows the new
// one to become current.
int32_t CheckRollover(int32_t x, int32_t y, uint32_t mayLeave, uint32_t mayTake, ZoneAnswers* answers) {
  const bool leaving = mayLeave && g_z.current;
  bool inside = false;
  if (leaving) {
    if (IsObjectResponse(g_z.current)) {
      const IconObjectRef hit = HitListedObject(g_z.current, x, y);
      inside = hit.icon && hit.icon == g_z.currentObject.icon && hit.subId == g_z.currentObject.subId;
    } else {
      // Uses the rectangle noted when the response was taken, so an area that has moved since does
      // not count as left.
      inside = PointIn(g_z.currentRect, x, y);
    }
  }
  IconObjectRef object;
  const uint32_t found = SearchZones(kZoneRollover | kZoneLive, x, y, &object, answers);
  if (!found) {
    // The current response may have stopped matching, for instance because its zone is no longer
    // live, while the pointer still rests on it. It then stays current, so it will not fire again
    // until the pointer has really gone.
    if (inside || !leaving) return 0;
    g_z.current = 0;
    if (g_z.feedbackToErase) {
      Later().ErasePendingFeedback();
      g_z.feedbackToErase = 0;
    }
    return 0;
  }
  // Resting on the same area does nothing. For an object response only the same object does
  // nothing; another object of its list falls through and is taken.
  if (found == g_z.current) {
    if (!IsObjectResponse(found)) return 0;
    if (object.icon == g_z.currentObject.icon && object.subId == g_z.currentObject.subId) return 0;
  }
  // Only reported: nothing is stored, so a later call with mayTake set can still take it.
  if (!mayTake) return 1;
  // Stored before TakeResponse, so a check made while the response is being taken already sees it
  // as current.
  g_z.current = found;
  g_z.currentObject = object;
  GetResponseArea(found, &g_z.currentRect);
  if (IsObjectResponse(found)) {
    // The matched object is set before its variables are announced as changed, and both happen
    // before the response is taken, so whatever reads them sees the new object.
    SetIconObjectMatched(NodeParent(found), object.icon);
    for (const char* name : {"ObjectMatched", "ObjectMatchedID"})
      if (const uint16_t id = SysVarIdByName(name)) Engine().RaiseEvent(kEventVariableChanged, id);
  }
  InputLink().TakeResponse(found, 1);
  if (Later().GetEraseLevel(found) == 0) InputLink().NoteFeedbackToErase(found);
  return 1;
}

}  // namespace

void ChooseCursorAt(int32_t x, int32_t y) { ChooseCursor(x, y, nullptr); }

int32_t RolloverCheck(int32_t x, int32_t y, uint32_t mayLeave, uint32_t mayTake) {
  return CheckRollover(x, y, mayLeave, mayTake, nullptr);
}

int32_t UpdateCursorAt(const plat::POINT* point, uint32_t mayLeave, uint32_t mayTake) {
  plat::POINT p{0, 0};
  if (point) {
    // A given point must already be in the coordinates of the areas. Otherwise the pointer's
    // screen position is converted to the window and the scroll offset added.
    p = *point;
  } else {
    plat::GetCursorPos(&p);
    if (const plat::HWND w = Display().PresentationWindowHandle) plat::ScreenToClient(w, &p);
    Display().AddScrollOffset(&p);
  }
  // Made anew for each move: the answers hold for one point only.
  ZoneAnswers answers = FreshAnswers();
  ChooseCursor(p.x, p.y, &answers);
  return CheckRollover(p.x, p.y, mayLeave, mayTake, &answers);
}

void MarkRolloverFeedback() { g_z.feedbackToErase = 1; }

void CursorZonesReset() {
  // Forgetting the last cursor makes the next choice count as a change, unless that choice is the
  // default one, which compares equal and leaves the display alone.
  g_z.cursor = {};
  UpdateCursorAt(nullptr, 0, 0);
}

void ResetCursor() { g_z.cursor = {}; }

CursorRef CurrentZoneCursor() { return g_z.cursor; }
uint32_t CurrentRolloverResponse() { return g_z.current; }

// ---- computed areas -------------------------------------------------------------------------------

int32_t GetComputedArea(uint32_t response, plat::RECT* out) {
  auto it = std::lower_bound(g_z.areas.begin(), g_z.areas.end(), response,
                             [](const AreaEntry& e, uint32_t r) { return e.response < r; });
  const bool found = it != g_z.areas.end() && it->response == response;
  // The caller gets an empty rectangle when there is no entry, never an old value.
  if (out) *out = found ? it->rect : plat::RECT{0, 0, 0, 0};
  return found ? 1 : 0;
}

void SetComputedArea(uint32_t response, const plat::RECT* rect) {
  // The search gives the place where the response belongs, so inserting there keeps the table
  // sorted with one entry per response.
  auto it = std::lower_bound(g_z.areas.begin(), g_z.areas.end(), response,
                             [](const AreaEntry& e, uint32_t r) { return e.response < r; });
  if (it != g_z.areas.end() && it->response == response)
    it->rect = *rect;
  else
    g_z.areas.insert(it, AreaEntry{response, *rect});
}

void DropComputedArea(uint32_t response) {
  auto it = std::lower_bound(g_z.areas.begin(), g_z.areas.end(), response,
                             [](const AreaEntry& e, uint32_t r) { return e.response < r; });
  if (it != g_z.areas.end() && it->response == response) g_z.areas.erase(it);
}

// ---- saved state ----------------------------------------------------------------------------------

void FreeCursorZones() { g_z = ZoneState{}; }

int32_t CursorStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: {
      FreeCursorZones();
      g_z.zoneRecord = NewUserRecordId();
      g_z.areaRecord = NewUserRecordId();
      // Both records are stored empty at once, so they exist even if nothing is saved before a
      // restore.
      if (const int32_t e = Store(g_z.zoneRecord, {})) return e;
      if (const int32_t e = Store(g_z.areaRecord, {})) return e;
      // The size is reported even without a block; the block is filled only when one is passed.
      m->blockSize = kCursorBlockSize;
      if (m->block) {
        std::memset(m->block, 0, kCursorBlockSize);
        StoreU16LE(m->block + 16, g_z.zoneRecord);
        StoreU16LE(m->block + 20, g_z.areaRecord);
      }
      Display().SetWantedCursorRef(MakeCursorRef(0, 0));
      // Set directly, because the reset below does not call the display when the default cursor is
      // chosen.
      Display().SetCursorById(0);
      CursorZonesReset();
      return 0;
    }
    case kModuleStateRestore: {
      if (m->blockSize != kCursorBlockSize || !m->block) return kWrongSize;
      // After the 16 carried bytes come the zone record and its count, then the area record and
      // its count, each as a u16.
      const uint16_t zoneRecord = LoadU16LE(m->block + 16), zoneCount = LoadU16LE(m->block + 18);
      const uint16_t areaRecord = LoadU16LE(m->block + 20), areaCount = LoadU16LE(m->block + 22);
      std::vector<uint8_t> zones, areas;
      if (const int32_t e = LoadEntries(zoneRecord, zoneCount, kZoneSize, &zones)) return e;
      if (const int32_t e = LoadEntries(areaRecord, areaCount, kAreaEntrySize, &areas)) return e;
      // Filled aside: an error return up to the move below leaves the present zones and areas
      // untouched.
      ZoneState s;
      std::memcpy(s.reserved, m->block, sizeof s.reserved);
      s.zoneRecord = zoneRecord;
      s.areaRecord = areaRecord;
      for (size_t i = 0; i < zoneCount; ++i) {
        const uint8_t* p = &zones[i * kZoneSize];
        s.zones.push_back({LoadU16LE(p), LoadU32LE(p + 2), LoadU32LE(p + 6)});
      }
      for (size_t i = 0; i < areaCount; ++i) {
        const uint8_t* p = &areas[i * kAreaEntrySize];
        s.areas.push_back({LoadU32LE(p), {LoadI32LE(p + 4), LoadI32LE(p + 8), LoadI32LE(p + 12), LoadI32LE(p + 16)}});
      }
      // The lookups search the table in order: one that was stored out of order or twice is not ours.
      for (size_t i = 1; i < s.areas.size(); ++i)
        if (s.areas[i - 1].response >= s.areas[i].response) return kWrongSize;
      g_z = std::move(s);
      // Needed for the same reason as at the start: a reset that chooses the default cursor leaves
      // the previous one showing.
      Display().RestoreCursor();
      CursorZonesReset();
      return 0;
    }
    case kModuleStateSave: {
      if (m->blockSize != kCursorBlockSize || !m->block) return kWrongSize;
      // The records are written before the block, so a failed store returns with the block
      // unchanged.
      if (const int32_t e = Store(g_z.zoneRecord, ZoneBytes())) return e;
      if (const int32_t e = Store(g_z.areaRecord, AreaBytes())) return e;
      std::memcpy(m->block, g_z.reserved, sizeof g_z.reserved);
      StoreU16LE(m->block + 16, g_z.zoneRecord);
      StoreU16LE(m->block + 18, static_cast<uint16_t>(g_z.zones.size()));
      StoreU16LE(m->block + 20, g_z.areaRecord);
      StoreU16LE(m->block + 22, static_cast<uint16_t>(g_z.areas.size()));
      return 0;
    }
    case kModuleStateEnd:
      FreeCursorZones();
      return 0;
    case kModuleStateDiscard:
      // Unlike the end message, this also empties the stored records; an id of 0 means none was
      // ever assigned. Store errors are ignored, as the state is dropped anyway.
      if (g_z.zoneRecord) Store(g_z.zoneRecord, {});
      if (g_z.areaRecord) Store(g_z.areaRecord, {});
      FreeCursorZones();
      return 0;
    case kModuleStateKernelStops:
    case kModuleStateKernelRuns:
      CursorZonesReset();
      return 0;
    default:
      return 0;
  }
}

void InstallCursorZoneServices() {
  SetModuleStateHandler(kCursorStateSlot, CursorStateHandler);
  ResponseLinks& l = ResponseLink();
  // Zones registered by an activation take a pointer already inside only when it moves.
  l.UpdateCursorAtPointer = [] { UpdateCursorAt(nullptr, 1, 0); };
  // With neither leaving nor taking allowed, only the cursor can change.
  l.UpdateResponseCursor = [](uint32_t) { UpdateCursorAt(nullptr, 0, 0); };
  // Switching off is ignored: the flag goes when the pointer leaves the response or the whole
  // state is reset.
  l.SetFeedbackToErase = [](int32_t on) {
    if (on) MarkRolloverFeedback();
  };
}
