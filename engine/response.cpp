/*
 * Routes messages to responses through a table of handlers indexed by response type, and keeps the
 * ordered set of active perpetual responses. A broadcast walks an interaction's children, noting
 * which kinds it has, and then does the work that belongs to the interaction as a whole: hot keys,
 * entry field, menu and cursor. Activation puts perpetual responses into the set, which outlasts
 * the interaction and is saved with the run state in a user record. A trigger that fires on a
 * response's property comes back as a message through the same table.
 */
#include "engine/response.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/ndworld.h"
#include "base/node.h"
#include "base/set.h"
#include "display/services.h"
#include "engine/exdata.h"
#include "engine/exmisc.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/menus.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/resplinks.h"
#include "engine/triggers.h"
#include "engine/typedmatch.h"
#include "engine/respcond.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace {

// The saved block is four zero bytes followed by the u16 number of the user record that holds the
// perpetual set.
constexpr uint16_t kBlockSize = 6;
constexpr int32_t kNoMemory = 8;
constexpr int32_t kMismatch = 5001;

// An empty entry is allowed: SendResponseMessage then answers 1 without doing anything.
ResponseHandler g_handlers[kResponseTypeSlots] = {};

// ActivePerpetualSet: icon indexes of the running piece, front first.
std::vector<uint16_t> g_perpetual;
// The user record that holds the set; 0 outside a run. Start and restore set it, end and discard
// clear it.
uint16_t g_record = 0;

uint16_t* Flags(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }

// An icon without flag words is passed over. The cast is there because the bit operations are done
// in int.
void SetActiveBit(uint32_t response, bool on) {
  if (uint16_t* f = Flags(response)) f[1] = static_cast<uint16_t>(on ? f[1] | kExecBResponseActive : f[1] & ~kExecBResponseActive);
}

// The set keeps bare node indexes, so they name the right icons only while the piece they came
// from is the current one.
uint32_t PieceIcon(uint16_t index) { return MakeNodeId(Engine().CurrentPieceFile, index); }

// The whole table is emptied first, so handlers registered for other types are dropped too and
// must be set again.
void DefaultHandlers() {
  for (ResponseHandler& h : g_handlers) h = nullptr;
  g_handlers[kResponseText] = TextEntryResponseHandler;
  g_handlers[kResponseMenu] = MenuResponseHandler;
  g_handlers[kResponseKey] = KeypressResponseHandler;
  g_handlers[kResponseButton] = ButtonResponseHandler;
  g_handlers[kResponseConditional] = ConditionalResponseHandler;
  g_handlers[kResponseTimeLimit] = TimeLimitResponseHandler;
  g_handlers[kResponseTries] = TriesLimitResponseHandler;
  g_handlers[kResponseEvent] = EventResponseHandler;
}

// Fills the table during static initialization. The order between source files is not fixed, so a
// handler registered from another file's static initializer could be wiped here.
struct TableInit {
  TableInit() { DefaultHandlers(); }
} g_table_init;

// An index already in the set is moved, not repeated: 12 put at position 0 of {7, 9, 12} gives
// {12, 7, 9}. The position is limited after the removal, because that may have shortened the set:
// 5 put at position 1 of {5} goes to position 0.
void InsertPerpetual(size_t position, uint16_t index) {
  g_perpetual.erase(std::remove(g_perpetual.begin(), g_perpetual.end(), index), g_perpetual.end());
  position = std::min(position, g_perpetual.size());
  g_perpetual.insert(g_perpetual.begin() + static_cast<std::ptrdiff_t>(position), index);
}

void Send(uint32_t response, uint32_t message, uint32_t interaction, BroadcastContext* context) {
  ResponseMessage m;
  m.message = message;
  m.interaction = interaction;
  m.context = context;
  SendResponseMessage(response, &m);
}

// PresetEntry: the value kept for the interaction, or an empty text when forced, goes into the field.
void ApplyPresetEntry(uint32_t interaction, bool force) {
  std::string text;
  const bool has = SysVarText(interaction, kSysVarPresetEntry, &text);
  if (!has && !force) return;
  // The text must be in the field before StoreEntryText, which keeps what the field holds at that
  // moment.
  ResponseLink().SetEntryText(interaction, text.c_str());
  ResponseLink().StoreEntryText(interaction);
  ResponseLink().ActivateEntryField(interaction, 0, 0);
}

