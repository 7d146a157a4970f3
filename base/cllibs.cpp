/*
 * Holds the library entries in one array that is created on first need. Releasing an entry empties
 * its slot instead of removing it, so the other indexes, and the world numbers derived from them,
 * stay put. OpenLibraryAt gives null for an empty slot, so loops up to OpenLibraryCount must
 * expect gaps. Each entry owns its file spec, which is freed with it.
 */
#include "base/cllibs.h"

#include <cstring>
#include <vector>

#include "base/fspglue.h"
#include "base/str.h"

namespace {
// Element 0 stands for the list's header; entry k is element k.
std::vector<OpenLibrary>* g_libraries = nullptr;
}  // namespace

void OpenLibraryListInit() {
  if (!g_libraries) g_libraries = new std::vector<OpenLibrary>(1);
  (*g_libraries)[0].flags = kLibEntryHeader;
}

void OpenLibraryListFree() {
  if (!g_libraries) return;
  for (OpenLibrary& e : *g_libraries)
    if (e.spec) FileSpecFree(e.spec);
  delete g_libraries;
  g_libraries = nullptr;
}

uint16_t OpenLibraryAlloc() {
  if (!g_libraries) OpenLibraryListInit();
  for (size_t i = 1; i < g_libraries->size(); ++i)
    if (!((*g_libraries)[i].flags & kLibEntryInUse)) {
      (*g_libraries)[i] = OpenLibrary{};
      (*g_libraries)[i].flags = kLibEntryInUse;
      return static_cast<uint16_t>(i);
    }
  // A library's world is its index + 1, so there are no more entries than worlds.
  if (g_libraries->size() >= 25) return 0;
  // Growing the vector can move its elements, which ends the validity of pointers obtained earlier
  // from OpenLibraryAt.
  g_libraries->push_back(OpenLibrary{});
  g_libraries->back().flags = kLibEntryInUse;
  return static_cast<uint16_t>(g_libraries->size() - 1);
}

void OpenLibraryRelease(uint16_t index) {
  OpenLibrary* e = OpenLibraryAt(index);
  if (!e) return;
  if (e->spec) FileSpecFree(e->spec);
  *e = OpenLibrary{};
}

OpenLibrary* OpenLibraryAt(uint16_t index) {
  if (!g_libraries || index < 1 || index >= g_libraries->size()) return nullptr;
  OpenLibrary* e = &(*g_libraries)[index];
  return (e->flags & kLibEntryInUse) ? e : nullptr;
}

uint16_t OpenLibraryCount() { return g_libraries ? static_cast<uint16_t>(g_libraries->size() - 1) : 0; }

int LibraryEntrySpec(uint16_t index, FileSpec** out) {
  *out = nullptr;
  OpenLibrary* e = OpenLibraryAt(index);
  if (!e || !e->spec) return 0;
  *out = FileSpecDup(e->spec);
  return *out ? 1 : 0;
}

int LibraryEntryName(uint16_t index, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  OpenLibrary* e = OpenLibraryAt(index);
  if (!e) return 0;
  if (e->flags2 & kLibEntryInternal) {
    StrCopyN(buffer, "[Internal]", size);
  } else if (e->spec) {
    FileSpecGetNameText(e->spec, buffer, size);
  }
  return static_cast<int>(std::strlen(buffer));
}
