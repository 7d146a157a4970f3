// Scripting Kivos in the test process: registrations with their message tables, instances and class
// objects that record every call made into them and save one number as their data, and a recorder of
// the alerts the scripting host shows. Install() puts them into ScriptKivoCalls().
#pragma once
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "modules/scriptcall.h"
#include "modules/scriptmsg.h"

namespace scriptfake {

// Its address serves as the QelDict handle passed to the host. With withTable false, GetMsgTable
// reports that there is no table.
struct Registration {
  std::string msgTable;
  QelGuid classId{};
  QelGuid iid = qelid::kScripting;
  std::string path;
  bool withTable = true;
};

// One argument as the module received it.
struct Arg {
  uint32_t type;
  uint32_t data;
};
struct Call {
  int32_t method;
  std::vector<Arg> args;
};

struct Object;
struct World {
  // Deques, because pointers to registrations and objects are handed out and must stay valid while
  // more are appended at the end.
  std::deque<Registration> registrations;
  std::deque<Object> objects;
  std::vector<Call> calls;
  struct Shown {
    AlertId id;
    std::vector<std::string> words;  // texts, numbers as decimal text
  };
  std::vector<Shown> alerts;
  // What Alert returns as the button pressed.
  int32_t alertButton = 1;
  int32_t trust = 0;
  uint32_t clock = 5000;
  // Makes Create fail; ClassObject does not look at it.
  bool failCreate = false;
  int32_t resultValue = 77;
};
// One pointer shared by all source files that include the header. It is null outside a Scope, and
// the fakes below use it unchecked, so they may run only while a Scope lives.
inline World*& Current() {
  static World* w = nullptr;
  return w;
}

struct Object {
  // Must stay the first member: callers get the object as a plain pointer and find the function
  // table through its first word.
  const QelProc* ops;
  QelGuid classId;
  int32_t refs = 1;
  int32_t state = 0;
  bool isClass = false;
};

// Any interface asked for is the object itself, with one more reference.
inline QelResult ObjQuery(Object* o, const QelGuid*, void** out) {
  ++o->refs;
  *out = o;
  return kQelOk;
}
inline uint32_t ObjAddRef(Object* o) { return static_cast<uint32_t>(++o->refs); }
// Only counts. The object stays in the world at zero references, so a test can still look at refs
// and state.
inline uint32_t ObjRelease(Object* o) { return static_cast<uint32_t>(--o->refs); }
// Copies the arguments into the world's call list and raises state by one, so after three calls on
// a new object Save writes 03 00 00 00. The result has type 1 and the world's resultValue.
inline QelResult ObjCall(Object* o, ScriptCallRecord* r) {
  Call c{r->methodIndex, {}};
  for (uint32_t i = 0; i < r->argCount; ++i) c.args.push_back(Arg{r->args[i].type, r->args[i].data});
  Current()->calls.push_back(c);
  o->state += 1;
  r->result = QelValue{1, static_cast<uint32_t>(Current()->resultValue)};
  return kQelOk;
}
inline const QelProc* ObjectOps() {
  // The order is the calling contract: query, add reference, release, then the script call in slot
  // 3. The casts drop the signatures, so a caller must use the matching one.
  static const QelProc ops[] = {reinterpret_cast<QelProc>(ObjQuery), reinterpret_cast<QelProc>(ObjAddRef),
                                reinterpret_cast<QelProc>(ObjRelease), reinterpret_cast<QelProc>(ObjCall)};
  return ops;
}

// Undoes the cast made in Enum; only handles from there are valid here.
inline Registration* RegistrationOf(QelDict* d) { return reinterpret_cast<Registration*>(d); }

inline QelResult Enum(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                        const QelGuid*, const QelGuid*, void*),
                      void* context) {
  for (Registration& r : Current()->registrations) {
    QelDict* d = reinterpret_cast<QelDict*>(&r);
    // The first nonzero result of step ends the enumeration and is returned.
    if (QelResult e = step(nullptr, r.path.c_str(), 0, 0, 0, nullptr, d, &r.classId, &r.iid, context)) return e;
  }
  return kQelOk;
}
inline int32_t GetMsgTable(QelDict* d, std::vector<char>* out) {
  const Registration* r = RegistrationOf(d);
  if (!r->withTable) return 0;
  out->assign(r->msgTable.begin(), r->msgTable.end());
  // The table is handed over with a closing NUL that msgTable itself need not contain.
  out->push_back('\0');
  return 1;
}
inline Object* Make(const QelGuid& cls, bool isClass) {
  // Starts with one reference, which belongs to the caller, and state 0.
  Current()->objects.push_back(Object{ObjectOps(), cls, 1, 0, isClass});
  return &Current()->objects.back();
}
inline QelResult Create(const QelGuid* cls, const QelGuid*, void** out) {
  *out = nullptr;
  if (Current()->failCreate) return kQelClassNotRegistered;
  *out = Make(*cls, false);
  return kQelOk;
}
inline QelResult ClassObject(QelDict* d, const QelGuid*, void** out) {
  Registration* r = RegistrationOf(d);
  // One class object serves each class id: a second request finds the first object, even one
  // already released to zero, and adds a reference.
  for (Object& o : Current()->objects)
    if (o.isClass && GuidEqual(&o.classId, &r->classId)) {
      ++o.refs;
      *out = &o;
      return kQelOk;
    }
  *out = Make(r->classId, true);
  return kQelOk;
}
inline QelResult Save(void* object, MemHandle* block, uint32_t* size) {
  const Object* o = static_cast<Object*>(object);
  uint8_t bytes[4];
  // Little-endian, the form Load reads back. If no block can be had, the size is 0 and the result
  // is out of memory.
  StoreU32LE(bytes, static_cast<uint32_t>(o->state));
  *block = MemNewCopy(bytes, 4);
  *size = *block ? 4 : 0;
  return *block ? kQelOk : kQelOutOfMemory;
}
inline QelResult Load(void* object, MemHandle block, uint32_t size) {
  Object* o = static_cast<Object*>(object);
  // A shorter block leaves the state as it was.
  if (size >= 4) {
    const auto* p = static_cast<const uint8_t*>(MemLock(block));
    o->state = static_cast<int32_t>(LoadU32LE(p));
    MemUnlock(block);
  }
  // The block is used up by the call, whether or not it was long enough.
  MemFree(block);
  return kQelOk;
}
inline int32_t Alert(AlertId id, FmtArgs args) {
  World::Shown s{id, {}};
  // Numbers are written as signed, so a word of 0xFFFFFFFF is recorded as "-1".
  for (const FmtArg& a : args) s.words.push_back(a.text() ? std::string(a.text()) : std::to_string(static_cast<int32_t>(a.word())));
  Current()->alerts.push_back(s);
  return Current()->alertButton;
}
inline int32_t Trust() { return Current()->trust; }
inline uint32_t Clock() { return Current()->clock; }