bool EntryTextEmpty(uint32_t interaction) {
  const char* t = GetIconEntryText(interaction);
  // Emptiness is worked out before the release, since the text must not be read after it.
  const bool empty = !t || !*t;
  if (t) ReleaseIconEntryText(interaction, t);
  return empty;
}

void AfterActivate(uint32_t interaction, const BroadcastContext& c) {
  ResponseLinks& l = ResponseLink();
  l.RebuildHotKeySets(interaction);
  if (c.textEntry) {
    l.SetEntryFieldSequence(interaction, 0);
    // The field has to exist before the preset goes in. The preset is forced, so without a kept
    // value the field starts empty.
    l.CreateEntryField(interaction);
    ApplyPresetEntry(interaction, true);
  }
  if (c.menus) {
    // More menu responses than perpetual ones means that some belong to this visit only. If a menu
    // is already there, it is refreshed to take those in.
    if (c.menus > c.perpetualMenus && l.InteractionMenuExists(interaction))
      l.RefreshInteractionMenu(interaction, 1);
    else
      l.AddInteractionMenu(interaction);
  }
  if (c.cursorZones) l.UpdateCursorAtPointer();
}

void AfterDeactivate(uint32_t interaction, const BroadcastContext& c) {
  ResponseLinks& l = ResponseLink();
  l.ClearHotKeySet();
  SaveInteractionAction(interaction, nullptr);
  DropKeptWordSets(interaction);
  if (c.textEntry) {
    // Stored first, because EntryTextEmpty reads the stored text and not the field.
    l.StoreEntryText(interaction);
    if (EntryTextEmpty(interaction) || NodeGetAttr(interaction, kAttrEraseEntryField)) {
      Display().EraseIconObject(interaction, kSubIdEntryField);
    } else {
      // A field with text and no erase option stays on screen, but inactive and without its
      // marker.
      l.DeactivateEntryField(interaction);
      l.SetEntryMarker(interaction, 0);
      l.KeepEntryFieldShown(interaction);
    }
  }
  // With 3 menu responses, 1 of them perpetual, the menu is refreshed without the other two; with
  // none perpetual it is erased. When all are perpetual it is left as it is.
  if (c.menus > c.perpetualMenus) {
    if (!c.perpetualMenus)
      EraseMenuOfIcon(interaction);
    else
      l.RefreshInteractionMenu(interaction, 0);
  }
}

void AfterResume(uint32_t interaction, uint32_t message, const BroadcastContext& c) {
  ResponseLinks& l = ResponseLink();
  if (message == kRespResume) l.SetFeedbackToErase(1);
  l.RebuildHotKeySets(interaction);
  if (c.textEntry) {
    l.UpdateEntryFieldRect(interaction);
    // The field may have been erased since the interaction was last active, and is then made
    // again.
    if (Display().IconObjectExists(interaction, kSubIdEntryField))
      l.ActivateEntryField(interaction, 0, 0);
    else
      l.CreateEntryField(interaction);
    // After a try the field is emptied when there is no preset and the preset flag is off. After a
    // call the typed text stays, unless a preset value replaces it.
    ApplyPresetEntry(interaction, message == kRespResume && !GetEntryPresetFlag());
  }
  if (c.menus && !l.InteractionMenuExists(interaction)) l.AddInteractionMenu(interaction);
  l.UpdateCursorAtPointer();
}

// ---- slot 5

