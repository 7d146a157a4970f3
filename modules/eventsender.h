// Event senders and Event response criteria, for authoring tools reaching the running piece through
// BackDoor 12: the catalogue of senders (Sprite icons with asset data, then the registered event-sender
// classes), each sender's events from its event table, and adding or removing criteria in an Event
// response's properties 77 and 78.
#pragma once
#include <cstdint>
#include <string>

#include "modules/kivo_abi.h"

struct Value;
struct QelDict;

// The back door's operations.
enum EventBackDoorOp : int32_t {
  kEventOpCount = 0,
  kEventOpSenderName = 1,
  kEventOpEventCount = 2,
  kEventOpEventName = 3,
  kEventOpEventDescription = 4,
  kEventOpAccepts = 5,
  kEventOpSetCriterion = 6,
  kEventOpSetActive = 7,
  kEventOpSuspendOn = 8,
  kEventOpSuspendOff = 9,
};

// The arguments after the switch number: operation, icon, sender index, event index, flag (a missing one
// reads as 0).
void KivoEventBackDoor(Value* result, int32_t argc, Value* argv);

// The catalogue.
int32_t EventSenderCount();
// A sender's object (one reference, the caller releases it) and whether it is a sprite's (its icon).
void* EventSenderObject(int32_t index, uint32_t* spriteIcon);
std::string EventSenderDisplayName(int32_t index);
int32_t EventSenderEventCount(int32_t index);
// Event j's name and description; false when there is none.
bool EventSenderEvent(int32_t index, int32_t event, std::string* name, std::string* description);
// Adds (flag not 0) or removes a criterion of the response for the sender's event (-1: the whole sender).
void SetEventCriterion(uint32_t response, int32_t sender, int32_t event, int32_t flag);

// What the catalogue asks of the library (defaults: the program's Kivo folder, the registry, the asset
// cache); tests replace them.
struct EventSenderIo {
  QelResult (*EnumRegistrations)(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*,
                                                   QelDict*, const QelGuid*, const QelGuid*, void*),
                                 void* context);
  QelResult (*ClassSender)(QelDict* registration, void** out);
  QelResult (*SpriteSender)(uint32_t icon, void** out);
};
EventSenderIo& EventSenderCalls();
void ResetEventSenderCalls();

void InstallEventSenderServices();
