// The response protocol: every child of an Interaction is a response of one response type (its node
// subtype), and all a response does while its interaction is active goes through the handler of its
// type, reached with one message record. The module also keeps the set of active perpetual responses
// (module state slot 5), broadcasts a message to an interaction's responses, feeds the responses'
// property triggers (trigger kind 2) and holds the handlers of the text-entry, menu, keypress, button
// and event types.
//
// Stored: slot 5's block is 6 bytes {u32 0 (the set lives in memory), u16 user-record id}; the user
// record holds the set as u16 icon indexes of the running piece, front first.
#pragma once
#include <cstdint>

#include "engine/exjudge.h"
#include "engine/services.h"
#include "engine/typedmatch.h"

struct Value;

constexpr uint32_t kResponseTypeSlots = 13;  // handler slots 0..12; 0 and 1 stay empty

// Message numbers.
constexpr uint32_t kRespActivate = 0;
constexpr uint32_t kRespDeactivate = 1;
constexpr uint32_t kRespPause = 2;
constexpr uint32_t kRespResume = 3;
constexpr uint32_t kRespEnable = 4;
constexpr uint32_t kRespDisable = 5;
constexpr uint32_t kRespJudge = 6;
constexpr uint32_t kRespTaken = 9;
constexpr uint32_t kRespDisplayErased = 10;
constexpr uint32_t kRespSuspend = 11;
constexpr uint32_t kRespResumeCall = 12;
constexpr uint32_t kRespCallReturned = 14;
constexpr uint32_t kRespAreaChanged = 15;
constexpr uint32_t kRespConditionChanged = 16;
constexpr uint32_t kRespShowDisplay = 17;
constexpr uint32_t kRespEraseDisplay = 18;

// What a broadcast noted about the interaction's responses (word 16 of a broadcast message).
struct BroadcastContext {
  uint32_t interaction = 0;
  uint32_t textEntry = 0;        // a text-entry response (the last one met), 0 none
  int32_t menus = 0;             // menu responses
  int32_t perpetualMenus = 0;    // of which perpetual
  int32_t cursorZones = 0;       // cursor zones the area handlers registered
};

// The message record. In memory only, so words 2 to 14 of message 6 are the judging type and a pointer
// to the action being judged (whose own type word may differ), and word 16 is a pointer.
struct ResponseMessage {
  uint32_t message = 0;                    // word 0
  uint32_t interaction = 0;                // word 1: the response's parent
  uint32_t type = 0;                       // word 2 of message 6: the response type that judges the action
  const ActionRecord* action = nullptr;    // words 2-14 of message 6 (its type word is not read)
  uint32_t result = 0;                     // word 15: message 6 (match) and 9 (may fire)
  void* context = nullptr;                 // word 16: BroadcastContext*, or int32_t* truth for message 16
};

// A handler: (response icon, message), gives 1.
using ResponseHandler = int32_t (*)(uint32_t response, ResponseMessage* message);
// Puts a handler into a type's slot (null empties it); the modules of the types built elsewhere and
// tests put theirs in. ResetResponseHandlers puts back the table the engine starts with.
void SetResponseHandler(uint32_t type, ResponseHandler handler);
ResponseHandler GetResponseHandler(uint32_t type);
void ResetResponseHandlers();

// The response type of a response icon (its subtype), 0 when the icon is not an Interaction's child.
uint32_t ResponseTypeOf(uint32_t response);

// The handler's result: chosen by message->type for message 6, else by the response's own type; an empty
// slot gives 1 and leaves the message as it was. Fills word 1 when it is 0.
int32_t SendResponseMessage(uint32_t response, ResponseMessage* message);
// One message to the interaction's responses (perpetual ones get only message 0), then the
// interaction-wide follow-up of that message (entry field, hot keys, menus, cursor).
void BroadcastResponseMessage(uint32_t interaction, uint32_t message);

// Active perpetual responses, most recently activated interaction first.
using PerpetualCallback = int32_t (*)(uint32_t response, void* context);  // 0 stops the walk
void ActivePerpetualForEach(PerpetualCallback callback, void* context);
int32_t IsActivePerpetual(uint32_t response);
int32_t ActivePerpetualCount();
// Each active perpetual response inside the icon's subtree gets message 1 and leaves the set.
void DeactivatePerpetualsWithin(uint32_t icon);

// Trigger kind 2: a response's property expression changed (1008 active-if, 1011 condition or label,
// 1040-1043 area).
void ResponseTriggerHandler(uint32_t response, int16_t property, const Value* value);

// Module state slot 5.
int32_t ResponsesStateHandler(ModuleStateMessage* message);

// The handlers of this module's types.
int32_t TextEntryResponseHandler(uint32_t response, ResponseMessage* message);
int32_t MenuResponseHandler(uint32_t response, ResponseMessage* message);
int32_t KeypressResponseHandler(uint32_t response, ResponseMessage* message);
int32_t ButtonResponseHandler(uint32_t response, ResponseMessage* message);
int32_t EventResponseHandler(uint32_t response, ResponseMessage* message);

// Response properties (icon property expressions).
constexpr uint16_t kPropTimeLimit = 1009;
constexpr uint16_t kPropTriesLimit = 1010;
constexpr uint16_t kPropCondition = 1011;  // also the label of menu and button responses
constexpr uint16_t kPropAreaLeft = 1040;
constexpr uint16_t kPropAreaTop = 1041;
constexpr uint16_t kPropAreaWidth = 1042;
constexpr uint16_t kPropAreaHeight = 1043;
constexpr uint16_t kPropKeyNames = 10;
constexpr uint16_t kPropObjectList = 30;

// Response options (node attribute codes).
constexpr uint32_t kAttrAnyEntry = 0x1010102;         // text entry: matches any entry
constexpr uint32_t kAttrResponseCursor = 0x3090002;   // raw u16: the response's cursor, 0 none
constexpr uint32_t kAttrIgnoreEmptyEntry = 0x2070102;  // Interaction
constexpr uint32_t kAttrEraseEntryField = 0x2070204;   // Interaction: erase the field on leaving
constexpr uint32_t kAttrMarkAfterMatch = 0x10b0308;    // area: mark after match

// Word B of a response's exec flags.
constexpr uint16_t kExecBPausedByMatch = 1u << 12;
constexpr uint16_t kExecBSuspendedByCall = 1u << 13;

// Object sub ids of an interaction and its responses.
constexpr int32_t kSubIdMain = 0;
constexpr int32_t kSubIdButton = 1;
constexpr int32_t kSubIdEntryField = 2;
constexpr int32_t kSubIdClock = 5;
constexpr int32_t kSubIdOther = 10;

// Fills Engine().SendResponseMessage.
void InstallResponseServices();