int32_t StoreSet() {
  // Each index takes two bytes, low byte first, in set order: {5, 9} becomes 05 00 09 00. An empty
  // set gives a record of size 0, which LoadSet accepts.
  std::vector<uint8_t> bytes(g_perpetual.size() * 2);
  for (size_t i = 0; i < g_perpetual.size(); ++i) StoreU16LE(bytes.data() + 2 * i, g_perpetual[i]);
  return StoreUserRecordBytes(g_record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The saved set must name responses of the running piece, each once; anything else is a damaged file.
bool LoadSet(const uint8_t* bytes, int32_t size, std::vector<uint16_t>* out) {
  if (size < 0 || size % 2) return false;
  const uint32_t nodes = WorldNodeCount(Engine().CurrentPieceFile);
  for (int32_t i = 0; i + 1 < size; i += 2) {
    const uint16_t index = LoadU16LE(bytes + i);
    // The range is tested before the parent is looked up, so the node question is put only for an
    // index that the piece has.
    if (index < 2 || index >= nodes || !NodeParentIsInteraction(PieceIcon(index))) return false;
    if (std::find(out->begin(), out->end(), index) != out->end()) return false;
    out->push_back(index);
  }
  return true;
}

int32_t Restore(ModuleStateMessage* m) {
  // The size must match exactly here, while saving accepts a larger buffer.
  if (m->blockSize != kBlockSize || !m->block) return kMismatch;
  const uint16_t record = LoadU16LE(m->block + 4);
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  std::vector<uint16_t> set;
  const bool ok = LoadSet(static_cast<const uint8_t*>(MemLock(copy)), size, &set);
  // The copy belongs to this function, so it is unlocked and freed before the result is tested, on
  // success and failure alike.
  MemUnlock(copy);
  MemFree(copy);
  if (!ok) return kMismatch;
  // The set and its record number change only after the whole record has passed, so a failed
  // restore leaves both as they were.
  g_perpetual = std::move(set);
  g_record = record;
  return 0;
}

void SetFieldActive(int32_t active) {
  const uint32_t icon = Kernel().currentIcon;
  if (icon && NodeGetType(icon) == kNodeInteraction) ResponseLink().SetEntryFieldActive(icon, active);
}

}  // namespace

void SetResponseHandler(uint32_t type, ResponseHandler handler) {
  // Types 0 and 1 are refused. ResponseTypeOf gives 0 for an icon that is no response, so no
  // handler can be registered for that case.
  if (type >= 2 && type < kResponseTypeSlots) g_handlers[type] = handler;
}

ResponseHandler GetResponseHandler(uint32_t type) { return type < kResponseTypeSlots ? g_handlers[type] : nullptr; }

void ResetResponseHandlers() { DefaultHandlers(); }

uint32_t ResponseTypeOf(uint32_t response) {
  if (!response || !NodeParentIsInteraction(response)) return 0;
  return NodeGetSubtype(response);
}

int32_t SendResponseMessage(uint32_t response, ResponseMessage* message) {
  if (!message) return 1;
  // For judging, the type is taken from the message, so the sender must fill it in; for other
  // messages it is looked up from the node.
  const uint32_t type = message->message == kRespJudge ? message->type : ResponseTypeOf(response);
  const ResponseHandler h = GetResponseHandler(type);
  if (!h) return 1;
  // This writes into the caller's message, so a message reused for a response of another
  // interaction keeps the first one's id.
  if (!message->interaction) message->interaction = NodeParent(response);
  return h(response, message);
}

void BroadcastResponseMessage(uint32_t interaction, uint32_t message) {
  // The counts grow during the walk, so a handler that reads the context sees the responses up to
  // its own, not the totals. The totals are complete for the steps after the loop.
  BroadcastContext context;
  context.interaction = interaction;
  size_t position = 0;
  for (NodeId r = NodeFirstChild(interaction); r; r = NodeNextSibling(r)) {
    const uint32_t type = NodeGetSubtype(r);
    const bool perpetual = IsPerpetualResponse(r) != 0;
    if (type == kResponseText) context.textEntry = r;
    if (type == kResponseMenu) {
      ++context.menus;
      if (perpetual) ++context.perpetualMenus;
    }
    if (perpetual) {
      // A broadcast reaches perpetual responses with activation only. Leaving or pausing the
      // interaction thus does not touch them; DeactivatePerpetualsWithin ends them. They are
      // counted above all the same, for the menu decisions.
      if (message != kRespActivate) continue;
      // New perpetual responses go to the front in child order: with {20} in the set, children 5
      // and 8 give {5, 8, 20}. The insertion comes before the message, so the handler already
      // finds its response in the set.
      InsertPerpetual(position++, NodeIndex(r));
    }
    Send(r, message, interaction, &context);
  }
  switch (message) {
    case kRespActivate: AfterActivate(interaction, context); break;
    case kRespDeactivate: AfterDeactivate(interaction, context); break;
    case kRespPause:
      ResponseLink().ClearHotKeySet();
      if (context.textEntry) {
        ResponseLink().DeactivateEntryField(interaction);
        ResponseLink().SetEntryMarker(interaction, 0);
      }
      break;
    case kRespResume:
    case kRespCallReturned: AfterResume(interaction, message, context); break;
    default: break;
  }
}

void ActivePerpetualForEach(PerpetualCallback callback, void* context) {
  // A copy, so that a callback that takes a response (and so changes the set) cannot upset the walk.
  const std::vector<uint16_t> set = g_perpetual;
  // A callback that gives 0 ends the walk. Because the walk uses a copy, a response removed by an
  // earlier callback is still visited.
  for (uint16_t index : set)
    if (!callback(PieceIcon(index), context)) return;
}

int32_t IsActivePerpetual(uint32_t response) {
  return std::find(g_perpetual.begin(), g_perpetual.end(), NodeIndex(response)) != g_perpetual.end() ? 1 : 0;
}

int32_t ActivePerpetualCount() { return static_cast<int32_t>(g_perpetual.size()); }

void DeactivatePerpetualsWithin(uint32_t icon) {
  // The indexes are collected first, since the loop below removes entries from the set.
  std::vector<uint16_t> within;
  for (uint16_t index : g_perpetual)
    if (NodeIsWithin(PieceIcon(index), icon)) within.push_back(index);
  for (uint16_t index : within) {
    const uint32_t r = PieceIcon(index);
    // The message goes out while the response is still in the set, so IsActivePerpetual gives 1 in
    // its handler. The entry is then removed by value, which holds even if the handler has shifted
    // positions.
    Send(r, kRespDeactivate, NodeParent(r), nullptr);
    g_perpetual.erase(std::remove(g_perpetual.begin(), g_perpetual.end(), index), g_perpetual.end());
    const uint32_t type = NodeGetSubtype(r);
    if (type == kResponseArea && NodeGetAttr(r, kAttrMarkAfterMatch)) Later().EraseMatchMark(NodeParent(r));
    if (type == kResponseMenu) EraseMenuOfIcon(NodeParent(r));
  }
}

void ResponseTriggerHandler(uint32_t response, int16_t property, const Value* value) {
  ResponseMessage m;
  m.interaction = NodeParent(response);
  int32_t truth = 0;
  if (value) {
    // The truth test takes a value it may change, so it works on a copy that is freed here. A null
    // value counts as false.
    Value copy{};
    CopyValue(&copy, value);
    truth = ValueToBoolean(&copy);
    FreeValue(&copy);
  }
  switch (property) {
    case kPropActiveIf: m.message = truth ? kRespEnable : kRespDisable; break;
    case kPropCondition:
      m.message = kRespConditionChanged;
      // Points to a local variable, so a handler must read it during the call and not keep the
      // pointer.
      m.context = &truth;
      break;
    case kPropAreaLeft:
    case kPropAreaTop:
    case kPropAreaWidth:
    case kPropAreaHeight: m.message = kRespAreaChanged; break;
    default: return;
  }
  SendResponseMessage(response, &m);
}

int32_t ResponsesStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateProgramStart:
      ResponseLink().ClearLastDroppedObject();
      return 0;
    case kModuleStateStart:
      g_perpetual.clear();
      m->blockSize = kBlockSize;
      // The record is made at the start, before there is anything to save, so that saves write to
      // the same number and a lack of records shows at once.
      g_record = NewUserRecordId();
      if (!g_record) return kNoMemory;
      return StoreSet();
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      // Saving writes the block and the record: the block carries only the number, the record the
      // set itself.
      if (!m->block || m->blockSize < kBlockSize) return kNoMemory;
      StoreU32LE(m->block, 0);
      StoreU16LE(m->block + 4, g_record);
      return StoreSet();
    case kModuleStateEnd:
      // Ending forgets the set but leaves its record in the file for a later restore; discarding
      // deletes the record as well.
      g_perpetual.clear();
      g_record = 0;
      return 0;
    case kModuleStateDiscard:
      g_perpetual.clear();
      // The record is removed before its number is cleared, since the number is the only way to
      // it.
      RemoveUserRecord(g_record);
      g_record = 0;
      return 0;
    case kModuleStateKernelStops: SetFieldActive(0); return 0;
    case kModuleStateKernelRuns: SetFieldActive(1); return 0;
    default:
      return 0;
  }
}

