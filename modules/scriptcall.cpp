// Scripting Kivo calls and instances.
#include "modules/scriptcall.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/str.h"
#include "expr/eval.h"
#include "expr/ev_extrn.h"
#include "modules/qelobject.h"
#include "modules/services.h"

namespace {

// Carries script calls into Kivo modules and keeps the instances that scripts create, each held
// under a numeric id in its module's record. The system functions and the external functions both
// end in CallScriptKivoMethod, which finds the callee, converts the arguments to QelValues, calls
// the scripting interface and converts the result back. The table from ScriptModules() is shared
// by all of this, and module code may change it while it runs, so records are looked up again
// after such calls. Saving writes the class objects and instances to one byte stream, and
// restoring reads it back in the same order.
constexpr uint16_t kAlertNotTrustingMode = 240;
constexpr int32_t kRefusedExternal = 10;

int32_t g_id_counter = 0;

// Returns 0 when the function has no description or no name; the description text serves as the
// prototype.
int32_t DefaultDeclaration(uint16_t file, uint16_t function, char* name, int32_t nameSize, char* prototype,
                           int32_t prototypeSize) {
  const uint32_t icon = MakeNodeId(file, 0);
  std::string description;
  if (!GetExternalFunctionInfo(icon, function, &description)) return 0;
  if (ExternalFunctionName(icon, name, nameSize, function) != 0) return 0;
  StrCopyN(prototype, description.c_str(), prototypeSize);
  return 1;
}
ScriptDeclarationIo g_declarations{DefaultDeclaration};

// Only trust mode 1 refuses. The system functions test this before their arguments, so the alert
// appears even for a call that is malformed as well.
bool Refused() {
  if (ScriptKivoCalls().TrustMode() != 1) return false;
  const FmtArg message[] = {FmtArg(kRefusedExternal)};
  ScriptKivoCalls().Alert(kAlertNotTrustingMode, FmtArgs(message, 1));
  return true;
}

// The text of a value (converted in a copy).
std::string TextOf(const Value* v) {
  // ConvertValue works in place, so the conversion is done on a copy and the script's own value
  // keeps its type.
  Value copy;
  CopyValue(&copy, v);
  ConvertValue(&copy, kValueString);
  const char* t = LockValueText(&copy);
  std::string s = t ? t : "";
  UnlockValueText(&copy);
  FreeValue(&copy);
  return s;
}
int32_t IntegerOf(const Value* v) {
  Value copy;
  CopyValue(&copy, v);
  ConvertValue(&copy, kValueInteger);
  // A value that does not convert to an integer counts as 0.
  const int32_t n = ValueType(&copy) == kValueInteger ? ValueInteger(&copy) : 0;
  FreeValue(&copy);
  return n;
}

// The declared conversion of an argument's position.
int TargetOfType(int32_t type) {
  // Gives the runtime type to convert an argument to, or -1 to pass it as it is. An object
  // argument becomes an integer because scripts name instances by id.
  switch (type) {
    case kArgInteger:
    case kArgObject: return kValueInteger;
    case kArgFloat: return kValueReal;
    case kArgString: return kValueString;
    case kArgSymbol: return kValueSymbol;
    case kArgRect: return kValueRect;
    case kArgList: return kValueList;
    default: return -1;
  }
}

// Calls "forget" with reports off for the duration.
void Forget(int32_t id, ScriptModuleRecord* module) {
  // A module without a "forget" method would otherwise cause a report on each deletion. The
  // earlier switch value is put back, not simply turned on, so a caller that had reports off keeps
  // them off.
  const uint32_t saved = ScriptReportSwitch();
  SetScriptReportSwitch(0);
  Value ignored;
  ClearValue(&ignored);
  CallScriptKivoMethod(&ignored, 0, kCallInstance, module->name, "forget", id, nullptr);
  FreeValue(&ignored);
  SetScriptReportSwitch(saved);
}

// ---- The saved stream.

struct Writer {
  // Numbers go out low byte first whatever the machine, so 0x01020304 is written as 04 03 02 01,
  // matching Reader. Growing the vector can throw, which SaveScriptKivoInstances catches.
  std::vector<uint8_t> bytes;
  void U16(uint16_t x) {
    bytes.push_back(static_cast<uint8_t>(x));
    bytes.push_back(static_cast<uint8_t>(x >> 8));
  }
  void U32(uint32_t x) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // An object's data through its saved form: length 0 when it has nothing or fails.
  void ObjectData(void* object) {
    MemHandle h = 0;
    uint32_t size = 0;
    // The length always precedes the data, and an object that cannot be saved still writes a
    // length of 0, so the reader stays in step with the records that follow.
    if (object && ScriptKivoCalls().SaveObject(object, &h, &size) == kQelOk && h && size) {
      const void* p = MemLock(h);
      if (p) {
        U32(size);
        Raw(p, size);
        MemUnlock(h);
        MemFree(h);
        return;
      }
    }
    // A block can have come back although the save failed or gave size 0.
    if (h) MemFree(h);
    U32(0);
  }
};

// Reads bounded by the bytes left; a short read fails the reader for good.
struct Reader {
  // Points into the caller's block without copying it, so the block must outlive the reader.
  const uint8_t* p;
  size_t left;
  bool ok = true;
  bool Take(void* out, size_t n) {
    // The assignment is intended: it clears ok and returns false at once. Comparing n with left,
    // and not adding to p, cannot overflow for a huge n.
    if (!ok || n > left) return ok = false;
    if (out) std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  uint16_t U16() {
    // Zeroed first so that a failed read yields 0; callers must test ok to tell that from a stored
    // 0.
    uint8_t b[2] = {};
    Take(b, 2);
    return LoadU16LE(b);
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    Take(b, 4);
    return LoadU32LE(b);
  }
};

// One object's saved data within the reader: its bytes, or null (the reader failed) when they pass the end.
const uint8_t* TakeObjectData(Reader& r, uint32_t* length) {
  *length = r.U32();
  // The length is checked against the bytes left before the data is skipped. On failure length
  // still holds the number read, so callers go by ok.
  if (!r.ok || *length > r.left) {
    r.ok = false;
    return nullptr;
  }
  const uint8_t* data = r.p;
  r.Take(nullptr, *length);
  return data;
}
// Loads saved bytes into an object; nothing is read for length 0.
bool LoadObjectData(void* object, const uint8_t* data, uint32_t length) {
  if (!length) return true;
  const MemHandle h = MemNewCopy(data, static_cast<int32_t>(length));
  return h && ScriptKivoCalls().LoadObject(object, h, length) == kQelOk;
}

}  // namespace

ScriptDeclarationIo& ScriptDeclarationCalls() { return g_declarations; }
void ResetScriptDeclarationCalls() { g_declarations = ScriptDeclarationIo{DefaultDeclaration}; }

// The counter rises with every call, so ids differ even within one millisecond: at clock 5000 the
// first two are 5001 and 5002. While the clock does not go back or wrap, each id is larger than
// the one before.
int32_t NewScriptKivoId() { return static_cast<int32_t>(ScriptKivoCalls().Milliseconds() + static_cast<uint32_t>(++g_id_counter)); }

// Searches the modules in table order and stops at the first match. The object is lent without a
// new reference, and the returned record pointer holds only until the module table changes.
ScriptModuleRecord* FindScriptInstance(int32_t id, void** object) {
  if (object) *object = nullptr;
  if (!ScriptModules()) return nullptr;
  for (ScriptModuleRecord& m : *ScriptModules()) {
    if (!m.instances) continue;
    for (const ScriptInstance& i : *m.instances)
      if (i.id == id) {
        if (object) *object = i.object;
        return &m;
      }
  }
  return nullptr;
}

void* ObtainScriptClassObject(ScriptModuleRecord* module) {
  if (!module) return nullptr;
  // Read before the call below, since module may no longer be a valid pointer after it.
  QelDict* registration = module->registration;
  void* made = nullptr;
  if (ScriptKivoCalls().GetClassObject(registration, &qelid::kScripting, &made) != kQelOk || !made) return nullptr;
  // The walk may have changed the table: find the module again by its key.
  ScriptModuleRecord* again = FindScriptModuleByRegistration(registration);
  // The module left the table during the call, so no record can hold the new reference and it is
  // given back.
  if (!again) {
    QelRelease(made);
    return nullptr;
  }
  // The old object is released only once a new one is in hand, so a failed request leaves the
  // record's object in place. The returned pointer is borrowed from the record: the next request
  // for this module releases it.
  if (again->classObject) QelRelease(again->classObject);
  again->classObject = made;
  again->classObjectMade = 1;
  return made;
}

int32_t FindScriptKivoMethod(const char* name, ScriptMethod* out, void** object) {
  if (object) *object = nullptr;
  const ScriptMethod* m = FindGlobalScriptMethod(name);
  if (!m) return static_cast<int32_t>(kQelMissingEntryPoint);
  // The caller gets a copy, made before the class object is requested, because that request can
  // change the tables m points into. It is filled in even if the request then fails.
  if (out) *out = *m;
  if (object) {
    *object = ObtainScriptClassObject(FindScriptModuleByRegistration(m->module));
    if (!*object) return static_cast<int32_t>(kQelMissingEntryPoint);
  }
  return 0;
}

// Finds the callee by kind: an instance by its id, a class object by the Kivo's name, or for a
// global call the class object of the module that declares the method. Lookup and memory failures
// report and return early, while a wrong argument count is reported and the call still made.
void CallScriptKivoMethod(Value* out, int32_t argc, int32_t kind, const char* kivo, const char* method, int32_t id,
                          Value* argv) {
  SetValueInteger(0, out);
  const char* methodName = method ? method : "";
  ScriptModuleRecord* module = nullptr;
  const ScriptMethod* m = nullptr;
  void* callee = nullptr;
  if (kind == kCallInstance) {
    module = FindScriptInstance(id, &callee);
    if (!module || !callee) return ReportScriptKivoError(kScriptMsgBadObject, methodName);
    m = FindMethodIn(module->methods, methodName);
    // A negative index is refused for instance calls as if the method did not exist.
    if (!m || m->index < 0) return ReportScriptKivoError(kScriptMsgNoSuchMethod, methodName, module->name);
  } else if (kind == kCallClass) {
    module = FindScriptModuleByName(kivo);
    if (!module) return ReportScriptKivoError(kScriptMsgKivoMissing, kivo ? kivo : "", methodName);
    m = FindMethodIn(module->methods, methodName);
    if (!m) return ReportScriptKivoError(kScriptMsgNoSuchMethod, methodName, module->name);
    // Kept as a copy for the report, since the module record may have moved or gone by the time
    // the class object request returns.
    const std::string name = module->name;
    callee = ObtainScriptClassObject(module);
    if (!callee) return ReportScriptKivoError(kScriptMsgNoClassObject, name.c_str());
    id = 0;
  } else {
    m = FindGlobalScriptMethod(methodName);
    if (m) callee = ObtainScriptClassObject(FindScriptModuleByRegistration(m->module));
    if (!m || !callee) return ReportScriptKivoError(kScriptMsgNoClassObject, methodName);
    id = 0;
  }
  const ScriptMethod method_copy = *m;  // the tables may move while the module runs

  // Instance and class calls carry the id as an extra first argument, so a script call with 2
  // arguments counts as 3 here.
  const int32_t given = argc + (kind == kCallGlobal ? 0 : 1);
  const int32_t declared = method_copy.argCount;
  const bool rest = declared > 0 && method_copy.GetArgType(declared - 1) == kArgRest;
  // With a trailing rest argument the minimum is one less than declared. For 3 declared, 5 given
  // stay 5, while 1 given makes 2 expected and is reported. Without one, the declared count holds
  // exactly.
  const int32_t expected = rest ? std::max(given, declared - 1) : declared;
  // The call goes on after this report: surplus arguments are dropped and absent ones are passed
  // as integer 0.
  if (given != expected) ReportScriptKivoError(kScriptMsgWrongArgCount, methodName, given, expected);

  std::vector<QelValue> args;
  try {
    args.assign(static_cast<size_t>(expected), QelValue{});
  } catch (...) {
    return ReportScriptKivoError(kScriptMsgNoMemory, methodName);
  }
  const int32_t shift = kind == kCallGlobal ? 0 : 1;
  for (int32_t i = 0; i < expected; ++i) {
    Value v;
    if (i < shift) {
      SetValueInteger(id, &v);
    } else if (i - shift < argc && argv) {
      // A copy, because the conversion below changes the value in place and argv belongs to the
      // caller.
      CopyValue(&v, &argv[i - shift]);
    } else {
      SetValueInteger(0, &v);
    }
    // Past the declared ones only a trailing "*" admits arguments, which go as they are.
    const int target = declared > 0 ? TargetOfType(method_copy.GetArgType(std::min(i, declared - 1))) : -1;
    if (target >= 0) ConvertValue(&v, target);
    // With take 0 the argument gets its own block or reference, so v can be freed right after. If
    // the conversion fails, the slot keeps its initial void value.
    ValueToQelValue(&v, &args[static_cast<size_t>(i)], 0);
    FreeValue(&v);
  }
  ScriptCallRecord record;
  record.callee = callee;
  record.methodIndex = method_copy.index;
  record.argCount = static_cast<uint32_t>(expected);
  record.args = args.empty() ? nullptr : args.data();
  QelCall(callee, kScriptingSlotCall, &record);
  Value result;
  // The result is taken, so its block or reference moves to the script's value with no further
  // release. A result that cannot be converted is still owned by the record and is released below,
  // while out stays integer 0.
  if (QelValueToValue(&record.result, &result, 1) == kQelOk) {
    FreeValue(out);
    *out = result;
  } else {
    QelValueRelease(&record.result);
  }
  // The arguments remain the host's throughout the call; their blocks and references are given up
  // here.
  for (QelValue& a : args) QelValueRelease(&a);
}

// ---- The system functions.

void ScriptNewObject(int32_t argc, Value* argv, Value* result) {
  SetValueInteger(0, result);
  if (Refused() || argc < 1 || !argv) return;
  const int32_t id = NewScriptKivoId();
  const std::string name = TextOf(&argv[0]);
  ScriptModuleRecord* module = FindScriptModuleByName(name.c_str());
  if (!module) return ReportScriptKivoError(kScriptMsgKivoMissing, name.c_str(), "NewObject");
  void* object = nullptr;
  if (ScriptKivoCalls().CreateInstance(&module->classId, &qelid::kScripting, &object) == kQelOk && object) {
    try {
      // The instance must be listed before "new" is called, because the call path finds the object
      // by its id. The list holds the reference that CreateInstance returned.
      module->instances->push_back(ScriptInstance{id, object});
    } catch (...) {
      // The list did not take the reference, so it is dropped here.
      QelRelease(object);
      object = nullptr;
    }
  }
  Value ignored;
  ClearValue(&ignored);
  // Runs even when no object was made: the id is then not found, and the call path reports it. The
  // Kivo's name is dropped from the arguments. The outcome of "new" is ignored, so an instance
  // whose "new" fails still exists and its id is returned.
  CallScriptKivoMethod(&ignored, argc - 1, kCallInstance, module->name, "new", id, argv + 1);
  FreeValue(&ignored);
  // An instance that could not be made has been reported; no id names it.
  SetValueInteger(object ? id : 0, result);
}

void ScriptDeleteObject(int32_t argc, Value* argv, Value* result) {
  SetValueInteger(0, result);
  if (Refused() || argc != 1 || !argv) return;
  const int32_t id = IntegerOf(&argv[0]);
  void* object = nullptr;
  ScriptModuleRecord* module = FindScriptInstance(id, &object);
  if (!module) return;
  Forget(id, module);
  // "forget" ran module code, which may have moved the tables or removed this instance, so both
  // pointers are fetched again.
  module = FindScriptInstance(id, &object);
  if (!module) return;
  auto& list = *module->instances;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const ScriptInstance& i) { return i.id == id; }),
             list.end());
  // Released after the entry is gone, so a lookup of the id during the release finds nothing.
  if (object) QelRelease(object);
}

