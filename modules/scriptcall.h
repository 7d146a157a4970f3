// Scripting Kivo calls and instances: NewObject, DeleteObject, CallObject and CallParentObject, the
// external functions declared "X" that call global methods, the instance tables with their ids, the
// class objects, and the instances saved with the run state.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"
#include "modules/scriptmsg.h"

struct Value;
struct FileSpecList;

// The record a call hands to slot 3 of the callee's scripting interface. The first argument of an
// instance call is the instance's id (0 for class and global calls); the callee is named here only.
struct ScriptCallRecord {
  void* callee = nullptr;
  uint32_t reserved = 0;
  int32_t methodIndex = 0;
  QelValue result{};
  uint32_t argCount = 0;
  QelValue* args = nullptr;
};
constexpr int kScriptingSlotCall = 3;

// Call kinds.
constexpr int32_t kCallGlobal = 0, kCallInstance = 1, kCallClass = 2;

// The call path; the result starts as integer 0 and stays so on every failure.
void CallScriptKivoMethod(Value* out, int32_t argc, int32_t kind, const char* kivo, const char* method, int32_t id,
                          Value* argv);

// The system functions (handler convention: argument count, arguments, result).
void ScriptNewObject(int32_t argc, Value* argv, Value* result);
void ScriptDeleteObject(int32_t argc, Value* argv, Value* result);
void ScriptCallObject(int32_t argc, Value* argv, Value* result);
void ScriptCallParentObject(int32_t argc, Value* argv, Value* result);

// A new instance id: the millisecond clock plus the run's counter.
int32_t NewScriptKivoId();
// The module and instance of an id, or null.
ScriptModuleRecord* FindScriptInstance(int32_t id, void** object);
// The module's class object, asked for anew (the held reference replaced); null when none.
void* ObtainScriptClassObject(ScriptModuleRecord* module);

void ForgetAllScriptKivoInstances(int32_t keepClassObjects);
int32_t SaveScriptKivoInstances(MemHandle* block, int32_t* size);
int32_t RestoreScriptKivoInstances(const void* block, int32_t size);

// External functions declared with a prototype beginning "X" (the rest names the Kivo).
int32_t IsKivoDeclaration(uint16_t file, uint16_t function);
int32_t CallExternalViaKivo(uint32_t icon, uint16_t function, int32_t argc, Value* argv, Value* result);
int32_t ScriptMethodArgCount(uint16_t file, uint16_t function);
int32_t ScriptMethodArgType(uint16_t file, uint16_t function, int32_t position);
FileSpecList* ScriptMethodModuleSpec(uint16_t file, uint16_t function);

// The declarations the external functions are read from (defaults: the piece's declarations); tests
// replace them.
struct ScriptDeclarationIo {
  // The function's name and its stored prototype; 0 when there is no such declaration.
  int32_t (*Declaration)(uint16_t file, uint16_t function, char* name, int32_t nameSize, char* prototype,
                         int32_t prototypeSize);
};
ScriptDeclarationIo& ScriptDeclarationCalls();
void ResetScriptDeclarationCalls();

// Puts the scripting host's entries into Modules().
void InstallScriptKivoServices();
