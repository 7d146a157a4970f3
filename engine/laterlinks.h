// Calls the moves and the executors make into parts that are not built yet: the display's erase sets and
// sequence ranges, the pending transition kept for a page, the responses, judging and interaction
// feedback, the page history, the media sync levels, movies, sounds, DVD playback and Kivo events.
//
// Every entry has a default that answers "nothing there" (no display on screen, no feedback, no movie,
// no sync child, DVD absent); the owning module puts its own in when it lands, and tests put fakes in
// through ScopedServices<LaterLinks>.
#pragma once
#include <cstdint>

struct Value;

struct LaterLinks {
  LaterLinks();  // the defaults

  // Erasing by sequence numbers (display). The defaults keep nothing: no number is ever erased.
  int32_t (*IconHasLiveDisplay)(uint32_t icon) = nullptr;  // default: a number below the counter
  int32_t (*GetEraseLevel)(uint32_t icon) = nullptr;       // default: 1 page, 2 pane, else attribute 7
  void (*AddToEraseSet)(uint32_t owner, uint16_t sequence, int16_t level) = nullptr;
  void (*NoteEraseOnExit)(uint32_t owner, uint32_t icon) = nullptr;
  void (*EraseSequenceRange)(int16_t low, int16_t high) = nullptr;  // high 0: up to the counter
  void (*AddErasedSequenceRange)(int16_t low, uint16_t high) = nullptr;
  void (*EraseMatchMark)(uint32_t interaction) = nullptr;
  void (*KeepPendingTransition)(int32_t keep) = nullptr;

  // Responses, judging and interaction feedback.
  void (*DeactivatePerpetualsWithin)(uint32_t icon) = nullptr;
  void (*ClearInteractionAction)(uint32_t interaction) = nullptr;
  void (*ErasePendingFeedback)() = nullptr;
  // 1 when the feedback module held pending feedback for the icon and finished it.
  int32_t (*FinishPendingFeedback)(uint32_t icon) = nullptr;

  // Page history (default: engine/navigate's PageEntered).
  void (*PageEntered)(uint32_t page, uint16_t flags) = nullptr;

  // Media sync levels of Movie and Sound icons with attached children.
  void (*PushSyncLevel)(uint32_t icon) = nullptr;
  void (*PopSyncLevel)(uint32_t icon) = nullptr;
  void (*NotifySyncChildren)(uint32_t icon, int32_t code) = nullptr;
  // The current level's count of children taken: set to 0, and increased to take the child of the new
  // number (1 and up) that the sync points enter next; 0 none.
  void (*ResetSyncCount)() = nullptr;
  uint32_t (*NextSyncChild)(uint32_t icon) = nullptr;

  // Movies and sounds.
  int32_t (*ShowIconMovie)(uint32_t icon) = nullptr;  // 0, or the error (5: cannot be shown)
  int32_t (*IsIconMoviePlaying)(uint32_t icon) = nullptr;
  void (*PlayIconSound)(uint32_t icon, int32_t byFunction) = nullptr;
  int32_t (*SoundPlayerHoldsSound)() = nullptr;
  // Makes the kernel wait (state 2) until the playing sound ends and releases the context icon.
  void (*WaitForSound)() = nullptr;

  // DVD playback and Kivo events.
  int32_t (*DvdIsLoaded)() = nullptr;
  void (*StartDvdForIcon)(uint32_t icon) = nullptr;
  void (*DvdStop)() = nullptr;
  void (*DvdEnd)(uint32_t icon) = nullptr;
  void (*DvdIconPropertyChanged)(uint32_t icon, uint16_t property, const Value* value, int32_t flag) = nullptr;
  void (*SuspendKivoEvents)(uint32_t response) = nullptr;
  void (*ResumeKivoEvents)(uint32_t response, int32_t flag) = nullptr;

  // What the presentation window's state and procedure call in later parts.
  // The click tracking of the presentation window's mouse messages (client coordinates).
  void (*OnMouseMove)(int32_t x, int32_t y) = nullptr;
  void (*OnMouseDown)(int32_t x, int32_t y, int32_t doubleClick) = nullptr;
  void (*OnMouseUp)(int32_t x, int32_t y) = nullptr;
  void (*HandleOtherMouseButtons)(uint32_t message, int32_t x, int32_t y) = nullptr;
  void (*SetResponseMarking)(int32_t mode) = nullptr;  // 0 switches the marking of responses off
  void (*ClearDefaultButton)() = nullptr;              // forgets the Return key's default button
  void (*StartMotionTask)() = nullptr;                 // the idle task that moves objects
  void (*StopMotionTask)() = nullptr;
  void (*ReleaseAssetCache)() = nullptr;               // the module assets kept for sprites
  void (*SaveResumeFile)() = nullptr;                  // the jump stack, written at quit
  // An icon's picture prepared for drawing at any size (the zoom's image, 56 bytes): 0 when prepared.
  int32_t (*OpenPictureImage)(uint32_t icon, uint8_t* image, int32_t flags) = nullptr;
  void (*DrawPictureImage)(uint32_t dc, const uint8_t* image, const int32_t* rect /* l, t, r, b */) = nullptr;
  void (*ClosePictureImage)(uint8_t* image) = nullptr;
  // A transition's smoothness and duration (ms) for an icon's transition attribute; 0 when it has none.
  int32_t (*GetIconTransitionParams)(uint32_t icon, uint16_t attribute, int32_t* smoothness, int32_t* duration) = nullptr;
  // Whether frame k of n goes on (1) or the effect jumps to its end (0): the default ends it at once.
  int32_t (*PaceTransitionStep)(uint32_t start, int32_t duration, int32_t frames, int32_t frame) = nullptr;
};

LaterLinks& Later();