void ScriptCallObject(int32_t argc, Value* argv, Value* result) {
  SetValueInteger(0, result);
  if (Refused() || argc < 2 || !argv) return;
  const std::string method = TextOf(&argv[1]);
  // The first two arguments are the id and the method's name, so the method's own arguments start
  // at argv + 2. No Kivo name is needed, as the id determines the module.
  CallScriptKivoMethod(result, argc - 2, kCallInstance, nullptr, method.c_str(), IntegerOf(&argv[0]), argv + 2);
}

void ScriptCallParentObject(int32_t argc, Value* argv, Value* result) {
  SetValueInteger(0, result);
  if (Refused() || argc < 2 || !argv) return;
  const std::string kivo = TextOf(&argv[0]);
  const std::string method = TextOf(&argv[1]);
  // Here the first argument names the Kivo, and the call goes to its class object with id 0.
  CallScriptKivoMethod(result, argc - 2, kCallClass, kivo.c_str(), method.c_str(), 0, argv + 2);
}

// ---- Lifetimes.

void ForgetAllScriptKivoInstances(int32_t keepClassObjects) {
  if (!ScriptModules()) return;
  // Goes by index and reads the size anew each round, because "forget" can change the table and
  // make iterators or record pointers invalid.
  for (size_t n = 0; n < ScriptModules()->size(); ++n) {
    ScriptModuleRecord* module = &(*ScriptModules())[n];
    while (module->instances && !module->instances->empty()) {
      const ScriptInstance first = module->instances->front();
      Forget(first.id, module);
      module = &(*ScriptModules())[n];
      auto& list = *module->instances;
      // The entry is searched for by id because "forget" may have altered the list. Removing it
      // whatever "forget" did is what lets the loop end.
      auto at = std::find_if(list.begin(), list.end(), [&](const ScriptInstance& i) { return i.id == first.id; });
      if (at != list.end()) list.erase(at);
      if (first.object) QelRelease(first.object);
    }
    if (!keepClassObjects && module->classObject) {
      QelRelease(module->classObject);
      module->classObject = nullptr;
      module->classObjectMade = 0;
    }
  }
}

