// A test fixture for the value layer: object tables made and freed around each test, a small symbol
// dictionary standing in for the real one, the interpreter status and variable notices recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "expr/eval.h"

namespace exprtest {

// Symbols: ids in order of first interning; only a leading name part (a letter or '_', then letters,
// digits and '_') counts.
uint32_t InternSymbolForTest(const char* text, int name_part);
std::string SymbolNameForTest(uint32_t id);
void ResetSymbolsForTest();

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The interpreter statuses reported since the test began.
  static std::vector<uint16_t>& Statuses();
  // The variables notified since the test began, as {scope, variable id}.
  static std::vector<std::pair<uint32_t, uint16_t>>& Notices();

  // Builders.
  static Value Int(int32_t n);
  static Value Real(double x);
  static Value Text(const char* text);
  static Value Sym(const char* name);
  // A new linear list of the given elements (each copied in).
  static Value List(std::initializer_list<Value> elements);
  // A new property list of key and value pairs.
  static Value PropList(std::initializer_list<std::pair<Value, Value>> pairs);
  // The value's text as ConvertValue makes it (the value is left alone).
  static std::string TextOf(const Value& v);
  // Frees every value given.
  static void Free(std::initializer_list<Value*> values);

  size_t blocks_at_start_ = 0;
};

}  // namespace exprtest
