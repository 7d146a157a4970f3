/*
 * Runs the one current sound and ties it to the icon flow, the event system and the media module.
 * PlayIconSound and PlayButtonSound both go through PlaySoundInternal, which ends the sound before
 * it, marks the new one active, loads it through SoundMediaLinks and sees that a poll task is
 * running. The poll, StopSound and AbandonSound lead to SoundFinished, which lets waiting or
 * queued icons go on and frees the sound's data. They share the state behind g_sound, so
 * InitSoundModule has to succeed before anything can play. Later property changes arrive at
 * SoundTriggerHandler.
 */
#include "engine/soundicon.h"

#include <cstring>

#include "base/clib.h"
#include "base/clk.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/task.h"
#include "engine/executors.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "expr/title.h"
#include "expr/var.h"
#include "shell/services.h"

namespace {

constexpr int32_t kNoSound = kEngineErrNoSoundData;      // 8006
constexpr int32_t kBadArgument = kEngineErrNotSoundIcon;  // 8004
constexpr uint16_t kConcurrencyWait = 0, kConcurrencyPerpetual = 2;

// State of the current sound, created by InitSoundModule and deleted by CloseSoundModule. The
// errorsOff choice lasts as long as this object, not just for one sound.
struct SoundState {
  uint32_t errorsOff = 0;
  uint32_t active = 0;
  uint32_t paused = 0;
  // Set while the sound is active but not yet reported as started; SoundStarted clears it.
  uint32_t prerolling = 0;
  uint32_t pollTask = 0;
  // Set around the Idle call in SoundIdleUpdate. SoundFinished then just notes finishPending, and
  // the poll task finishes the sound later.
  uint32_t inIdlePoll = 0;
  uint32_t finishPending = 0;
  uint32_t mayWait = 0;
  uint32_t playingIcon = 0;
  uint32_t waitingIcon = 0;
  uint32_t queuedIcon = 0;
  // 1 for a single play, the requested number in play mode 1, or -1 when a condition ends the
  // sound.
  int32_t repeatCount = 0;
  uint32_t perpetual = 0;
  uint32_t queued = 0;
  void* player = nullptr;
  int32_t repeatAtStart = 0;
  uint32_t objectId = 0;
  void* asset = nullptr;
  uintptr_t explicitSource = 0;
  MemHandle explicitData = 0;
  int32_t explicitSize = 0;
  uint32_t rate = kSoundRateOne;
  // A button sound's chunk list, the explicit source while it plays: freed when the source is forgotten.
  MemHandle sourceBlock = 0;
  // Ours: the play settings of the sound being started, and when the idle update last asked.
  int16_t playMode = 0;
  uint32_t lastIdle = 0;
  bool idleAsked = false;
};

SoundState* g_sound = nullptr;

SoundMediaLinks& Links() { return SoundMedia(); }

// Converts percent to a 16.16 fixed-point rate: 100 gives 65536 and 50 gives 32768. The result
// stays between 1 and 0xFFFFFFFF, so a zero or negative percent becomes the slowest rate, not a
// stop.
uint32_t RateFromPercent(double percent) {
  const double r = percent * 655.36;
  if (!(r >= 1)) return 1;  // also not a number
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

void EraseObjects() {
  if (!g_sound || !g_sound->objectId) return;
  Links().EraseSoundObjects(g_sound->objectId);
  // Clearing the id makes a second call harmless; StopSound relies on this when it calls twice.
  g_sound->objectId = 0;
}

void RaiseSoundPlayingChanged() { RaiseEvent(kEventVariableChanged, kVarSoundPlaying); }

void SoundStarted() {
  // Cleared before the events go out, so a listener that asks IsSoundPlaying no longer sees a
  // preroll.
  g_sound->prerolling = 0;
  if (const uint32_t icon = g_sound->playingIcon) {
    SyncPointReached(1, kNodeSound, icon);
    RaiseEvent(kEventMovieShown, icon);
  }
  RaiseSoundPlayingChanged();
}

// Ends the active sound: reports its end, lets at most one icon go on, raises the events and frees
// the data. It does nothing when no sound is active, so the several paths that end a sound may
// each call it.
void SoundFinished() {
  SoundState& s = *g_sound;
  if (s.inIdlePoll) {
    s.finishPending = 1;
    return;
  }
  if (!s.active) return;
  if (s.playingIcon) SyncPointReached(2, kNodeSound, s.playingIcon);
  // Cleared before any icon is released, so code run from there finds no active sound and a nested
  // call returns at the test above.
  s.active = 0;
  if (s.mayWait) {
    // The playing icon's own wait comes first, then a queued icon, then another icon that waits
    // for this sound.
    if (s.playingIcon && s.playingIcon == s.waitingIcon) {
      ReleaseWaitingIcon(s.waitingIcon);
    } else if (s.queued && s.queuedIcon) {
      if (Kernel().stepState == kStepSoundQueued) Kernel().stepState = kStepEnter;
      const uint32_t queued = s.queuedIcon;
      // The queue is emptied before the icon runs, so an icon queued during that run is not wiped
      // afterwards.
      s.queued = 0;
      s.queuedIcon = 0;
      RunIconCalc(queued);
    } else if (s.playingIcon && s.waitingIcon) {
      ReleaseWaitingIcon(s.waitingIcon);
    }
  }
  if (const uint32_t icon = s.playingIcon) {
    RaiseEvent(kEventMovieStarted, icon);
    RaiseEvent(kEventMovieShown, icon);
  }
  s.playingIcon = 0;
  s.waitingIcon = 0;
  RaiseSoundPlayingChanged();
  // The source may be the address held in sourceBlock, so it is forgotten before that block is
  // freed.
  s.explicitSource = 0;
  if (s.sourceBlock) MemFree(s.sourceBlock);
  s.sourceBlock = 0;
  if (s.explicitData) MemFree(s.explicitData);
  s.explicitData = 0;
  s.explicitSize = 0;
}

// Reports both the start and the end of a sound that will not play, so that whatever waits on
// either sync point can go on. This works without the module state too.
void AbandonSound(uint32_t icon) {
  SyncPointReached(1, kNodeSound, icon);
  SyncPointReached(2, kNodeSound, icon);
  if (!g_sound) return;
  // With the idle marks cleared, SoundFinished acts at once instead of deferring.
  g_sound->inIdlePoll = 0;
  g_sound->finishPending = 0;
  SoundFinished();
}

void PlayerEnded() {
  SoundState& s = *g_sound;
  if (s.player) Links().Stop(s.player);
  // A perpetual sound keeps its media objects after its end; StopSound erases them later.
  if (!s.perpetual) EraseObjects();
  s.asset = nullptr;
  s.rate = kSoundRateOne;
  SoundFinished();
}

// Watches the sound until it ends. It first completes a finish put off by SoundIdleUpdate, then
// asks the player whether the sound has started and whether it still runs.
uint32_t SoundPollTask(TimedTask*) {
  if (!g_sound) return kTaskRemove;
  SoundState& s = *g_sound;
  if (s.finishPending) {
    s.finishPending = 0;
    SoundFinished();
    return kTaskContinue;
  }
  if (!s.player) {
    // Nothing can report the end of this sound: take it as played.
    if (!s.active) return kTaskContinue;
    if (s.prerolling) SoundStarted();
    s.pollTask = 0;
    PlayerEnded();
    return kTaskRemove;
  }
  if (Links().Idle(s.player)) SoundStarted();
  RaiseEvent(kEventMediaProgress, s.playingIcon);
  // A paused sound is kept whatever its status; otherwise a status other than 1 means it has
  // ended.
  if (s.paused || Links().Status(s.player) == 1) return kTaskContinue;
  // Cleared before PlayerEnded, because finishing can run a queued icon that starts another sound,
  // and that one must see no task here to add its own.
  s.pollTask = 0;
  PlayerEnded();
  return kTaskRemove;
}

void StartSoundPlayback(uint32_t icon, int32_t mayWait, uint16_t concurrency) {
  SoundState& s = *g_sound;
  s.prerolling = 0;
  s.playingIcon = icon;
  s.mayWait = mayWait ? 1 : 0;
  // Set before anything is loaded, so that AbandonSound can undo a failed start through
  // SoundFinished.
  s.active = 1;
  // Only this concurrency holds up the current icon; with others the flow goes on while the sound
  // plays.
  if (mayWait && concurrency == kConcurrencyWait) {
    Kernel().stepState = kStepWaiting;
    s.waitingIcon = Kernel().currentIcon;
  }
  Value preroll{};
  if (icon) GetIconPreroll(icon, &preroll);
  if (ValueType(&preroll) == kValueString && !ValueU16(&preroll, 8)) GetVariableValue(icon, kVarGlobalPreroll, 0, &preroll);
  // A preroll above 0 delays SoundStarted until the player reports a start. Otherwise the sound
  // counts as started here, before LoadSound has run.
  s.prerolling = ValueAsInteger(&preroll) > 0 ? 1 : 0;
  if (icon) RaiseEvent(kEventMovieStarted, icon);
  if (!s.prerolling) SoundStarted();
}

int32_t LoadSound() {
  SoundState& s = *g_sound;
  SoundLoadRequest r;
  r.icon = s.playingIcon;
  r.node = s.playingIcon ? ResolveLibraryRef(s.playingIcon) : 0;
  s.paused = 0;
  r.explicitSource = s.explicitSource;
  r.explicitData = s.explicitData;
  r.explicitSize = s.explicitSize;
  r.rate = r.node ? RateFromPercent(GetIconPropertyReal(r.node, kPropSoundRate, 100.0)) : kSoundRateOne;
  s.rate = r.rate;
  // Repeats are left to the player: a count of 5 is passed as 5, while a count of 1 keeps the
  // request's default. Play mode 2 passes 0 as long as its ending condition is not true.
  if (s.playMode == 1 && s.repeatCount > 1) r.playCount = static_cast<uint32_t>(s.repeatCount);
  else if (s.playMode == 2 && r.node && !PropertyTruthNow(r.node, kPropSoundUntil)) r.playCount = 0;
  uint32_t id = 0;
  void* asset = nullptr;
  const int32_t e = Links().LoadSound(&r, &id, &asset);
  if (e) return e;
  // Taken over on success alone; after an error the state keeps its earlier id and asset.
  s.objectId = id;
  s.asset = asset;
  return 0;
}

void ReportSoundError(uint32_t icon, int32_t error) {
  if (!g_sound || g_sound->errorsOff) return;
  char title[411] = "";
  if (icon) GetIconTitle(icon, title, sizeof title);
  const char* text = Links().ErrorText(error);
  // Answer 2 silences further sound errors until the module is closed.
  if (ShowAlert(kSoundErrorAlert, 1, 2, title, text ? text : "") == 2) g_sound->errorsOff = 1;
}

bool IconsSoundActive(uint32_t icon) { return g_sound && g_sound->active && g_sound->playingIcon == icon; }

}  // namespace

// The default links let the module run with no media player. HasViewer answers 0, so no player is
// made; LoadSound succeeds with no asset, and the poll task then takes the sound as played.
SoundMediaLinks::SoundMediaLinks() {
  HasViewer = []() -> int32_t { return 0; };
  MakePlayer = []() -> void* { return nullptr; };
  Release = [](void*) {};
  Idle = [](void*) -> int32_t { return 1; };
  Position = [](void*, int32_t*) -> int32_t { return 0; };
  Seek = [](void*, int32_t) -> int32_t { return 0; };
  Play = [](void*) -> int32_t { return 0; };
  Status = [](void*) -> int32_t { return 0; };
  Stop = [](void*) {};
  Pause = [](void*) -> int32_t { return 0; };
  LoadSound = [](const SoundLoadRequest*, uint32_t* id, void** asset) -> int32_t {
    *id = 0;
    *asset = nullptr;
    return 0;
  };
  EraseSoundObjects = [](uint32_t) {};
  SetAssetPlayRate = [](void*, uint32_t) {};
  ErrorText = [](int32_t e) -> const char* { return Shell().OsErrorToMessage(e); };
  DescribeSound = [](uint32_t, uint32_t, SoundInfo*) -> int32_t { return kNoSound; };
}

SoundMediaLinks& SoundMedia() {
  static SoundMediaLinks links;
  return links;
}

// Returns 1 when the module is ready, also on a repeated call. It gives 0 only if a viewer exists
// but no player can be made, and then leaves no state behind.
int32_t InitSoundModule() {
  if (g_sound) return 1;
  g_sound = new SoundState;
  if (Links().HasViewer()) {
    g_sound->player = Links().MakePlayer();
    if (!g_sound->player) {
      delete g_sound;
      g_sound = nullptr;
      return 0;
    }
  }
  return 1;
}

void CloseSoundModule() {
  if (!g_sound) return;
  // Cleared first, so that ending the sound here does not release a waiting icon or run a queued
  // one.
  g_sound->mayWait = 0;
  StopSoundRepeat();
  EraseObjects();
  if (g_sound->pollTask) RemoveTask(g_sound->pollTask);
  if (g_sound->player) Links().Release(g_sound->player);
  // SoundFinished zeroes the handles it frees, so these tests catch just what a sound that never
  // became active left behind.
  if (g_sound->explicitData) MemFree(g_sound->explicitData);
  if (g_sound->sourceBlock) MemFree(g_sound->sourceBlock);
  delete g_sound;
  g_sound = nullptr;
}

// With check set, the start condition decides whether to play and the sound may hold up the flow;
// with 0 it starts at once and releases no icon at its end. Settings come from the resolved node,
// but the sound is known by the icon passed in.
void PlayIconSound(uint32_t icon, int32_t check) {
  const uint32_t node = ResolveLibraryRef(icon);
  if (!node) return;
  const int32_t start = check ? GetIconPropertyValue(node, kPropSoundStartWhen, 1) : 1;
  PlaySoundInternal(icon, 0, 0, 0, check, start, static_cast<uint16_t>(NodeGetAttr(node, kAttrSoundConcurrency)),
                    static_cast<int16_t>(NodeGetAttr(node, kAttrSoundPlayMode)));
}

void PlaySoundInternal(uint32_t icon, uintptr_t source, MemHandle data, int32_t size, int32_t mayWait, int32_t start,
                       uint16_t concurrency, int16_t playMode) {
  // The old sound is ended while its fields are still intact; the assignments below would
  // otherwise lose its data and its waiting icon.
  StopSoundRepeat();
  if (!g_sound) {
    AbandonSound(icon);
    return;
  }
  SoundState& s = *g_sound;
  s.perpetual = concurrency == kConcurrencyPerpetual ? 1 : 0;
  const uint32_t node = icon ? ResolveLibraryRef(icon) : 0;
  // A false start condition ends the matter here, except for a perpetual sound, which still needs
  // its triggers set below. The data is not yet in the state, so it is freed directly.
  if ((!start && !s.perpetual) || (icon && !node)) {
    if (data) MemFree(data);
    AbandonSound(icon);
    return;
  }
  s.explicitSource = source;
  // Data can remain from a sound abandoned before it became active, as SoundFinished does not free
  // it then.
  if (s.explicitData && s.explicitData != data) MemFree(s.explicitData);
  s.explicitData = data;
  s.explicitSize = size;
  s.playMode = playMode;
  int32_t count = 1;
  switch (playMode) {
    case 1:
      // The count is cut to 16 signed bits, so 40000 turns negative and, like 0, plays nothing.
      count = static_cast<int16_t>(GetIconPropertyInt(node, kPropSoundTimes, 1));
      if (count < 1) {
        AbandonSound(icon);
        return;
      }
      StartSoundPlayback(icon, mayWait, concurrency);
      break;
    case 2:
      // The ending condition already holds, so there is nothing to play; a perpetual sound goes on
      // to set its triggers.
      if (!s.perpetual && GetIconPropertyValue(node, kPropSoundUntil, 0)) {
        AbandonSound(icon);
        return;
      }
      StartSoundPlayback(icon, mayWait, concurrency);
      count = -1;
      AddTrigger(kTriggerSound, icon, static_cast<int16_t>(kPropSoundUntil), kTrigTruthValue, 0);
      break;
    default:
      StartSoundPlayback(icon, mayWait, concurrency);
      break;
  }
  if (s.perpetual) {
    // These let SoundTriggerHandler start the sound when its condition turns true and follow
    // changes of its rate.
    AddTrigger(kTriggerSound, icon, static_cast<int16_t>(kPropSoundStartWhen), kTrigTruthValue, 0);
    AddTrigger(kTriggerSound, icon, static_cast<int16_t>(kPropSoundRate), 0, 0);
  }
  s.repeatCount = count;
  // Reached by a perpetual sound whose condition is still false: the playback marked above is
  // ended again, but its triggers stay.
  if (!start) {
    AbandonSound(icon);
    return;
  }
  if (const int32_t e = LoadSound()) {
    ReportSoundError(icon, e);
    AbandonSound(icon);
    return;
  }
  s.repeatAtStart = count;
  // StopSound does not remove the task, so one from an earlier sound may still be running and is
  // used again.
  if (!s.pollTask) {
    TimedTask task;
    s.pollTask = AddTaskWithId(0, &task, sizeof task, SoundPollTask, kSoundPollMs, kEngineTaskMask);
    // With no task nothing would notice the end of the sound, so it is stopped right away.
    if (!s.pollTask) StopSound(0);
  }
}

// Takes over the chunk list and frees it on each path where the sound does not keep it; the header
// bytes are copied, so they stay the caller's.
void PlayButtonSound(uint32_t root, MemHandle chunks, const uint8_t* header, int32_t length) {
  const MemHandle data = header && length > 0 ? MemNewCopy(header, length) : 0;
  if (!data) {
    if (chunks) MemFree(chunks);
    return;
  }
  // The sound starts unconditionally and plays once. Concurrency 1 is neither waiting nor
  // perpetual, so the current icon is not held up.
  PlaySoundInternal(root, static_cast<uintptr_t>(chunks), data, length, 1, 1, 1, 0);
  // While the sound plays its source is the list; otherwise nothing holds it any more.
  if (g_sound && g_sound->active && g_sound->explicitSource == static_cast<uintptr_t>(chunks) && chunks) {
    g_sound->sourceBlock = chunks;
  } else if (chunks) {
    MemFree(chunks);
  }
}

void StopSound(int32_t force) {
  if (!g_sound) return;
  SoundState& s = *g_sound;
  if (s.active || force) {
    if (s.player) Links().Stop(s.player);
    EraseObjects();
    s.asset = nullptr;
    s.rate = kSoundRateOne;
    SoundFinished();
  }
  // Also reached with no active sound, to erase objects that a perpetual sound kept after its end.
  EraseObjects();
}

void StopSoundRepeat() {
  if (!g_sound || !g_sound->active) return;
  g_sound->perpetual = 0;
  StopSound(0);
}

// Makes the current icon wait for the sound. SoundFinished releases it if that sound was started
// with mayWait set.
void WaitForSound() {
  Kernel().stepState = kStepWaiting;
  if (g_sound) g_sound->waitingIcon = Kernel().currentIcon;
}

// There is room for one icon, so a later call replaces the one queued before.
void QueueSoundIcon(uint32_t icon) {
  if (!g_sound) return;
  g_sound->queuedIcon = icon;
  g_sound->queued = 1;
}

void SoundIdleUpdate() {
  if (!g_sound || !g_sound->active) return;
  SoundState& s = *g_sound;
  const uint32_t now = GetMilliseconds();
  // Unsigned subtraction survives the wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms. The
  // idleAsked flag lets the first call through whatever the clock says.
  if (s.idleAsked && now - s.lastIdle < kSoundPollMs) return;
  s.idleAsked = true;
  s.lastIdle = now;
  if (!s.player) return;
  s.inIdlePoll = 1;
  const int32_t started = Links().Idle(s.player);
  s.inIdlePoll = 0;
  if (started) SoundStarted();
}

// Reacts to a changed property of a sound icon: a rate applies to the playing sound, a true start
// condition starts an inactive one, and a true ending condition stops an active one.
void SoundTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t) {
  const bool active = IconsSoundActive(icon);
  switch (property) {
    case static_cast<int16_t>(kPropSoundRate):
      if (active && value) {
        g_sound->rate = RateFromPercent(ValueAsReal(value));
        Links().SetAssetPlayRate(g_sound->asset, g_sound->rate);
        RaiseEvent(kEventMovieShown, icon);
      }
      break;
    case static_cast<int16_t>(kPropSoundStartWhen):
      if (!active && value && ValueToBoolean(value)) PlayIconSound(icon, 1);
      break;
    case static_cast<int16_t>(kPropSoundUntil):
      if (active && value && ValueToBoolean(value)) {
        // StopSound leaves the perpetual flag set, unlike StopSoundRepeat.
        StopSound(0);
        RemoveTrigger(icon, kPropSoundUntil);
      } else if (!active && !(g_sound && g_sound->perpetual && g_sound->playingIcon == icon) &&
                 static_cast<uint16_t>(NodeGetAttr(ResolveLibraryRef(icon), kAttrSoundConcurrency)) !=
                     kConcurrencyPerpetual) {
        RemoveTrigger(icon, kPropSoundUntil);
      }
      break;
    default:
      PlayIconSound(icon, 1);
      break;
  }
}

