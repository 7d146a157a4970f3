// Saved scripting Kivo instances read back from arbitrary learner's-records bytes: every count and length
// stays within the block, and what was restored can be saved and forgotten again.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "base/mem32_w.h"
#include "modules/scriptcall.h"
#include "modules/scriptmsg.h"

namespace {

// A fake instance: the function table pointer comes first, where callers of such an interface look
// for it, and refs counts the references still held.
struct Object {
  const QelProc* ops;
  int32_t refs;
};
// A deque, because push_back leaves existing elements in place; the pointers Make hands out must
// outlive later additions.
std::deque<Object> g_objects;
// Just its address is used, as a non-null dictionary handle.
int g_registration = 0;

// Answers any interface id with the same object and adds a reference that the caller must release.
QelResult Query(Object* o, const QelGuid*, void** out) {
  ++o->refs;
  *out = o;
  return kQelOk;
}
uint32_t AddRef(Object* o) { return static_cast<uint32_t>(++o->refs); }
// Counts down without freeing, so the counts can still be read after shutdown.
uint32_t Release(Object* o) { return static_cast<uint32_t>(--o->refs); }
QelResult Call(Object*, ScriptCallRecord* r) {
  r->result = QelValue{1, 0};
  return kQelOk;
}
// Calls go by position, so this order must stay.
const QelProc kOps[] = {reinterpret_cast<QelProc>(Query), reinterpret_cast<QelProc>(AddRef),
                        reinterpret_cast<QelProc>(Release), reinterpret_cast<QelProc>(Call)};

QelResult Enum(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                 const QelGuid*, const QelGuid*, void*),
               void* context) {
  const QelGuid cls{};
  return step(nullptr, "k.K32", 0, 0, 0, nullptr, reinterpret_cast<QelDict*>(&g_registration), &cls,
              &qelid::kScripting, context);
}
// sizeof counts the closing NUL, so the table text arrives terminated.
int32_t Table(QelDict*, std::vector<char>* out) {
  const char text[] = "kivo counter\nnew me\nforget me\n";
  out->assign(text, text + sizeof text);
  return 1;
}
void* Make() {
  g_objects.push_back(Object{kOps, 1});
  return &g_objects.back();
}
QelResult Create(const QelGuid*, const QelGuid*, void** out) {
  *out = Make();
  return kQelOk;
}
QelResult ClassObject(QelDict*, const QelGuid*, void** out) {
  *out = Make();
  return kQelOk;
}
QelResult Save(void*, MemHandle* block, uint32_t* size) {
  *block = 0;
  *size = 0;
  return kQelOk;
}
// Takes ownership of the block, hence the free.
QelResult Load(void*, MemHandle block, uint32_t) {
  MemFree(block);
  return kQelOk;
}
int32_t Quiet(AlertId, FmtArgs) { return 1; }
int32_t Trusting() { return 0; }
uint32_t Clock() { return 1; }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptKivoCalls() = ScriptKivoIo{Enum, Table, Create, ClassObject, Save, Load, Quiet, Trusting, Clock};
  Check(ScriptKivoStartup() == kQelOk);
  std::vector<uint8_t> block(data, data + size);  // exactly the bytes given, so a read past them is seen
  RestoreScriptKivoInstances(block.data(), static_cast<int32_t>(block.size()));
  MemHandle h = 0;
  int32_t saved = 0;
  // Even when nothing was restored, saving must succeed with a block of at least 2 bytes.
  Check(SaveScriptKivoInstances(&h, &saved) == 1 && h && saved >= 2);
  MemFree(h);
  ScriptKivoShutdown();
  // Make starts at 1 and a Query raises it to 2, so two releases are due; a leak leaves the count
  // positive, a surplus release negative.
  for (const Object& o : g_objects) Check(o.refs == 0);
  g_objects.clear();
  ResetScriptKivoCalls();
  SetScriptReportSwitch(1);
  return 0;
}