// A world installed for the life of the object; the scripting host is stopped at both ends.
struct Scope {
  World world;
  Scope() {
    Current() = &world;
    ScriptKivoShutdown();
    SetScriptReportSwitch(1);
    // Filled by position, so the order must follow the members of ScriptKivoIo.
    ScriptKivoCalls() = ScriptKivoIo{Enum, GetMsgTable, Create, ClassObject, Save, Load, Alert, Trust, Clock};
  }
  ~Scope() {
    // Comes first, while the fakes and Current() are still in place, so that whatever the shutdown
    // calls here finds a live world.
    ScriptKivoShutdown();
    ResetScriptKivoCalls();
    SetScriptReportSwitch(1);
    // Scopes must not nest: the inner one would leave the outer without a world.
    Current() = nullptr;
  }
  Registration& Add(const std::string& table, uint8_t classByte) {
    Registration r;
    r.msgTable = table;
    // The other id bytes stay as they are, so each registration needs its own classByte. A value
    // of 7 gives the path "/kivos/k7.K32".
    r.classId.bytes[0] = classByte;
    r.path = "/kivos/k" + std::to_string(classByte) + ".K32";
    world.registrations.push_back(r);
    return world.registrations.back();
  }
  // Message numbers shown (the first word of each alert 248).
  std::vector<int32_t> Messages() const {
    // The first word must be a number, since stoi throws on other text; alerts without words are
    // skipped.
    std::vector<int32_t> out;
    for (const auto& a : world.alerts)
      if (a.id == kScriptKivoAlert && !a.words.empty()) out.push_back(std::stoi(a.words[0]));
    return out;
  }
};

}  // namespace scriptfake
