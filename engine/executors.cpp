/*
 * Runs the icons that show, play, move, erase or pause something. Each executor gets an
 * IconTypeMessage, switches on its code and does its main work on kIconMsgEnter; later messages
 * steer or end what the entry began. An entry that must hold the flow sets the shared
 * Kernel().stepState to kStepWaiting, and the icon goes on when a click, key, time limit or
 * finished playback releases it. Movie and Sound share one body, which also walks their attached
 * children through the sync calls of Later().
 */
#include "engine/executors.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/button.h"
#include "engine/decision.h"
#include "engine/exbrdata.h"
#include "engine/executive.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/laterlinks.h"
#include "engine/menus.h"
#include "engine/motion.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "modules/services.h"

namespace {

constexpr size_t kEraseEntrySize = 4;

// The erase list: {u16 icon index, u16 sub id} entries, the index in the Erase icon's own file.
std::vector<uint8_t> EraseList(uint32_t icon) {
  std::vector<uint8_t> list;
  uint32_t length = 0;
  if (const uint8_t* p = NodeLock(icon, kPropEraseList, &length)) {
    // A trailing partial entry is cut off: 10 bytes give 10 - 2 = 8, so two entries. The bytes are
    // copied so that the node is unlocked before anything is erased; an icon without the property
    // gives an empty list.
    list.assign(p, p + length - length % kEraseEntrySize);
    NodeUnlock(icon, kPropEraseList, 0);
  }
  return list;
}

// Works through the entries one by one. The bytes 05 00 07 00 name icon 5 in the Erase icon's file
// with sub id 7, so that icon's menu goes and its display objects are left alone. Entries whose
// icon is no longer valid are skipped.
void EraseListed(uint32_t icon, const std::vector<uint8_t>& list) {
  for (size_t at = 0; at + kEraseEntrySize <= list.size(); at += kEraseEntrySize) {
    const uint32_t target = MakeNodeId(NodeWorld(icon), LoadU16LE(list.data() + at));
    const int32_t sub = LoadU16LE(list.data() + at + 2);
    if (!NodeIsValid(target)) continue;
    if (sub == kMenuSubId) {
      EraseMenuOfIcon(target);
      continue;
    }
    // Playback ends before the object is erased, whichever sub id the entry gives.
    if (NodeGetType(target) == kNodeVideo) Modules().DvdEnd(target);
    Display().EraseIconObject(target, sub);
  }
}

uint32_t ReleaseWait(uint32_t icon) {
  // A refused release returns before the display is touched, so the button and clock are erased
  // only by a release that took effect.
  if (!ReleaseWaitingIcon(icon)) return 0;
  Display().EraseIconObject(icon, kContinueButtonSubId);
  Display().EraseIconObject(icon, kCountdownSubId);
  return 1;
}

void EnterWait(uint32_t icon) {
  // Whatever earlier icons have drawn must be on the screen before the pause begins.
  Display().UpdateScreen();
  const bool button = NodeGetAttr(icon, kAttrWaitShowButton) != 0;
  if (button) CreateButtonObject(icon, kContinueButtonSubId);
  const bool limited = NodeHasProp(icon, kPropWaitLimit) != 0;
  if (limited) {
    const double seconds = GetIconPropertyReal(icon, kPropWaitLimit, 0.0);
    // The limit is in seconds and the clock takes milliseconds: 2.5 becomes 2500. Zero or less
    // becomes 0.
    const int32_t ms = seconds > 0 ? static_cast<int32_t>(seconds * 1000) : 0;
    Engine().ShowCountdownClock(icon, ms, static_cast<int32_t>(NodeGetAttr(icon, kAttrWaitShowCountdown)), 0);
  }
  // This must come before the ReleaseWait below, which works only on an icon that is waiting.
  Kernel().stepState = kStepWaiting;
  Display().UpdateScreen();
  // With no limit, button, key or click there is nothing to end the wait, so the icon is released
  // at once.
  if (!limited && !button && !NodeGetAttr(icon, kAttrWaitForKey) && !NodeGetAttr(icon, kAttrWaitForClick))
    ReleaseWait(icon);
}

bool HasChildren(uint32_t icon) { return NodeFirstChild(icon) != 0; }

uint32_t MediaExecutor(IconTypeMessage* m, bool movie) {
  const uint32_t icon = m->icon;
  LaterLinks& media = Later();
  const bool waiting = Kernel().stepState == kStepWaiting;
  switch (m->code) {
    case kIconMsgEnter:
      RunIconCalc(icon);
      // Pushed with or without children, and matched by the pop in both leave messages.
      media.PushSyncLevel(icon);
      if (HasChildren(icon)) {
        SetIconRunCount(icon, 0);
        media.ResetSyncCount();
        SetIconCurrentChild(icon, 0);
        ClearPathCounts(icon);
        StartIconEntryTimer(icon, 0);
        media.NotifySyncChildren(icon, 0);
      }
      if (movie) {
        const int32_t shown = media.ShowIconMovie(icon);
        // The kernel waits only when the show call gave 0, the movie is playing and its
        // concurrency is 0. The two events below are raised whatever that call gave.
        if (!shown && media.IsIconMoviePlaying(icon) && !NodeGetAttr(icon, kAttrMovieConcurrency))
          Kernel().stepState = kStepWaiting;
        if (shown == 5) ReportIconError(icon, 8);
        RaiseEvent(kEventMovieStarted, icon);
        RaiseEvent(kEventMovieShown, icon);
      } else {
        media.PlayIconSound(icon, 1);
      }
      return 0;
    case kIconMsgLeave:
    case kIconMsgGoToLeave:
      if (movie) media.ErasePendingFeedback();
      if (HasChildren(icon)) media.NotifySyncChildren(icon, 1);
      media.PopSyncLevel(icon);
      return 0;
    case kIconMsgChildDone:
      // The flag is down while the displays are erased, and comes up again only when the icon has
      // a path count other than 0.
      SetIconFirstEntry(icon, 0);
      Display().EraseIconDisplays(icon, 0);
      if (GetIconPathCount(icon)) SetIconFirstEntry(icon, 1);
      return 0;
    case kIconMsgEnterChild:
      if (movie) media.ErasePendingFeedback();
      SetIconCurrentChild(icon, m->secondIcon);
      media.NotifySyncChildren(icon, 2);
      media.SuspendKivoEvents(m->secondIcon);
      return 0;
    case kIconMsgCallStarts:
      media.NotifySyncChildren(icon, 11);
      media.NotifySyncChildren(icon, 2);
      return 0;
    case kIconMsgCallReturned:
      media.NotifySyncChildren(icon, 14);
      media.NotifySyncChildren(icon, 12);
      return 0;
    case kIconMsgContinue: {
      // Children still to come keep the kernel waiting; only after the last one does the media
      // itself decide. It then holds the flow only with concurrency 0, a play count of at least 1
      // and playback still present.
      if (media.NextSyncChild(icon)) {
        if (GetIconCurrentChild(icon)) {
          media.NotifySyncChildren(icon, 3);
          RaiseEventNow(kEventMediaNextChild, icon);
        }
        Kernel().stepState = kStepWaiting;
        return 0;
      }
      if (movie) {
        if (!NodeGetAttr(icon, kAttrMovieConcurrency) && GetIconPropertyInt(icon, kPropMoviePlayCount, 1) >= 1 &&
            media.IsIconMoviePlaying(icon))
          Kernel().stepState = kStepWaiting;
      } else if (!NodeGetAttr(icon, kAttrSoundConcurrency) && GetIconPropertyInt(icon, kPropSoundPlayCount, 1) >= 1 &&
                 media.SoundPlayerHoldsSound()) {
        media.WaitForSound();
      }
      return 0;
    }
    case kIconMsgMayLeaveChild:
      media.ResumeKivoEvents(m->secondIcon, 0);
      return 0;
    case kIconMsgSwitchLeave:
      if (waiting) media.NotifySyncChildren(icon, 11);
      return 0;
    case kIconMsgSwitchEnter:
      if (waiting) media.NotifySyncChildren(icon, 12);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

uint32_t ReleaseWaitIcon(uint32_t icon) { return ReleaseWait(icon); }

uint32_t MovieIconExecutor(IconTypeMessage* m) { return MediaExecutor(m, true); }
uint32_t SoundIconExecutor(IconTypeMessage* m) { return MediaExecutor(m, false); }

uint32_t VideoIconExecutor(IconTypeMessage* m) {
  const uint32_t icon = m->icon;
  LaterLinks& media = Later();
  switch (m->code) {
    case kIconMsgEnter: {
      if (!media.DvdIsLoaded()) {
        // Without a loaded DVD nothing will play, so the sync point is reported here and the flow
        // is not held.
        SyncPointReached(1, kNodeVideo, icon);
        return 0;
      }
      ScheduleTask(kTaskDvd, icon, 0, 300);
      const bool controlled = NodeGetAttr(icon, kAttrVideoControlMode) == 1;
      // The trigger is added before playback starts, while the property's first value is applied
      // after it, once there is a playback to control.
      if (controlled && NodeHasProp(icon, kPropVideoControl)) Engine().AddTrigger(7, icon, kPropVideoControl, 128, 0);
      media.StartDvdForIcon(icon);
      if (controlled) {
        Value value;
        if (!EvaluateIconProperty(icon, kPropVideoControl, &value, 0)) media.DvdIconPropertyChanged(icon, kPropVideoControl, &value, 0);
        FreeValue(&value);
      }
      if (!NodeGetAttr(icon, kAttrVideoConcurrency)) Kernel().stepState = kStepWaiting;
      return 0;
    }
    case kIconMsgClick:
    case kIconMsgKey:
      if (NodeGetAttr(icon, kAttrVideoStopOnInput) != 1) return 0;
      if (NodeGetAttr(icon, kAttrVideoStopOnly))
        media.DvdStop();
      else
        media.DvdEnd(icon);
      return 1;
    default:
      return 0;
  }
}

uint32_t DisplayIconExecutor(IconTypeMessage* m) {
  if (m->code == kIconMsgEnter) Display().ShowDisplayIcon(m->icon, 6);
  return 0;
}

uint32_t MotionIconExecutor(IconTypeMessage* m) {
  if (m->code != kIconMsgEnter) return 0;
  Display().UpdateScreen();
  // The flow is held only if a motion really started.
  if (StartIconMotion(m->icon)) Kernel().stepState = kStepWaiting;
  return 0;
}

uint32_t EraseIconExecutor(IconTypeMessage* m) {
  if (m->code != kIconMsgEnter) return 0;
  const uint32_t icon = m->icon;
  const bool update = NodeGetAttr(icon, kAttrUpdateBeforeErase) != 0;
  DisplayServices& d = Display();
  if (update) d.UpdateScreen();
  const int32_t pending = d.GetPendingTransition();
  // A pending transition of 1 or 2 is cleared before this icon sets its own.
  if (pending == 1 || pending == 2) d.ClearPendingTransition();
  d.SetPendingTransition(NodeGetAttr(icon, kAttrEraseTransition), icon, 63);
  const std::vector<uint8_t> list = EraseList(icon);
  switch (NodeGetAttr(icon, kAttrEraseMode)) {
    case 0:
      EraseListed(icon, list);
      break;
    case 1:
      // The raw entries are handed over with their number: 12 bytes count as 3.
      d.EraseIconObjects(icon, list.data(), static_cast<int32_t>(list.size() / kEraseEntrySize), 1);
      break;
    case 2:
      d.DropAllObjectFocus();
      break;
    default:
      break;
  }
  // If the erase left nothing to redraw, the transition has nothing to run on. It is dropped, and
  // both sync points are reported here at once.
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
      // Leaving by a jump bypasses ReleaseWait, so the button and clock are erased here.
      Display().EraseIconObject(icon, kContinueButtonSubId);
      Display().EraseIconObject(icon, kCountdownSubId);
      SyncPointReached(2, kNodeWait, icon);
      return 0;
    case kIconMsgClick:
      return NodeGetAttr(icon, kAttrWaitForClick) && ReleaseWait(icon) ? 1 : 0;
    case kIconMsgKey:
      // A key gives 1 even when the icon does not wait for keys, whereas a click gives 1 only if
      // it released the icon.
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