int32_t SoundStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      m->blockSize = 0;
      return 0;
    case kModuleStateSave:
    case kModuleStateEnd:
    case kModuleStateDiscard:
    case kModuleStateKernelStops:
    case kModuleStateDisplaySuspended:
      // Saving ends the current sound too, not just the messages that close something down.
      StopSoundRepeat();
      return 0;
    default:
      return 0;
  }
}

int32_t IsSoundActive() { return g_sound && g_sound->active ? 1 : 0; }
// A paused or prerolling sound is active but does not count as playing.
int32_t IsSoundPlaying() { return g_sound && g_sound->active && !g_sound->paused && !g_sound->prerolling ? 1 : 0; }
uint32_t GetPlayingSoundIcon() { return g_sound && g_sound->active ? g_sound->playingIcon : 0; }
uint32_t GetSoundRate(uint32_t icon) { return IconsSoundActive(icon) ? g_sound->rate : 0; }

int32_t GetSoundPercent(uint32_t icon, int32_t* out) {
  if (!out) return kBadArgument;
  // The product needs 64 bits. Both conversions truncate, so 33 percent is held as 21626 and reads
  // back as 32.
  if (IconsSoundActive(icon)) *out = static_cast<int32_t>(static_cast<uint64_t>(g_sound->rate) * 100 / 65536);
  return 0;
}

