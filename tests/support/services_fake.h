// Replacing service-table entries in a test. A ScopedServices keeps a copy of the table when it is made
// and puts it back when it goes, so a fake installed through it never outlives the test:
//
//   ScopedServices<EngineServices> engine(Engine());
//   engine->GetRecentPage = [](int32_t n) -> uint32_t { return n == 1 ? 0x10005 : 0; };
#pragma once
#include <cstddef>
#include <cstring>

#include "display/services.h"
#include "engine/services.h"
#include "modules/services.h"
#include "shell/services.h"
#include "text/services.h"

template <typename Table>
class ScopedServices {
 public:
  explicit ScopedServices(Table& table) : table_(table), saved_(table) {}
  ~ScopedServices() { table_ = saved_; }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

  Table* operator->() { return &table_; }
  Table& operator*() { return table_; }

 private:
  Table& table_;
  Table saved_;
};

// Every table back to its "nothing there" defaults.
inline void ResetServicesToDefaults() {
  Engine() = EngineServices();
  Display() = DisplayServices();
  Text() = TextServices();
  Shell() = ShellServices();
  Modules() = ModulesServices();
}

// The number of entries of a freshly made table, from the entry at offset first on, that have no
// default: each would crash its first caller.
template <typename Table>
size_t UnfilledEntries(size_t first) {
  const Table table;
  size_t unfilled = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (size_t offset = first; offset + sizeof(void (*)()) <= sizeof(Table); offset += sizeof(void (*)())) {
    void (*entry)() = nullptr;
    std::memcpy(&entry, bytes + offset, sizeof entry);
    if (!entry) ++unfilled;
  }
  return unfilled;
}
