/*
 * Gives the response code one shared table of function pointers into other modules, filled at
 * construction so that a call can be made before the owner has put its own function in. Callers
 * reach the table through ResponseLink(), so a replaced entry takes effect for them from the next
 * call on.
 */
#include "engine/resplinks.h"

#include "expr/cmi.h"

ResponseLinks::ResponseLinks() {
  RebuildHotKeySets = [](uint32_t) {};
  ClearHotKeySet = [] {};
  KeyMatchesResponse = [](uint32_t, uint32_t) -> int32_t { return 0; };
  UpdateCursorAtPointer = [] {};
  UpdateResponseCursor = [](uint32_t) {};
  SetFeedbackToErase = [](int32_t) {};
  DropComputedArea = [](uint32_t) {};
  RecomputeResponseArea = [](uint32_t) {};
  ClearLastDroppedObject = [] {};
  CreateEntryField = [](uint32_t) {};
  ActivateEntryField = [](uint32_t, int32_t, int32_t) {};
  DeactivateEntryField = [](uint32_t) {};
  SetEntryMarker = [](uint32_t, int32_t) {};
  SetEntryText = [](uint32_t, const char*) {};
  StoreEntryText = [](uint32_t) {};
  // The buffer is emptied as well, so a caller that ignores the 0 still reads a terminated text.
  GetEntryFieldText = [](uint32_t, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  };
  UpdateEntryFieldRect = [](uint32_t) {};
  SetEntryFieldActive = [](uint32_t, int32_t) {};
  KeepEntryFieldShown = [](uint32_t) {};
  SetEntryFieldSequence = [](uint32_t, int32_t) {};
  CreateResponseButton = [](uint32_t, int32_t) -> int32_t { return 0; };
  SetButtonInForce = [](uint32_t, int32_t) {};
  SetButtonEnabled = [](uint32_t, int32_t) {};
  // The two out parameters are left untouched, so the result must be tested before they are read.
  GetDefaultButton = [](uint32_t*, int32_t*) -> int32_t { return 0; };
  ButtonIsActive = [](uint32_t, int32_t) -> int32_t { return 0; };
  PressButton = [](uint32_t, int32_t) {};
  InteractionMenuExists = [](uint32_t) -> int32_t { return 0; };
  AddInteractionMenu = [](uint32_t) {};
  RefreshInteractionMenu = [](uint32_t, int32_t) {};
  SetMenuItemEnabled = [](uint32_t, int32_t) {};
  PauseCountdownClock = [](uint32_t) {};
  ResumeCountdownClock = [](uint32_t) {};
  RestartCountdownClock = [](uint32_t, int32_t) {};
  CountdownClockRunOut = [](uint32_t) -> int32_t { return 0; };
  HoldResponseClocks = [](uint32_t) {};
  ShowMatchMarks = [](uint32_t) {};
  UpdateMatchMark = [](uint32_t) {};
  AddActiveEventResponse = [](uint32_t) {};
  RemoveActiveEventResponse = [](uint32_t) {};
  MatchEventResponse = [](const Value*, uint32_t) -> int32_t { return 0; };
  EraseRecordedDisplay = [](uint32_t) {};
  // Inside the constructor the plain name means the member, so without the :: this would assign
  // the null pointer to itself.
  TrackInteraction = ::TrackInteraction;
  CmiSetTimedOut = ::CmiSetTimedOut;
}

ResponseLinks& ResponseLink() {
  static ResponseLinks links;
  return links;
}