namespace {
// The asset is null once a sound was stopped or has played out, and the default links never give
// one; control calls then return 8006.
bool CanControl() { return g_sound && g_sound->active && g_sound->player && g_sound->asset; }
}  // namespace

int32_t PauseCurrentSound(int32_t pause) {
  if (!CanControl()) return kNoSound;
  SoundState& s = *g_sound;
  if (pause) {
    // The paused flag follows the player's answer, so a refused pause or resume leaves it as it
    // was.
    if (Links().Pause(s.player)) s.paused = 1;
  } else if (Links().Play(s.player)) {
    s.paused = 0;
  }
  RaiseSoundPlayingChanged();
  return 0;
}

int32_t SeekCurrentSound(int32_t position) {
  if (!CanControl()) return kNoSound;
  if (!Links().Seek(g_sound->player, position)) return kNoSound;
  // A paused sound is moved without being resumed.
  if (!g_sound->paused) Links().Play(g_sound->player);
  return 0;
}

int32_t GetCurrentSoundPosition(int32_t, int32_t* out) {
  if (!out) return kBadArgument;
  *out = 0;
  if (!CanControl()) return kNoSound;
  return Links().Position(g_sound->player, out) ? 0 : kNoSound;
}

int32_t SoundErrorsOff() { return g_sound && g_sound->errorsOff ? 1 : 0; }

