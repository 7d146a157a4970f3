/*
 * Isolates each value test by replacing the symbol, status and notice links with small recording
 * versions and by checking for leaks afterwards. SetUp clears the recordings, which live in
 * function statics shared by all tests, and creates the object tables. The builders return values
 * the test owns and must free. TearDown counts live objects, frees the tables, restores the links
 * and compares the memory block count with the one taken at the start.
 */
#include "tests/support/expr_fixture.h"

#include <cctype>
#include <cstring>

#include "engine/services.h"
#include "expr/evlinks.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "platform/mem.h"

namespace exprtest {

namespace {

std::vector<std::string>& Symbols() {
  static std::vector<std::string> names;
  return names;
}

EngineServices g_saved_engine;

}  // namespace

// Reads the leading name and ignores the rest, as well as the second argument. In a fresh
// dictionary "foo" gets 1, "bar" 2, and "foo+1" gives 1 again; "9x" gives 0, which is no symbol's
// id. Case matters.
uint32_t InternSymbolForTest(const char* text, int) {
  size_t n = 0;
  if (!(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return 0;
  while (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_') ++n;
  const std::string name(text, n);
  auto& names = Symbols();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<uint32_t>(i + 1);
  }
  names.push_back(name);
  return static_cast<uint32_t>(names.size());
}

// Ids are positions plus one; 0 or an id not yet handed out gives an empty string.
std::string SymbolNameForTest(uint32_t id) {
  auto& names = Symbols();
  return id >= 1 && id <= names.size() ? names[id - 1] : std::string();
}

void ResetSymbolsForTest() { Symbols().clear(); }

std::vector<uint16_t>& ValueTest::Statuses() {
  static std::vector<uint16_t> s;
  return s;
}

std::vector<std::pair<uint32_t, uint16_t>>& ValueTest::Notices() {
  static std::vector<std::pair<uint32_t, uint16_t>> n;
  return n;
}

void ValueTest::SetUp() {
  // Taken before the object tables exist, so the final comparison also covers the tables
  // themselves.
  blocks_at_start_ = plat::test::LiveBlockCount();
  ResetSymbolsForTest();
  Statuses().clear();
  Notices().clear();
  g_expr_links = DefaultExprLinks();
  g_expr_links.intern_symbol = InternSymbolForTest;
  g_expr_links.symbol_name = [](uint32_t id, char* buf, int size) {
    const std::string name = SymbolNameForTest(id);
    std::snprintf(buf, static_cast<size_t>(size), "%s", name.c_str());
    // Returns the length actually stored: "hello" in a buffer of 4 becomes "hel" and gives 3.
    return static_cast<int>(std::strlen(buf));
  };
  g_expr_links.set_interpreter_status = [](uint16_t s) { Statuses().push_back(s); };
  // Saved before the notice callback is installed, so TearDown restores the table without it.
  g_saved_engine = Engine();
  Engine().NotifyVariableChanged = [](uint32_t scope, uint16_t id) { Notices().emplace_back(scope, id); };
  ASSERT_EQ(InitObjectTables(), 1);
}

void ValueTest::TearDown() {
  // Counted before the tables are freed, while objects the test forgot can still be seen.
  EXPECT_EQ(LiveObjectCount(), 0u) << "objects left alive by the test";
  FreeObjectTables();
  Engine() = g_saved_engine;
  g_expr_links = DefaultExprLinks();
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks_at_start_) << "memory blocks leaked by the test";
}

Value ValueTest::Int(int32_t n) {
  Value v;
  ClearValue(&v);
  SetValueInteger(n, &v);
  return v;
}

Value ValueTest::Real(double x) {
  Value v;
  ClearValue(&v);
  SetValueReal(x, &v);
  return v;
}

Value ValueTest::Text(const char* text) {
  Value v;
  SetValueText(&v, text);
  return v;
}

Value ValueTest::Sym(const char* name) {
  Value v;
  ClearValue(&v);
  SetValueSymbol(InternSymbolForTest(name, 1), &v);
  return v;
}

// Takes over the elements: each is freed once appended, so List({Int(1), Text("a")}) leaves the
// caller just the list to free. A value passed in must not be used or freed again.
Value ValueTest::List(std::initializer_list<Value> elements) {
  Value list;
  ClearValue(&list);
  EXPECT_NE(NewObjectValue(kValueList, 0, &list), nullptr);
  for (Value e : elements) {
    EXPECT_EQ(ListAppend(&list, &e), 0);
    FreeValue(&e);
  }
  return list;
}

// Keys and elements are both taken over, as in List.
Value ValueTest::PropList(std::initializer_list<std::pair<Value, Value>> pairs) {
  Value list;
  ClearValue(&list);
  EXPECT_NE(NewObjectValue(kValuePropList, 0, &list), nullptr);
  for (auto [key, element] : pairs) {
    EXPECT_EQ(PropListAdd(&list, &key, &element), 0);
    FreeValue(&key);
    FreeValue(&element);
  }
  return list;
}

std::string ValueTest::TextOf(const Value& v) {
  Value copy;
  CopyValue(&copy, &v);
  ConvertValue(&copy, kValueString);
  // The characters are copied out before the unlock and the free, after which the locked pointer
  // must not be used.
  const std::string text = LockValueText(&copy);
  UnlockValueText(&copy);
  FreeValue(&copy);
  return text;
}

void ValueTest::Free(std::initializer_list<Value*> values) {
  for (Value* v : values) FreeValue(v);
}

}  // namespace exprtest