// Each module is written as marker 1, the 16-byte class id, the name with its length, a class
// object flag with data if set, the instance count, then each id with its data; marker 0 ends the
// stream. One module with a 4-letter name, a class object and one instance, both without data,
// takes 42 bytes, or 44 with the end marker. Returns 0 when memory runs out.
int32_t SaveScriptKivoInstances(MemHandle* block, int32_t* size) {
  if (block) *block = 0;
  if (size) *size = 0;
  Writer w;
  try {
    if (ScriptModules()) {
      for (const ScriptModuleRecord& m : *ScriptModules()) {
        const bool any = m.instances && !m.instances->empty();
        // A module that has had no class object and has no instances has nothing to restore, so it
        // is left out.
        if (!m.classObjectMade && !any) continue;
        w.U16(1);
        w.Raw(m.classId.bytes, 16);
        const uint16_t length = static_cast<uint16_t>(std::strlen(m.name));
        w.U16(length);
        w.Raw(m.name, length);
        w.U16(m.classObject ? 1 : 0);
        if (m.classObject) w.ObjectData(m.classObject);
        w.U32(any ? static_cast<uint32_t>(m.instances->size()) : 0);
        if (any)
          for (const ScriptInstance& i : *m.instances) {
            w.U32(static_cast<uint32_t>(i.id));
            w.ObjectData(i.object);
          }
      }
    }
    w.U16(0);
  } catch (...) {
    return 0;
  }
  const MemHandle h = MemNewCopy(w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
  if (!h) return 0;
  if (block) *block = h;
  else MemFree(h);
  if (size) *size = static_cast<int32_t>(w.bytes.size());
  return 1;
}

// Returns 0 only for a null block or a negative size. Anything that goes wrong later is reported
// and still returns 1, so the result does not say whether every instance came back.
int32_t RestoreScriptKivoInstances(const void* block, int32_t size) {
  if (!block || size < 0) return 0;
  // Every count and length comes from the learner's records and is bounded by the bytes left; a block
  // cut short ends the restore there, keeping what was restored.
  Reader r{static_cast<const uint8_t*>(block), static_cast<size_t>(size)};
  // Declared outside the loop so that the report at the end can name the module being read when
  // the data ran out.
  char name[kScriptNameSize] = {};
  while (r.ok) {
    const uint16_t marker = r.U16();
    if (!r.ok || marker == 0) break;
    QelGuid class_id{};
    r.Take(class_id.bytes, 16);
    const uint16_t length = r.U16();
    // Checked before the copy below, which reads straight from the reader's position and not
    // through Take.
    if (!r.ok || length > r.left) {
      r.ok = false;
      break;
    }
    std::memset(name, 0, sizeof name);
    // A name too long for the buffer is cut, with the cleared last byte as its NUL, but the reader
    // still skips the full stored length to reach the next field.
    std::memcpy(name, r.p, std::min<size_t>(length, kScriptNameSize - 1));
    r.Take(nullptr, length);
    const uint16_t has_class = r.U16();
    if (!r.ok) break;
    ScriptModuleRecord* module = FindScriptModuleByName(name);
    // Once set, nothing more is created for this module, yet its remaining records are read
    // through so that the next module's marker is found.
    bool failed = module == nullptr;
    if (!module) ReportScriptKivoError(kScriptMsgCannotRestore, name);
    if (has_class) {
      uint32_t n = 0;
      const uint8_t* data = TakeObjectData(r, &n);
      if (!r.ok) break;
      // A class object already held keeps its present state; the saved data is then skipped.
      if (module && !module->classObject) {
        void* target = ObtainScriptClassObject(module);
        if (!target || !LoadObjectData(target, data, n)) {
          ReportScriptKivoError(kScriptMsgCannotRestore, name);
          failed = true;
        }
      }
    }
    const uint32_t count = r.U32();
    // A count larger than the data ends the loop at the first short read, so it cannot run far
    // beyond the block.
    for (uint32_t i = 0; r.ok && i < count; ++i) {
      const int32_t id = static_cast<int32_t>(r.U32());
      uint32_t n = 0;
      const uint8_t* data = TakeObjectData(r, &n);
      if (!r.ok) break;
      // Looked up by name for each instance, because creating and loading the previous one ran
      // module code that may have changed the table.
      module = FindScriptModuleByName(name);
      // An id already in use keeps its live instance, and the saved one is passed over.
      if (!module || failed || FindScriptInstance(id, nullptr)) continue;
      void* object = nullptr;
      if (ScriptKivoCalls().CreateInstance(&module->classId, &qelid::kScripting, &object) != kQelOk || !object) {
        ReportScriptKivoError(kScriptMsgCannotRestore, name);
        failed = true;
        continue;
      }
      try {
        module->instances->push_back(ScriptInstance{id, object});
      } catch (...) {
        QelRelease(object);
        failed = true;
        continue;
      }
      // The instance is already listed at this point, so one whose data fails to load stays
      // available under its id; only the later ones are skipped.
      if (!LoadObjectData(object, data, n)) {
        ReportScriptKivoError(kScriptMsgCannotRestore, name);
        failed = true;
      }
    }
  }
  if (!r.ok) ReportScriptKivoError(kScriptMsgCannotRestore, name);
  return 1;
}

// ---- External functions.

namespace {
struct KivoDeclaration {
  char name[kScriptNameSize] = {};
  char prototype[kScriptNameSize] = {};
};
bool ReadDeclaration(uint16_t file, uint16_t function, KivoDeclaration* d) {
  return g_declarations.Declaration(file, function, d->name, sizeof d->name, d->prototype, sizeof d->prototype) != 0;
}
}  // namespace

int32_t IsKivoDeclaration(uint16_t file, uint16_t function) {
  KivoDeclaration d;
  // The declaration alone decides; whether the named Kivo is present is not checked.
  return ReadDeclaration(file, function, &d) && d.prototype[0] == 'X' ? 1 : 0;
}

// Returns 0 when the function is not a Kivo's, so the caller can handle it otherwise, and 1 when
// it was dealt with, including by a report. The file number is the upper half of icon: 0x00030007
// gives 3.
int32_t CallExternalViaKivo(uint32_t icon, uint16_t function, int32_t argc, Value* argv, Value* result) {
  KivoDeclaration d;
  if (!ReadDeclaration(static_cast<uint16_t>(icon >> 16), function, &d)) return 0;
  // A known global method is called whatever its prototype says; the "X" only matters when no such
  // method is found.
  if (FindGlobalScriptMethod(d.name)) {
    CallScriptKivoMethod(result, argc, kCallGlobal, nullptr, d.name, 0, argv);
    return 1;
  }
  if (d.prototype[0] != 'X') return 0;
  const char* kivo = d.prototype + 1;
  // Only the choice of report depends on this: the Kivo is present but lacks the method, or is
  // absent altogether.
  if (FindScriptModuleByName(kivo))
    ReportScriptKivoError(kScriptMsgNoSuchMethod, d.name, kivo);
  else
    ReportScriptKivoError(kScriptMsgKivoMissing, kivo, d.name);
  SetValueInteger(0, result);
  return 1;
}

int32_t ScriptMethodArgCount(uint16_t file, uint16_t function) {
  KivoDeclaration d;
  if (!ReadDeclaration(file, function, &d)) return 0;
  const ScriptMethod* m = FindGlobalScriptMethod(d.name);
  return m ? m->argCount : 0;
}

int32_t ScriptMethodArgType(uint16_t file, uint16_t function, int32_t position) {
  KivoDeclaration d;
  if (!ReadDeclaration(file, function, &d)) return -1;
  const ScriptMethod* m = FindGlobalScriptMethod(d.name);
  // Positions count from 0, so a method with 3 declared arguments accepts 0 to 2.
  if (!m || position < 0 || position >= m->argCount) return -1;
  switch (m->GetArgType(position)) {
    case kArgInteger: return 8;
    case kArgFloat: return 5;
    case kArgString:
    case kArgSymbol:
    case kArgRest: return 18;
    case -1: return -1;
    default: return 11;  // object, any, and the kinds the compiler passes as they are
  }
}

FileSpecList* ScriptMethodModuleSpec(uint16_t file, uint16_t function) {
  KivoDeclaration d;
  if (!ReadDeclaration(file, function, &d)) return nullptr;
  const ScriptMethod* m = FindGlobalScriptMethod(d.name);
  const ScriptModuleRecord* module = m ? FindScriptModuleByRegistration(m->module) : nullptr;
  if (!module) return nullptr;
  FileSpec* spec = nullptr;
  if (FileSpecFromPath(module->path, &spec) != 0 || !spec) return nullptr;
  FileSpecList* list = NewFileSpecList();
  // Once added, the spec goes with the list, which passes to the caller. If adding fails, the two
  // are still separate and each is freed on its own.
  if (!list || FileSpecListAdd(list, spec) != 0) {
    if (list) ReleaseObject(list);
    FileSpecFree(spec);
    return nullptr;
  }
  return list;
}

void InstallScriptKivoServices() {
  ModulesServices& s = Modules();
  s.IsKivoDeclaration = IsKivoDeclaration;
  s.CallExternalViaKivo = CallExternalViaKivo;
  s.FindScriptKivoMethod = [](const char* name, ScriptMethod* out, void** context) -> int32_t {
    return FindScriptKivoMethod(name, out, context);
  };
  // The fourth parameter is ignored and the Kivo name is passed as null. The entry returns 0 in
  // every case, so a failure shows only in the reports and in out.
  s.CallScriptKivoMethod = [](Value* out, int32_t argc, int32_t kind, int32_t, const char* method, int32_t id,
                              Value* argv) -> int32_t {
    CallScriptKivoMethod(out, argc, kind, nullptr, method, id, argv);
    return 0;
  };
  s.ScriptMethodInit = ScriptMethodInit;
  s.ScriptMethodFree = ScriptMethodFree;
  s.ScriptMethodArgCount = ScriptMethodArgCount;
  s.ScriptMethodArgType = ScriptMethodArgType;
  s.ScriptMethodModuleSpec = ScriptMethodModuleSpec;
  s.ForgetAllScriptKivoInstances = ForgetAllScriptKivoInstances;
  s.SaveScriptKivoInstances = SaveScriptKivoInstances;
  // The entry has no result, so the return value is dropped here.
  s.RestoreScriptKivoInstances = [](const void* block, int32_t size) { RestoreScriptKivoInstances(block, size); };
  s.NewObject = ScriptNewObject;
  s.DeleteObject = ScriptDeleteObject;
  s.CallObject = ScriptCallObject;
  s.CallParentObject = ScriptCallParentObject;
}
