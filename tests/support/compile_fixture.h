// A test fixture for the compiler: a small piece (file 1) whose world header names a variable-name and
// an initial-value dictionary kept as records of a fake record cache, icons with titles, and the
// symbol dictionary and system tables made and freed around each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "expr/eval.h"

namespace compiletest {

constexpr uint16_t kFile = 1;
constexpr uint32_t kIcon = (uint32_t{kFile} << 16) | 7;  // titled "Intro"

class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Dictionaries: a name for an id (with an initial value of integer 0 unless stored is false).
  static void AddVariable(uint16_t id, const char* name, bool stored = true);
  // A variable of another file (its world header and dictionaries made on first use); value: its
  // 16-byte stored initial value, or null for none.
  static void AddFileVariable(uint16_t file, uint16_t id, const char* name, const uint8_t* value);
  // Replaces a variable's stored initial value (16 bytes).
  static void StoreInitialValue(uint16_t id, const uint8_t* value);
  // Icons of file 1 by index.
  static void AddIcon(uint16_t index, const char* title);

  // Compiles; gives the error code, and the code block (freed at tear-down) in code_.
  int Compile(const char* text, int statement = 1, char decimal = '.', char list = ',');
  // The text of the last compiled code, printed back.
  std::string Printed() const;
  // The instructions of the last compiled code, one "Name operand" per instruction joined by "; ";
  // pool operands print their value (integers, reals, texts in quotes, variable ids as v<id>, calls as
  // call<id>/<count>).
  std::string Listing() const;

  MemHandle code_ = 0;
  int32_t error_start_ = 0;
  int32_t error_length_ = 0;
  size_t blocks_at_start_ = 0;
};

// A compiler fixture that also runs what it compiles: object values, the interpreter's links and the
// variables are ready, and a case is a source line with the value it must give.
class CalcTest : public CompileTest {
 public:
  // The text form of a value (lists as their text, numbers as the defaults print them).
  static std::string TextOf(const Value& value);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Compiles and runs one expression (statement 0) or calculation (statement 1); gives the status, or
  // -100 when it does not compile. The result's text form goes to result_.
  int Run(const char* text, int statement = 1);
  // The text form of an expression's value ("<compile error N>" when it does not compile).
  std::string Eval(const char* text);
  // The text form of a variable's value for the fixture's icon.
  static std::string VarText(uint16_t id);
  // A table of expressions and the text forms of their values.
  struct EvalCase {
    const char* source;
    const char* expected;
  };
  void Check(const std::vector<EvalCase>& cases);

  std::string result_;
};

}  // namespace compiletest
