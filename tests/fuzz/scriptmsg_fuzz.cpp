// Message tables and event tables over arbitrary text, single-byte and double-byte: every declaration the
// parser reads stays within its limits, and reading a whole table as a module's registers it or skips it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/str_w.h"
#include "modules/scriptmsg.h"
#include "platform/text.h"

namespace {

std::string g_table;

void Check(bool ok) {
  if (!ok) std::abort();
}

QelResult OneRegistration(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                            const QelGuid*, const QelGuid*, void*),
                          void* context) {
  static int key = 0;
  const QelGuid cls{};
  step(nullptr, "m.K32", 0, 0, 0, nullptr, reinterpret_cast<QelDict*>(&key), &cls, &qelid::kScripting, context);
  return step(nullptr, "n.K32", 0, 0, 0, nullptr, reinterpret_cast<QelDict*>(&key + 1), &cls, &qelid::kScripting,
              context);
}
int32_t Table(QelDict*, std::vector<char>* out) {
  out->assign(g_table.begin(), g_table.end());
  out->push_back('\0');
  return 1;
}
int32_t Quiet(AlertId, FmtArgs) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool doubleByte = data[0] & 1;
  const int32_t mode = (data[0] >> 1) & 1;
  plat::test::SetActiveCodePage(doubleByte ? 932 : 1252);
  DoubleByteFlag = doubleByte ? 1 : 0;
  g_table.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  g_table = g_table.c_str();  // the text ends at its first NUL, as the registration's text does

  EventDecl decl;
  const char* p = g_table.c_str();
  const char* end = p + g_table.size();
  for (int n = 0; n < 64; ++n) {
    p = SkipScriptComments(p);
    if (!*p) break;
    ScriptMethodInit(&decl);
    const char* before = p;
    if (!ParseDeclaration(&p, &decl, nullptr, "fuzz", mode)) break;
    Check(p > before && p <= end);
    Check(decl.argCount <= kScriptMaxArgs);
    for (int32_t i = 0; i < decl.argCount; ++i) Check(decl.GetArgType(i) >= 0 && decl.GetArgType(i) <= kArgList);
  }

  ScriptKivoCalls().EnumRegistrations = OneRegistration;
  ScriptKivoCalls().GetMsgTable = Table;
  ScriptKivoCalls().Alert = Quiet;
  Check(ScriptKivoStartup() == kQelOk);
  if (const auto* modules = ScriptModules()) {
    Check(modules->size() <= 1);  // the second registration repeats the first's name
    for (const ScriptModuleRecord& m : *modules) {
      Check(!m.methods->empty() && (*m.methods)[0].isNew);
      for (const ScriptMethod& method : *m.methods) Check(method.argCount <= kScriptMaxArgs);
    }
  }
  ScriptKivoShutdown();
  ResetScriptKivoCalls();
  SetScriptReportSwitch(1);
  DoubleByteFlag = 0;
  return 0;
}
