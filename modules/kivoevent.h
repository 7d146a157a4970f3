// Kivo events: a module posts a named event with arguments; it waits in the run's queue (at most 100) until
// an engine step offers it to the active Event responses, whose criteria (icon properties 77 by sender
// name, 78 by sender icon) say which senders and events they accept. Argument names come from the
// sender's event table and criteria results are cached for the run. Replies go back to the sender
// through the run's sender table: an event names its sender by an entry id, never by an address.
#pragma once
#include <cstdint>
#include <vector>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"

struct Value;
struct QelDict;

constexpr int32_t kKivoEventQueueMax = 100;
constexpr int32_t kEventTableSize = 64000;
constexpr int32_t kSenderNameSize = 256;
constexpr uint16_t kPropEventSendersByName = 77;
constexpr uint16_t kPropEventSendersByIcon = 78;
constexpr uint32_t kAttrSuspendEvents = 0x1010780;
constexpr uint16_t kSysVarEventQueue = 8396;
constexpr uint16_t kSysVarEventLastMatched = 8397;
constexpr uint16_t kSysVarEventsSuspended = 8398;

// Slots of a KivoEventSender.
enum KivoEventSenderSlot {
  kSenderGetKivoEventTable = 3,  // (text buffer, size)
  kSenderGetSpriteEventTable,    // (text buffer, size)
  kSenderGetName,                // (text buffer, size)
  kSenderReplyToEvent,           // (event symbol, const QelValue*, u32 reference)
};

QelResult PostKivoEvent(uint32_t event, void* sender, const QelValue* arguments, int32_t count, uint32_t reference,
                        int32_t replyWanted, uint32_t senderIcon);
int32_t KivoEventPending();
uint32_t ProcessKivoEventQueue();
uint32_t MatchEventResponse(const Value* event, uint32_t response);
// The first active response whose criteria accept the event (through the run's match cache), or 0.
uint32_t FirstAcceptingResponse(const Value* event);
void AddActiveEventResponse(uint32_t response);
void RemoveActiveEventResponse(uint32_t response);
void SuspendKivoEvents(uint32_t icon);
void ResumeKivoEvents(uint32_t icon, int32_t force);
void InvalidateEventsSuspended();
int32_t EventsAreSuspended();

// The system functions.
int32_t SendEventReply(int32_t argc, Value* argv);
int32_t FlushEventQueue(int32_t argc, Value* argv);
// The readers of EventQueue and EventLastMatched (own copies).
void GetEventQueueValue(Value* out);
void GetEventLastMatched(uint32_t icon, Value* out);
void ClearEventSender(Value* event);

int32_t ResetKivoEvents();
int32_t FreeKivoEvents();
int32_t SaveActiveEventResponses(MemHandle* block, int32_t* size);
int32_t RestoreActiveEventResponses(const void* block, int32_t size);
// The active responses in set order (tests, the back door).
MemHandle ActiveEventResponses();

// The criteria test of one response without the cache: a sender named by its "Kivo " text or by its
// icon, and an event name without its "#".
int32_t EventCriteriaAccept(uint32_t response, const char* senderName, uint32_t senderIcon, const char* eventName);
// The same over a property's bytes (bounded by length); world is the current piece's.
int32_t EventCriteriaAcceptBytes(const uint8_t* data, uint32_t length, bool byIcon, uint16_t world,
                                 const char* senderName, uint32_t senderIcon, const char* eventName);
// Converts property 77 or 78 of a piece of the other byte order in place; stops at a bad item.
void SwapEventResponseData(uint16_t tag, uint8_t* data, int32_t length, int32_t direction, uint16_t propertyTag);

// The sender table: the id that names a sender in events (one reference held until the events are
// freed), and the live sender of an id (null for 0, a stale or a forged id).
uint32_t EventSenderId(void* sender);
void* EventSenderOf(uint32_t id);
// The "Kivo <name>" text of a sender (empty without one or when it cannot say).
void EventSenderKivoName(void* sender, char* buffer /* kSenderNameSize */);

// The class senders counted once per reset (the back door's catalogue): their registrations, and their
// shared objects obtained on first use (one reference held each, released with the cache).
struct EventSenderCache {
  int32_t count = -1;
  std::vector<QelDict*> registrations;
  std::vector<void*> objects;
};
EventSenderCache& EventSenders();

// What the event queue asks of the engine (defaults: the kernel, judging, the idle loop); tests replace
// them.
struct KivoEventIo {
  uint32_t (*KernelIdle)();
  uint32_t (*Judge)(const Value* event);  // the response judging takes for a kind-12 action, or 0
  void (*Take)(uint32_t response);
  void (*Wake)();
};
KivoEventIo& KivoEventCalls();
void ResetKivoEventCalls();

// Puts the events' entries into Modules() and the engine's response links.
void InstallKivoEventServices();