// ---- the handlers of this module's types

namespace {

bool Waiting(uint32_t interaction) {
  return Kernel().currentIcon == interaction && Kernel().stepState == kStepWaiting;
}

void AddActiveIfTrigger(uint32_t response) { AddTrigger(kTriggerResponse, response, kPropActiveIf, kTrigTruthValue, 0); }

void AddAreaTriggers(uint32_t response) {
  // Relies on the four area properties having consecutive codes from left to height.
  for (uint16_t p = kPropAreaLeft; p <= kPropAreaHeight; ++p)
    AddTrigger(kTriggerResponse, response, static_cast<int16_t>(p), 0, 0);
}

uint32_t InteractionOf(uint32_t response, const ResponseMessage* m) {
  return m->interaction ? m->interaction : NodeParent(response);
}

void CreateButton(uint32_t response) {
  // Read once, so that the new button and the active bit start from the same answer.
  const int32_t active = ResponseIsActive(response);
  if (NodeKindValue(response)) AddAreaTriggers(response);
  ResponseLink().CreateResponseButton(response, active);
  SetActiveBit(response, active != 0);
  AddActiveIfTrigger(response);
  AddTrigger(kTriggerDisplay, response, kPropCondition, 0, 0);
  if (NodeGetAttr(response, kAttrResponseCursor)) ResponseLink().UpdateResponseCursor(response);
}

}  // namespace

