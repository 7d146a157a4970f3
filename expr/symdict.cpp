/*
 * Interns names as numeric ids using two blocks: a symbol store whose 4-byte records each hold an
 * offset, and a byte array that holds the spellings at those offsets. A lookup goes through the
 * store, which calls back into the dictionary to compare the key with a stored spelling. The free
 * functions intern and name symbols through one global dictionary, and give 0 while there is none.
 * Creating it also hooks it into the expression links; freeing it puts the default links back.
 */
#include "expr/symdict.h"

#include <cstring>
#include <cctype>
#include <new>
#include <string>

#include "base/byteio.h"

#include "base/str_w.h"
#include "expr/evlinks.h"

namespace {

constexpr uint32_t kRecordSize = 4;
constexpr uint32_t kBuckets = 512;

SymbolDictionary* g_dictionary = nullptr;

// The test for values below 128 keeps the locale from admitting accented letters.
bool IsNameStart(unsigned char c) { return (c < 128 && std::isalpha(c)) || c == '_'; }
bool IsNameChar(unsigned char c) { return (c < 128 && std::isalnum(c)) || c == '_'; }

int LinkSymbolName(uint32_t symbol, char* buf, int size) {
  if (!buf || size <= 0 || !SymbolName(symbol, buf, static_cast<uint32_t>(size))) return 0;
  return static_cast<int>(std::strlen(buf));
}

uint32_t LinkIntern(const char* text, int name_part) { return InternSymbol(text, name_part); }

}  // namespace

// The store is given this object's address as the context for Compare, so the object must stay
// where it was built.
SymbolDictionary::SymbolDictionary() {
  SymbolStoreInit(&store_, kRecordSize, kBuckets, this, &SymbolDictionary::Compare);
}

SymbolDictionary::~SymbolDictionary() {
  SymbolStoreFree(&store_);
  ByteArrayFree(&names_);
}

int SymbolDictionary::Compare(const char* key, const uint8_t* record, uint32_t record_size, void* context) {
  if (record_size < kRecordSize) return 0;
  auto* self = static_cast<SymbolDictionary*>(context);
  char name[kSymbolNameMax + 1];
  ByteArrayReadString(&self->names_, LoadU32LE(record), name, sizeof name);
  return PlatformCompareNoCase(key, name) == 0;
}

uint32_t SymbolDictionary::Find(const char* name) const {
  if (!name || !*name || !names_.handle) return 0;
  uint32_t number = 0;
  return SymbolStoreFind(&store_, name, 0, &number) ? number : 0;
}

uint32_t SymbolDictionary::AddName(const char* name) {
  if (!name || !*name) return 0;
  if (uint32_t found = Find(name)) return found;
  if (!names_.handle && !ByteArrayNew(&names_, 0)) return 0;
  uint32_t at = ByteArrayAppendString(&names_, name, 0);
  if (!at) return 0;
  uint32_t number = 0;
  if (SymbolStoreAddValue(&store_, name, at, 0, &number) != 0) {
    // The spelling went in before its record failed, so it is taken out again; it was the last
    // one, so no other record's offset is disturbed.
    ByteArrayReplace(&names_, at, static_cast<uint32_t>(std::strlen(name)) + 1, 0);
    return 0;
  }
  return number;
}

int SymbolDictionary::NameOf(uint32_t id, char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  uint32_t at = 0;
  if (id == 0 || !names_.handle || !SymbolStoreGetValue(&store_, id, &at)) return 0;
  ByteArrayReadString(&names_, at, buffer, size);
  return 1;
}

void SymbolDictionary::DetachBlocks(MemHandle* store, uint32_t* store_size, MemHandle* names,
                                    uint32_t* names_size) {
  *store = 0;
  *store_size = 0;
  *names = 0;
  *names_size = 0;
  // Spellings are unreachable without their records, so when the store yields no block they are
  // freed too.
  if (!SymbolStoreDetach(&store_, store, store_size) || !*store) {
    *store = 0;
    *store_size = 0;
    ByteArrayFree(&names_);
    return;
  }
  *names_size = ByteArrayUsedLength(&names_);
  *names = ByteArrayDetach(&names_);
}

int SymbolDictionary::AttachBlocks(MemHandle store, uint32_t, MemHandle names, uint32_t) {
  // The store goes first because it can refuse; the present names are given up only once it has
  // accepted.
  if (!store || !names || !SymbolStoreAttach(&store_, store)) return 0;
  ByteArrayFree(&names_);
  ByteArrayAttach(&names_, names);
  return 1;
}

int InitSymbolDictionary() {
  if (g_dictionary) return 0;
  g_dictionary = new (std::nothrow) SymbolDictionary();
  if (!g_dictionary) return 8;
  g_expr_links.symbol_name = LinkSymbolName;
  g_expr_links.intern_symbol = LinkIntern;
  return 0;
}

int FreeSymbolDictionary() {
  delete g_dictionary;
  g_dictionary = nullptr;
  ExprLinks defaults = DefaultExprLinks();
  g_expr_links.symbol_name = defaults.symbol_name;
  g_expr_links.intern_symbol = defaults.intern_symbol;
  return 0;
}

uint32_t InternSymbol(const char* text, int name_part_only) {
  if (!text || !*text || !g_dictionary) return 0;
  std::string name;
  if (name_part_only) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // For "ab_1-x" the scan stops at "-" and interns "ab_1"; the closing NUL is no name character,
    // so it ends the scan too.
    if (!IsNameStart(*p)) return 0;
    while (IsNameChar(*p)) name.push_back(static_cast<char>(*p++));
  } else {
    name = text;
  }
  // Compare reads back at most this many characters, so a longer key could not match its own
  // entry. Names alike in their first 255 characters share one id.
  if (name.size() > kSymbolNameMax) name.resize(kSymbolNameMax);
  return g_dictionary->AddName(name.c_str());
}

int SymbolName(uint32_t id, char* buffer, uint32_t size) {
  if (!g_dictionary) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return g_dictionary->NameOf(id, buffer, size);
}
