#include "expr/evlinks.h"

#include "base/node.h"
#include "base/record.h"

namespace {

int NoSymbolName(uint32_t, char* buf, int size) {
  if (size > 0) buf[0] = 0;
  return 0;
}
uint32_t NoInternSymbol(const char*, int) { return 0; }
void ReleaseKept(uint32_t id) { ReleaseRecord(id, 0); }
void NoStatus(uint16_t) {}
}  // namespace

ExprLinks DefaultExprLinks() {
  ExprLinks l{};
  l.symbol_name = NoSymbolName;
  l.intern_symbol = NoInternSymbol;
  // The record cache is below the values: these are the real calls, kept as links so tests can fake them.
  l.get_record = GetRecord;
  l.release_record = ReleaseKept;
  l.loaded_record_handle = LoadedRecordHandle;
  l.node_is_valid = NodeIsValid;
  l.set_interpreter_status = NoStatus;
  return l;
}

ExprLinks g_expr_links = DefaultExprLinks();
