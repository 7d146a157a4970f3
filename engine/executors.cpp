#include "engine/executors.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/button.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/menus.h"
#include "engine/motion.h"
#include "modules/services.h"

namespace {

constexpr size_t kEraseEntrySize = 4;

// The erase list: {u16 icon index, u16 sub id} entries, the index in the Erase icon's own file.
std::vector<uint8_t> EraseList(uint32_t icon) {
  std::vector<uint8_t> list;
  uint32_t length = 0;
  if (const uint8_t* p = NodeLock(icon, kPropEraseList, &length)) {
    list.assign(p, p + length - length % kEraseEntrySize);
    NodeUnlock(icon, kPropEraseList, 0);
  }
  return list;
}

void EraseListed(uint32_t icon, const std::vector<uint8_t>& list) {
  for (size_t at = 0; at + kEraseEntrySize <= list.size(); at += kEraseEntrySize) {
    const uint32_t target = MakeNodeId(NodeWorld(icon), LoadU16LE(list.data() + at));
    const int32_t sub = LoadU16LE(list.data() + at + 2);
    if (!NodeIsValid(target)) continue;
    if (sub == kMenuSubId) {
      EraseMenuOfIcon(target);
      continue;
    }
    if (NodeGetType(target) == kNodeVideo) Modules().DvdEnd(target);
    Display().EraseIconObject(target, sub);
  }
}

uint32_t ReleaseWait(uint32_t icon) {
  if (!ReleaseWaitingIcon(icon)) return 0;
  Display().EraseIconObject(icon, kContinueButtonSubId);
  Display().EraseIconObject(icon, kCountdownSubId);
  return 1;
}

void EnterWait(uint32_t icon) {
  Display().UpdateScreen();
  const bool button = NodeGetAttr(icon, kAttrWaitShowButton) != 0;
  if (button) CreateButtonObject(icon, kContinueButtonSubId);
  const bool limited = NodeHasProp(icon, kPropWaitLimit) != 0;
  if (limited) {
    const double seconds = GetIconPropertyReal(icon, kPropWaitLimit, 0.0);
    const int32_t ms = seconds > 0 ? static_cast<int32_t>(seconds * 1000) : 0;
    Engine().ShowCountdownClock(icon, ms, static_cast<int32_t>(NodeGetAttr(icon, kAttrWaitShowCountdown)), 0);
  }
  Kernel().stepState = kStepWaiting;
  Display().UpdateScreen();
  if (!limited && !button && !NodeGetAttr(icon, kAttrWaitForKey) && !NodeGetAttr(icon, kAttrWaitForClick))
    ReleaseWait(icon);
}

}  // namespace

uint32_t DisplayIconExecutor(IconTypeMessage* m) {
  if (m->code == kIconMsgEnter) Display().ShowDisplayIcon(m->icon, 6);
  return 0;
}

uint32_t MotionIconExecutor(IconTypeMessage* m) {
  if (m->code != kIconMsgEnter) return 0;
  Display().UpdateScreen();
  if (MotionIconStart(m->icon)) Kernel().stepState = kStepWaiting;
  return 0;
}

uint32_t EraseIconExecutor(IconTypeMessage* m) {
  if (m->code != kIconMsgEnter) return 0;
  const uint32_t icon = m->icon;
  const bool update = NodeGetAttr(icon, kAttrUpdateBeforeErase) != 0;
  DisplayServices& d = Display();
  if (update) d.UpdateScreen();
  const int32_t pending = d.GetPendingTransition();
  if (pending == 1 || pending == 2) d.ClearPendingTransition();
  d.SetPendingTransition(NodeGetAttr(icon, kAttrEraseTransition), icon, 63);
  const std::vector<uint8_t> list = EraseList(icon);
  switch (NodeGetAttr(icon, kAttrEraseMode)) {
    case 0:
      EraseListed(icon, list);
      break;
    case 1:
      d.EraseIconObjects(icon, list.data(), static_cast<int32_t>(list.size() / kEraseEntrySize), 1);
      break;
    case 2:
      d.DropAllObjectFocus();
      break;
    default:
      break;
  }
  if (!d.IsDisplayDirty()) {
    d.ClearPendingTransition();
    SyncPointReached(1, kNodeErase, icon);
    SyncPointReached(2, kNodeErase, icon);
  }
  if (update) d.UpdateScreen();
  return 0;
}

uint32_t WaitIconExecutor(IconTypeMessage* m) {
  const uint32_t icon = m->icon;
  switch (m->code) {
    case kIconMsgEnter:
      EnterWait(icon);
      return 0;
    case kIconMsgGoToLeave:
      Display().EraseIconObject(icon, kContinueButtonSubId);
      Display().EraseIconObject(icon, kCountdownSubId);
      SyncPointReached(2, kNodeWait, icon);
      return 0;
    case kIconMsgClick:
      return NodeGetAttr(icon, kAttrWaitForClick) && ReleaseWait(icon) ? 1 : 0;
    case kIconMsgKey:
      if (NodeGetAttr(icon, kAttrWaitForKey)) ReleaseWait(icon);
      return 1;
    case kIconMsgCallStarts:
      SetContinueButtonLook(icon, 0);
      return 0;
    case kIconMsgCallReturned:
      SetContinueButtonLook(icon, 1);
      return 0;
    default:
      return 0;
  }
}
