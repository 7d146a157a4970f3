// User code: the libraries in which a piece declares functions of its own. They are 32-bit Windows
// libraries, which this platform cannot run, so every load, resource look-up, entry look-up and call of
// one goes through this one table. Its default loads nothing: a file that exists answers as a file that
// is no native 32-bit library (ERROR_BAD_EXE_FORMAT), a missing one as not found (ERROR_MOD_NOT_FOUND),
// so that no native call is ever made. Tests put a fake in that records what it is asked.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"

namespace plat {

// One argument of a call, in the order of the C calling convention (the first argument first).
struct UserCodeArg {
  enum Kind : uint8_t {
    kWord = 0,    // a 32-bit word: every integer letter, and an integer passed where a text may go
    kDouble = 1,  // a double (two words on the callee's stack)
    kFloat = 2,   // a float (one word)
    kText = 3,    // a text the callee may read and change in place, locked for the call
    kRecord = 4,  // the host record: five 32-bit words {size 20, presentation window, 0, 0, 0}
  };
  Kind kind = kWord;
  uint32_t word = 0;
  double real = 0;
  char* text = nullptr;
  const uint32_t* record = nullptr;
};

// What the callee left in the result registers: the 32-bit word, and the floating-point result.
struct UserCodeResult {
  uint32_t word = 0;
  double real = 0;
};

struct UserCodeHost {
  // Loads the library at the Windows path; 0 with the last error set (ERROR_MOD_NOT_FOUND,
  // ERROR_BAD_EXE_FORMAT or another system code) when it cannot.
  HMODULE (*Load)(const char* path) = nullptr;
  void (*Free)(HMODULE module) = nullptr;
  // The bytes of the library's resource of a type and a name (a text, or "#n" for the id n); false when
  // there is none.
  bool (*FindResource)(HMODULE module, const char* type, const char* name, std::string* data) = nullptr;
  // An entry point by name, or by ordinal when the name is null; null when there is none.
  const void* (*Entry)(HMODULE module, const char* name, uint16_t ordinal) = nullptr;
  // Calls the entry with count arguments.
  void (*Call)(const void* entry, const UserCodeArg* args, int count, UserCodeResult* out) = nullptr;
};

// The table the program uses; DefaultUserCode() is what it holds until a test replaces it.
UserCodeHost& UserCode();
UserCodeHost DefaultUserCode();

}  // namespace plat