int32_t TextEntryResponseHandler(uint32_t response, ResponseMessage* m) {
  const uint32_t interaction = InteractionOf(response, m);
  switch (m->message) {
    case kRespJudge: {
      m->result = 0;
      const char* text = m->action ? m->action->text : nullptr;
      // This test comes before the any-entry test, so an ignored empty entry does not match even a
      // response that accepts anything.
      if (text && !*text && NodeGetAttr(interaction, kAttrIgnoreEmptyEntry)) return 1;
      // An any-entry response matches even when the action carries no text at all.
      if (NodeGetAttr(response, kAttrAnyEntry)) {
        m->result = 1;
        return 1;
      }
      if (!text) return 1;
      const uint16_t tries = GetInteractionTries(interaction);
      if (!NodeGetAttr(response, kAttrIncremental)) {
        m->result = MatchTypedText(response, text, tries, 0) ? 1 : 0;
        return 1;
      }
      // The set kept from earlier tries goes into the match and is put back afterwards, so that
      // the response can be matched over several tries. If no set can be made, the match runs
      // without one.
      MemHandle set = GetKeptWordSet(response);
      if (!set) set = SetNew();
      m->result = MatchTypedText(response, text, tries, set) ? 1 : 0;
      if (set) {
        PutKeptWordSet(response, set);
        SetFree(set);
      }
      return 1;
    }
    case kRespShowDisplay: ResponseLink().CreateEntryField(interaction); return 1;
    case kRespEraseDisplay: Display().EraseIconObject(interaction, kSubIdEntryField); return 1;
    default: return 1;
  }
}

int32_t MenuResponseHandler(uint32_t response, ResponseMessage* m) {
  const uint32_t interaction = InteractionOf(response, m);
  switch (m->message) {
    case kRespActivate:
      SetActiveBit(response, true);
      AddActiveIfTrigger(response);
      AddTrigger(kTriggerDisplay, response, kPropCondition, 0, 0);
      return 1;
    case kRespDeactivate:
      RemoveTriggersOfKind(response, kTriggerResponse);
      RemoveTriggersOfKind(response, kTriggerDisplay);
      return 1;
    case kRespPause: ResponseLink().SetMenuItemEnabled(response, 0); return 1;
    case kRespResume:
    case kRespCallReturned:
      // A pause disables each item it reaches, so only a response that is active now gets its item
      // back.
      if (ResponseIsActive(response)) ResponseLink().SetMenuItemEnabled(response, 1);
      return 1;
    case kRespEnable:
    case kRespDisable:
      // The item changes at once only while it can be chosen: the response is perpetual and in
      // force, or the interaction is waiting. Otherwise the next resume sets it from
      // ResponseIsActive.
      if (IsActivePerpetual(response) || Waiting(interaction))
        ResponseLink().SetMenuItemEnabled(response, m->message == kRespEnable ? 1 : 0);
      return 1;
    // A menu choice names its response directly, so judging compares icons and needs no text or
    // key.
    case kRespJudge: m->result = m->action && m->action->directIcon == response ? 1 : 0; return 1;
    default: return 1;
  }
}

