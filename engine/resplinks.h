// What the Interaction executor and the response handlers call in modules that are built after them:
// hot keys, cursor zones and rollover, computed areas, the text-entry field, response buttons, menu
// responses, countdown clocks, match marks, Kivo event responses and CMI tracking.
//
// Every entry has a default that answers "nothing there" (no hot key, no field, no button, no menu, no
// clock, no event response); the owning module puts its own in when it installs, and tests put fakes in
// through ScopedServices<ResponseLinks>.
#pragma once
#include <cstdint>

struct Value;

struct ResponseLinks {
  ResponseLinks();  // the defaults

  // Hot keys: the sets rebuilt from an interaction's responses, the non-perpetual set cleared, and
  // whether a key code is one of a response's keys (its property 10).
  void (*RebuildHotKeySets)(uint32_t interaction) = nullptr;
  void (*ClearHotKeySet)() = nullptr;
  int32_t (*KeyMatchesResponse)(uint32_t response, uint32_t keyCode) = nullptr;  // default 0

  // Cursors and rollover: the cursor and rollover at the pointer, a response's own cursor, the rollover
  // feedback-to-erase flag.
  void (*UpdateCursorAtPointer)() = nullptr;
  void (*UpdateResponseCursor)(uint32_t response) = nullptr;
  void (*SetFeedbackToErase)(int32_t flag) = nullptr;

  // Computed areas of area, target-area and button responses; the last dropped object.
  void (*DropComputedArea)(uint32_t response) = nullptr;
  void (*RecomputeResponseArea)(uint32_t response) = nullptr;
  void (*ClearLastDroppedObject)() = nullptr;

  // The interaction's text-entry field (sub id 2).
  void (*CreateEntryField)(uint32_t interaction) = nullptr;
  void (*ActivateEntryField)(uint32_t interaction, int32_t a, int32_t b) = nullptr;
  void (*DeactivateEntryField)(uint32_t interaction) = nullptr;
  void (*SetEntryMarker)(uint32_t interaction, int32_t shown) = nullptr;
  void (*SetEntryText)(uint32_t interaction, const char* text) = nullptr;
  // The field's text kept as the interaction's entry text (expr/var's SetIconEntryText).
  void (*StoreEntryText)(uint32_t interaction) = nullptr;
  // The field's text as it stands; 0 without a field (the text then empty).
  int32_t (*GetEntryFieldText)(uint32_t interaction, char* buffer, int32_t size) = nullptr;
  void (*UpdateEntryFieldRect)(uint32_t interaction) = nullptr;
  void (*SetEntryFieldActive)(uint32_t interaction, int32_t active) = nullptr;
  // A field left on screen: a new sequence number, its auto-erase word and a redraw.
  void (*KeepEntryFieldShown)(uint32_t interaction) = nullptr;
  void (*SetEntryFieldSequence)(uint32_t interaction, int32_t sequence) = nullptr;

  // Response buttons (sub id 1) and the Return key's default button.
  int32_t (*CreateResponseButton)(uint32_t response, int32_t enabled) = nullptr;  // 1 when made
  void (*SetButtonInForce)(uint32_t response, int32_t inForce) = nullptr;
  void (*SetButtonEnabled)(uint32_t response, int32_t enabled) = nullptr;
  // The default button (icon, sub id): 0 when there is none.
  int32_t (*GetDefaultButton)(uint32_t* icon, int32_t* subId) = nullptr;
  int32_t (*ButtonIsActive)(uint32_t icon, int32_t subId) = nullptr;
  void (*PressButton)(uint32_t icon, int32_t subId) = nullptr;

  // Menu responses: the interaction's menu (present, added, refreshed with or without its
  // non-perpetual entries) and a response's item.
  int32_t (*InteractionMenuExists)(uint32_t interaction) = nullptr;
  void (*AddInteractionMenu)(uint32_t interaction) = nullptr;
  void (*RefreshInteractionMenu)(uint32_t interaction, int32_t withNonPerpetual) = nullptr;
  void (*SetMenuItemEnabled)(uint32_t response, int32_t enabled) = nullptr;

  // Countdown clocks of time-limit responses (sub id 5); ShowCountdownClock is Engine()'s.
  void (*PauseCountdownClock)(uint32_t response) = nullptr;
  void (*ResumeCountdownClock)(uint32_t response) = nullptr;
  void (*RestartCountdownClock)(uint32_t response, int32_t milliseconds) = nullptr;
  int32_t (*CountdownClockRunOut)(uint32_t response) = nullptr;
  // Holds the clocks of every response of the interaction (an exit-interaction response was entered).
  void (*HoldResponseClocks)(uint32_t interaction) = nullptr;

  // Match marks of the interaction's responses.
  void (*ShowMatchMarks)(uint32_t interaction) = nullptr;
  void (*UpdateMatchMark)(uint32_t response) = nullptr;

  // Event responses: the set of active ones and whether an event matches one.
  void (*AddActiveEventResponse)(uint32_t response) = nullptr;
  void (*RemoveActiveEventResponse)(uint32_t response) = nullptr;
  int32_t (*MatchEventResponse)(const Value* event, uint32_t response) = nullptr;  // default 0

  // The display recorded for the icon erased at once (the display's EraseRecordedDisplay).
  void (*EraseRecordedDisplay)(uint32_t icon) = nullptr;

  // CMI tracking of interactions.
  void (*TrackInteraction)(uint32_t interaction) = nullptr;
  // The learner-tracking back end is told that the piece-wide time-out fired.
  void (*CmiSetTimedOut)() = nullptr;
};

ResponseLinks& ResponseLink();
