// Stand-ins for user libraries: a user-code table (platform/usercode.h) that loads libraries a test
// declares by Windows path, with their "DLL_HEADER" resources and entry points, and records every load
// and every call with its arguments written out word by word; file-spec lists (Modules()) that hold one
// path, as the declarations of external functions store their library; and the declaration records of a
// piece (header words 13, 15, 16, 17), laid out as property blocks by function id.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modules/services.h"
#include "platform/usercode.h"
#include "tests/support/piece_builder.h"

namespace q7test {

class FakeUserCode {
 public:
  using Callee = std::function<plat::UserCodeResult(std::vector<plat::UserCodeArg>& args)>;
  struct Library {
    std::map<std::string, std::string> resources;  // by resource name ("#1" for the id 1)
    std::map<std::string, Callee> entries;           // by entry name
    std::map<uint16_t, Callee> ordinals;
  };

  FakeUserCode();   // installs itself
  ~FakeUserCode();  // puts the default table back

  // A library that loads from the path (compared without case).
  Library& Add(const std::string& path);
  // Loads of the path fail with the error.
  void Refuse(const std::string& path, plat::DWORD error) { refused_[Key(path)] = error; }

  // A callee that gives a fixed result.
  static Callee Returns(uint32_t word, double real = 0);

  // The paths asked for, the calls as "entry(arg arg ...)" and the number of frees.
  std::vector<std::string> loads;
  std::vector<std::string> calls;
  int frees = 0;

 private:
  static std::string Key(const std::string& path);
  static FakeUserCode* current_;
  std::map<std::string, Library> libraries_;
  std::map<std::string, plat::DWORD> refused_;
  std::vector<std::string> handles_;  // module handle n is libraries_ key handles_[n - 1]
  std::map<const void*, std::string> entry_names_;
  plat::UserCodeHost saved_;
};

// One argument as the fake writes it: a word in decimal, d/f and a real, a text in quotes, the host
// record in braces.
std::string ArgText(const plat::UserCodeArg& a);

// File-spec lists of one path: the bytes are the path and its NUL.
class ScopedPathSpecLists {
 public:
  ScopedPathSpecLists();
  ~ScopedPathSpecLists();
  ScopedPathSpecLists(const ScopedPathSpecLists&) = delete;
  ScopedPathSpecLists& operator=(const ScopedPathSpecLists&) = delete;

 private:
  ModulesServices saved_;
};

struct ExternalDeclaration {
  uint16_t id = 0;
  std::string name;         // header word 17
  std::string description;  // word 15 (none when empty)
  std::string entry;        // word 13 (none when empty)
  std::string library;      // word 16, a path (none when empty)
};
// Adds the four declaration records and their header words.
void DeclareExternals(PieceBuilder& builder, const std::vector<ExternalDeclaration>& declarations);

}  // namespace q7test