int32_t KeypressResponseHandler(uint32_t response, ResponseMessage* m) {
  if (m->message == kRespJudge)
    m->result = m->action && ResponseLink().KeyMatchesResponse(response, m->action->keyCode) ? 1 : 0;
  return 1;
}

int32_t ButtonResponseHandler(uint32_t response, ResponseMessage* m) {
  switch (m->message) {
    case kRespActivate:
    case kRespShowDisplay: CreateButton(response); return 1;
    case kRespDeactivate:
    case kRespDisplayErased:
      Display().EraseIconObject(response, kSubIdButton);
      ResponseLink().DropComputedArea(response);
      SetActiveBit(response, false);
      if (NodeGetAttr(response, kAttrResponseCursor)) ResponseLink().UpdateResponseCursor(response);
      RemoveTriggersOfKind(response, kTriggerDisplay);
      return 1;
    case kRespPause:
      // A perpetual button stays in force while the interaction is paused.
      if (!IsPerpetualResponse(response)) ResponseLink().SetButtonInForce(response, 0);
      return 1;
    case kRespResume:
    case kRespCallReturned:
      ResponseLink().SetButtonInForce(response, 1);
      // The button may have been erased during the pause; it is then made again with its present
      // active state, and its active-if trigger is added.
      if (!Display().IconObjectExists(response, kSubIdButton)) {
        ResponseLink().CreateResponseButton(response, ResponseIsActive(response));
        AddActiveIfTrigger(response);
      }
      if (NodeKindValue(response)) ResponseLink().RecomputeResponseArea(response);
      return 1;
    case kRespEnable:
    case kRespDisable:
      ResponseLink().SetButtonEnabled(response, m->message == kRespEnable ? 1 : 0);
      // The active bit follows the button, so both show the same state after a trigger on the
      // active-if property.
      SetActiveBit(response, m->message == kRespEnable);
      return 1;
    case kRespJudge: m->result = m->action && m->action->directIcon == response ? 1 : 0; return 1;
    case kRespAreaChanged:
      if (NodeKindValue(response)) ResponseLink().RecomputeResponseArea(response);
      return 1;
    case kRespEraseDisplay: Display().EraseIconObject(response, kSubIdButton); return 1;
    default: return 1;
  }
}

int32_t EventResponseHandler(uint32_t response, ResponseMessage* m) {
  switch (m->message) {
    case kRespActivate:
      SetActiveBit(response, ResponseIsActive(response) != 0);
      AddActiveIfTrigger(response);
      ResponseLink().AddActiveEventResponse(response);
      return 1;
    case kRespDeactivate:
    case kRespDisplayErased:
      SetActiveBit(response, false);
      ResponseLink().RemoveActiveEventResponse(response);
      return 1;
    case kRespEnable:
      SetActiveBit(response, true);
      ResponseLink().AddActiveEventResponse(response);
      return 1;
    case kRespDisable:
      SetActiveBit(response, false);
      ResponseLink().RemoveActiveEventResponse(response);
      return 1;
    case kRespJudge:
      // Without an action there is no event to compare, and the result is 0.
      m->result = m->action && ResponseLink().MatchEventResponse(m->action->event, response) ? 1 : 0;
      return 1;
    default: return 1;
  }
}

void InstallResponseServices() {
  // The engine's entry takes an untyped pointer, so its callers must pass a ResponseMessage.
  Engine().SendResponseMessage = [](uint32_t icon, void* message) -> int32_t {
    return SendResponseMessage(icon, static_cast<ResponseMessage*>(message));
  };
  Later().DeactivatePerpetualsWithin = DeactivatePerpetualsWithin;
  // The responses are kind 2's own handler; one a test has put in first stays.
  if (!GetTriggerKindHandler(kTriggerResponse))
    SetTriggerKindHandler(kTriggerResponse, [](uint32_t icon, int16_t property, Value* value, uint32_t) {
      ResponseTriggerHandler(icon, property, value);
    });
  JudgingLinksTable().ForEachActivePerpetual = ActivePerpetualForEach;
  // Mode 1 conditional responses schedule this task, so their conditions are polled only once this
  // is registered.
  SetEngineTaskFunction(kTaskConditional, ConditionalIdleTask);
}
