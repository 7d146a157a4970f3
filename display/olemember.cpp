/*
 * Turns a stored OLE block into a member of a display group and finds such a member again through
 * its icon. Members are recognised by their procedure alone, so both directions depend on the
 * group table's OLE entry.
 */
#include "display/olemember.h"

#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/pig.h"
#include "engine/triggers.h"
#include "modules/services.h"

namespace {

// The system functions whose answers a new OLE object changes: its trigger, trigger verb and verb list.
constexpr uint32_t kOleChangedFunctions[] = {31164, 31166, 31167};

int32_t AcceptOle(DisplayObject* o, void* data) {
  if (!IsOleMember(o)) return 0;
  *static_cast<DisplayObject**>(data) = o;
  return 1;
}

}  // namespace

// While the table's OLE entry is the default procedure nothing counts as a member; otherwise each
// object that uses the default procedure would match.
bool IsOleMember(const DisplayObject* o) {
  const DisplayObjectProc proc = GroupProcForIndex(kGroupOle);
  return o && proc != DisplayObjectDefaultProc && ObjectProc(o) == proc;
}

uint32_t AddOleMember(DisplayObject* group, const uint8_t* block, uint32_t length, uint16_t depthFlags,
                      plat::RECT* bounds) {
  uint8_t record[kOleMemberSize] = {};
  const uint16_t flags = static_cast<uint16_t>(depthFlags ? depthFlags : kObjClassBackground);
  // A refused record is no error: 0 lets the caller carry on without the member.
  if (Modules().MakeOleObjectRecord(record, flags, block, length) < 0) return 0;
  DisplayObject* o = AsObject(record);
  if (!AddGroupMember(group, record)) {
    // No group took the record, so it is told to free what it holds before the failure is
    // reported.
    SendObjectMessage(o, kMsgFree, nullptr);
    return kPigNoMemory;
  }
  const plat::RECT r = ObjectBounds(o);
  if (bounds) plat::UnionRect(bounds, bounds, &r);
  for (uint32_t function : kOleChangedFunctions) RaiseEvent(kEventFunctionChanged, function);
  return 0;
}

DisplayObject* GetIconOleObject(uint32_t icon) {
  DisplayObject* o = FindIconObject(icon, 0);
  if (!o) return nullptr;
  DisplayObject* found = nullptr;
  ObjectParams p;
  p.findCallback = AcceptOle;
  p.ptr = &found;
  SendObjectMessage(o, kMsgFind, &p);
  UnlockDisplayList();
  return found;
}

void InstallOleMemberServices() { Display().GetIconOleObject = GetIconOleObject; }
