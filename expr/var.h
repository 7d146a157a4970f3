// Variable storage: the values of the running piece's variables by scope, read and assigned through
// GetVariableValue and SetVariableValue; variables named at run time; the per-icon values that the
// engine and the system variables keep (entry texts, event values, Preroll, response texts); the
// global array; the change marks that variable-changed triggers read; and the variable scope icon that
// embedded text and scripts resolve foreign variables against.
//
// The values live in a slot array (22-byte slots at a 32-byte stride, sorted by the low half of the
// scope, its high half and the id); texts longer than 7 characters, the run-time names, the per-icon
// values and the array live in records of the learner's records file (type 0xFFFE). expr/ve.h keeps
// that state across sessions.
#pragma once
#include <cstdint>

#include "engine/services.h"
#include "expr/eval.h"

// Errors.
constexpr int32_t kVarErrNoMemory = 8;
constexpr int32_t kVarErrNoRecord = 5003;  // no record number left for a text

// Reading and assigning. The calling icon is the icon whose code runs; the icon argument the icon named
// by "@" in the reference (0 when none).
//
// Fills out with the variable's value (a view that shares the variable's storage: a caller that keeps
// it makes its own copy). Gives 1 when the value is not the empty string.
int GetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out);
// Assigns; the variable takes over what the value owns (a string block, an object reference). Gives 0
// only when the value could not be made storable (out of memory, no record left: the value is then
// released); an assignment that finds no slot is dropped and still gives 1.
int SetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value);
int SetVariableInteger(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int32_t number);
// A copy of the text (null: empty).
int SetVariableText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const char* text);
// The text held in a movable block; the block is taken over.
int SetVariableHandleText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, MemHandle text);
// The stored value of a user or run-time variable in a scope (0: the current piece's file), without the
// @-mapping; clears the value and gives 0 when there is none.
int ReadVariableValue(uint32_t scope, uint16_t id, Value* out);
// Assigns to the variable's slot in the scope (0: the current piece's file); a system variable without
// a slot there gets one first. Gives 1, or 0 when nothing was stored.
int AssignVariableFromText(uint32_t scope, uint16_t id, Value* value);
// The icon argument when it names a valid icon (0 when it names an invalid one); else the calling
// icon's file; else the current piece's file.
uint32_t ResolveVariableScope(uint32_t calling_icon, uint32_t icon_arg);
// Turns a reference to a user variable of another file into the variable of the same name in the file
// being run. Gives 1 when the reference changed.
int MapForeignVariable(uint32_t* scope, uint16_t* id);

void SetVariableScopeIcon(uint32_t icon);
uint32_t GetVariableScopeIcon();

// Slots. Adding resets an existing slot of that scope and id to empty (its old value released).
int AddScopeVariable(uint32_t scope, uint16_t id);
int RemoveScopeVariable(uint32_t scope, uint16_t id);

// Variables named at run time: ids 12289 to 16383, one name entry with a reference count per name.
uint16_t InternVariableName(uint32_t scope, const char* name);
uint16_t FindRunTimeVariable(uint32_t scope, const char* name);
// A variable an outside caller names (an outside object's request, a module): by name as the calling icon
// sees it, in the context icon when one is given (or the icon of the title); without title and context a
// variable named at run time is also found by its name in the piece. 0 with *id, or the error number (22
// unknown name, 23 a context icon that is not valid).
int ResolveNamedVariable(uint32_t calling_icon, const char* name, const char* title, uint32_t context, uint16_t* id);
void ReleaseRunTimeVariable(uint32_t scope, uint16_t id);
// The name of a run-time id into buffer; its length, 0 when the id has no name.
int RunTimeVariableName(uint16_t id, char* buffer, int size);

// Initialize: one variable back to its initial value; every variable and the judging state.
int ResetVariableToInitial(uint32_t calling_icon, uint16_t id, uint32_t icon_arg);
int ResetAllVariables();

// Per-icon values; only the low half of the icon id is the key.
int SetIconEntryText(uint32_t icon, const char* text);
const char* GetIconEntryText(uint32_t icon);  // locked; null when none
void ReleaseIconEntryText(uint32_t icon, const char* text);
void GetIconEventValue(uint32_t icon, Value* out);
int SetIconEventValue(uint32_t icon, const Value* value);
void GetIconPreroll(uint32_t icon, Value* out);
int SetIconPreroll(uint32_t icon, const Value* value);
// Appends the matched response to the icon's response text ("1,2"); the text is capped.
int ComposeIconText(uint32_t icon, uint32_t matched_child);
int ClearIconText(uint32_t icon);
const char* LockIconResponseText(uint32_t icon);  // null when none
void ReleaseIconResponseText(uint32_t icon, const char* text);
constexpr int32_t kResponseTextMax = 32767;
// The attribute that holds an interaction's response-text kind.
constexpr uint32_t kAttrResponseTextKind = 0x020904F0;
void NotifyLayerChanged(uint32_t icon);

// The global array of the ArrayGet and ArraySet functions: indexes 0 to 2500, kept at tag index + 1.
constexpr uint32_t kArrayLast = 2500;
// The value stored at the index as it is (shared with the array), or the empty value.
void ArrayGet(int32_t index, Value* out);
// Stores the value (the array takes over what it owns) and gives it as stored; an index outside the
// array stores nothing. Refused with interpreter status 12 while no assignment may run.
void ArraySet(int32_t index, Value* value, Value* out);

// Change marks for the engine's variable-changed triggers.
void NoteVariableChanged(uint32_t root, uint16_t id);
int IsVariableMarked(uint32_t root, uint16_t id);
uint32_t VariablesChanged();
void ClearVariableMarks();

// The number of variable slots in use.
uint32_t VariableSlotCount();
// Releases every value and the whole state without touching the records file (tests, program end).
void FreeAllVariables();
