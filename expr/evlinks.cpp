#include "expr/evlinks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace {

int NoSymbolName(uint32_t, char* buf, int size) {
  if (size > 0) buf[0] = 0;
  return 0;
}
uint32_t NoInternSymbol(const char*, int) { return 0; }
MemHandle NoRecord(uint32_t) { return 0; }
void NoRelease(uint32_t) {}
int NoNode(uint32_t) { return 0; }
void NoStatus(uint16_t) {}
}  // namespace

ExprLinks DefaultExprLinks() {
  ExprLinks l{};
  l.symbol_name = NoSymbolName;
  l.intern_symbol = NoInternSymbol;
  l.get_record = NoRecord;
  l.release_record = NoRelease;
  l.loaded_record_handle = NoRecord;
  l.node_is_valid = NoNode;
  l.set_interpreter_status = NoStatus;
  return l;
}

ExprLinks g_expr_links = DefaultExprLinks();
