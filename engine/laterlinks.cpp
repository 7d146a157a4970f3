/*
 * Supplies working defaults for a table of replaceable function pointers and owns the single
 * shared table. Callers fetch it through Later() and call an entry, so whatever was assigned last
 * is what runs; InstallMediaSyncServices, for one, overwrites the sync entries. Most defaults do
 * nothing or return a neutral value, while a few compute an answer from the node tree or forward
 * to an existing module.
 */
#include "engine/laterlinks.h"

#include "base/node.h"
#include "display/services.h"
#include "engine/exdata.h"
#include "engine/exsound.h"
#include "engine/navigate.h"
#include "modules/services.h"

namespace {

constexpr uint32_t kAttrEraseSetting = 7;

// Sequence 0 counts as no display, and so does a missing flags record. The comparison is strict:
// with the counter at 5, an icon stamped 4 is live and one stamped 5 is not.
int32_t LiveDisplay(uint32_t icon) {
  const uint16_t* f = IconExecFlags(NodeIndex(icon));
  const int32_t s = f ? f[0] & kExecASequenceMask : 0;
  return s && s < Display().PeekSequenceNumber() ? 1 : 0;
}

int32_t EraseLevel(uint32_t icon) {
  const uint32_t parent = NodeParent(icon);
  // Under a Framework the child list alone decides, and the icon's own erase attribute is not
  // read.
  if (NodeGetType(parent) == kNodeFramework) return NodeInChildList(parent, icon, 2) ? 1 : 2;
  return static_cast<int32_t>(NodeGetAttr(icon, kAttrEraseSetting));
}

}  // namespace

// Gives every entry a target, so callers need no null test. The lambdas capture nothing, which is
// what lets them convert to plain function pointers.
LaterLinks::LaterLinks() {
  IconHasLiveDisplay = LiveDisplay;
  GetEraseLevel = EraseLevel;
  AddToEraseSet = [](uint32_t, uint16_t, int16_t) {};
  NoteEraseOnExit = [](uint32_t, uint32_t) {};
  EraseSequenceRange = [](int16_t, int16_t) {};
  AddErasedSequenceRange = [](int16_t, uint16_t) {};
  EraseMatchMark = [](uint32_t) {};
  KeepPendingTransition = [](int32_t) {};
  DeactivatePerpetualsWithin = [](uint32_t) {};
  ClearInteractionAction = [](uint32_t) {};
  ErasePendingFeedback = [] {};
  FinishPendingFeedback = [](uint32_t) -> int32_t { return 0; };
  // The leading :: is needed because the bare name would find the member being assigned, not the
  // free function.
  PageEntered = [](uint32_t page, uint16_t flags) { ::PageEntered(page, flags); };  // engine/navigate
  PushSyncLevel = [](uint32_t) {};
  PopSyncLevel = [](uint32_t) {};
  NotifySyncChildren = [](uint32_t, int32_t) {};
  ResetSyncCount = [] {};
  NextSyncChild = [](uint32_t) -> uint32_t { return 0; };
  ShowIconMovie = [](uint32_t) -> int32_t { return 0; };
  IsIconMoviePlaying = [](uint32_t) -> int32_t { return 0; };
  PlayIconSound = [](uint32_t, int32_t) {};
  SoundPlayerHoldsSound = [] { return ::SoundPlayerHoldsSound(); };
  WaitForSound = [] {};
  DvdIsLoaded = []() -> int32_t { return 0; };
  StartDvdForIcon = [](uint32_t) {};
  DvdStop = [] { Modules().DvdStop(); };
  DvdEnd = [](uint32_t icon) { Modules().DvdEnd(icon); };
  DvdIconPropertyChanged = [](uint32_t, uint16_t, const Value*, int32_t) {};
  SuspendKivoEvents = [](uint32_t) {};
  ResumeKivoEvents = [](uint32_t, int32_t) {};
  OnMouseMove = [](int32_t, int32_t) {};
  OnMouseDown = [](int32_t, int32_t, int32_t) {};
  OnMouseUp = [](int32_t, int32_t) {};
  HandleOtherMouseButtons = [](uint32_t, int32_t, int32_t) {};
  SetResponseMarking = [](int32_t) {};
  ClearDefaultButton = [] {};
  StartMotionTask = [] {};
  StopMotionTask = [] {};
  ReleaseAssetCache = [] {};
  SaveResumeFile = [] {};
  // Nonzero reports failure here, since 0 means the image was prepared.
  OpenPictureImage = [](uint32_t, uint8_t*, int32_t) -> int32_t { return 1; };  // no pictures yet
  DrawPictureImage = [](uint32_t, const uint8_t*, const int32_t*) {};
  ClosePictureImage = [](uint8_t*) {};
  GetIconTransitionParams = [](uint32_t, uint16_t, int32_t* smoothness, int32_t* duration) -> int32_t {
    if (smoothness) *smoothness = 0;
    if (duration) *duration = 0;
    return 0;
  };
  PaceTransitionStep = [](uint32_t, int32_t, int32_t, int32_t) -> int32_t { return 0; };
}

// Built on the first call, so code running during static initialization can already use it.
LaterLinks& Later() {
  static LaterLinks links;
  return links;
}
