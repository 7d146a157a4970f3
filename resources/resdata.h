// The program's resources as compiled in by tools/rcgen from resources/<area>/*.txt. Read them through
// platform/resource.h; this table is the layer's input, not an interface for the rest of the program.
#pragma once
#include <cstddef>
#include <cstdint>

namespace q7res {

struct Resource {
  uint32_t type;          // numbered type, 0 when named
  const char* type_name;  // upper-cased type name, or null
  uint32_t id;            // numbered id, 0 when named
  const char* name;       // upper-cased name, or null
  const uint8_t* data;    // null when empty
  uint32_t size;
  const char* module;     // upper-cased name of the module the resource belongs to; null for the program
};

// Sorted by module (the program's first), then type, then id; numbered before named.
extern const Resource kResources[];
extern const size_t kResourceCount;

}  // namespace q7res