void InstallSoundServices() {
  SetTriggerKindHandler(kTriggerSound, SoundTriggerHandler);
  SetModuleStateHandler(kSoundStateSlot, SoundStateHandler);
  EngineServices& e = Engine();
  e.InitSoundModule = InitSoundModule;
  e.CloseSoundModule = CloseSoundModule;
  e.IsSoundPlaying = IsSoundPlaying;
  e.GetPlayingSoundIcon = GetPlayingSoundIcon;
  e.GetSoundPercent = GetSoundPercent;
  e.SoundIdleUpdate = SoundIdleUpdate;
  e.PauseCurrentSound = [](int32_t pause) { PauseCurrentSound(pause); };
  e.PlayIconSound = PlayIconSound;
  e.SeekCurrentSound = SeekCurrentSound;
  e.StopSound = StopSound;
  e.GetSoundPlayPosition = [](uint32_t icon) -> int32_t {
    int32_t position = 0;
    // Zeroed again on error, because the player may have written a value before failing.
    if (icon && GetPlayingSoundIcon() == icon && GetCurrentSoundPosition(0, &position) != 0) position = 0;
    return position;
  };
  LaterLinks& l = Later();
  l.PlayIconSound = PlayIconSound;
  // Answers for any active sound, so one that is paused or prerolling still counts as held.
  l.SoundPlayerHoldsSound = IsSoundActive;
  l.WaitForSound = WaitForSound;
}
