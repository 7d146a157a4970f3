/*
 * Finds, sizes and reads resources from two sources: a built-in table and a list of overlays added
 * at run time, which apply to the program only. FindResourceA turns a type and name into a handle
 * that is just a position in one source, LoadResource checks it and passes it on, and LockResource
 * and SizeofResource map it back through Resolve without copying data. LoadStringA finds a string
 * bundle the same way, decodes it and converts one string to the ANSI code page.
 */
#include "platform/resource.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "resources/resdata.h"

namespace plat {

namespace {

// Resource handles (HRSRC, and the HGLOBAL of LoadResource) are ids below 2^24: the top byte of a
// global-memory handle is never 0, so neither can be taken for the other.
constexpr uint32_t kOverlayBase = 0x800000;

struct Overlay {
  WORD type;
  WORD id;
  std::string type_name;  // upper-cased, or empty for a numbered type
  std::string name;
  std::vector<uint8_t> data;
};

const char* NameOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

std::string Upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Owning each overlay through a pointer keeps its record in place when the list grows, so bytes
// handed out by LockResource stay valid until ClearResources.
std::vector<std::unique_ptr<Overlay>>& Overlays() {
  static std::vector<std::unique_ptr<Overlay>> overlays;
  return overlays;
}

// Only the wanted text is folded, so stored names must already be upper case: "menu" finds MENU,
// but a stored Menu would match nothing. The last comparison demands that both end together, so
// ICON does not match ICONS.
bool SameName(const char* stored, LPCSTR wanted) {
  if (!stored) return false;
  for (; *stored && *wanted; ++stored, ++wanted) {
    char w = *wanted;
    if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 32);
    if (*stored != w) return false;
  }
  return *stored == *wanted;
}

bool Matches(uint32_t stored_id, const char* stored_name, LPCSTR wanted) {
  if (IS_INTRESOURCE(wanted)) return !stored_name && stored_id == reinterpret_cast<uintptr_t>(wanted);
  return SameName(stored_name, wanted);
}

struct Span {
  const uint8_t* data = nullptr;
  DWORD size = 0;
  bool found = false;
};

Span Resolve(uint32_t handle) {
  Span s;
  if (handle == 0) return s;
  // Handle 1 is table entry 0 and 0x800001 is overlay 0; the offset of one leaves 0 free to mean
  // no resource.
  if (handle > kOverlayBase) {
    size_t k = handle - kOverlayBase - 1;
    if (k >= Overlays().size() || !Overlays()[k]) return s;
    s.data = Overlays()[k]->data.data();
    s.size = static_cast<DWORD>(Overlays()[k]->data.size());
  } else {
    size_t i = handle - 1;
    if (i >= q7res::kResourceCount) return s;
    s.data = q7res::kResources[i].data;
    s.size = q7res::kResources[i].size;
  }
  s.found = true;
  return s;
}

// The 16 strings of one bundle, as stored: a u16 count, then that many UTF-16 units, each.
std::vector<std::u16string> DecodeBundle(const uint8_t* p, DWORD size) {
  std::vector<std::u16string> out(16);
  DWORD at = 0;
  for (int k = 0; k < 16 && at + 2 <= size; ++k) {
    uint32_t n = p[at] | p[at + 1] << 8;
    at += 2;
    // A string that runs past the data ends the decoding and leaves the remaining ones empty. The
    // bytes 02 00 48 00 69 00 give a count of 2, the text Hi, and the next count at offset 6.
    if (at + 2 * n > size) break;
    for (uint32_t i = 0; i < n; ++i) out[k].push_back(static_cast<char16_t>(p[at + 2 * i] | p[at + 2 * i + 1] << 8));
    at += 2 * n;
  }
  return out;
}

constexpr HMODULE kResourceModuleBase = 0x52000000u;

// The names of the modules with resources of their own, in table order (the table is sorted by module).
const std::vector<const char*>& ResourceModules() {
  static const std::vector<const char*> modules = [] {
    std::vector<const char*> out;
    for (size_t i = 0; i < q7res::kResourceCount; ++i) {
      const char* m = q7res::kResources[i].module;
      // Only the last name added is compared, which removes duplicates just because equal modules
      // sit next to each other in the table.
      if (m && (out.empty() || std::strcmp(out.back(), m) != 0)) out.push_back(m);
    }
    return out;
  }();
  return modules;
}

// The module whose resources a handle names: null for the program (every handle that names no module
// with resources of its own).
const char* ModuleOf(HMODULE module) {
  const auto& modules = ResourceModules();
  if (module <= kResourceModuleBase || module > kResourceModuleBase + modules.size()) return nullptr;
  return modules[module - kResourceModuleBase - 1];
}

bool SameModule(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

}  // namespace

// An unlisted name gives 0, which FindResourceA takes as the program itself.
HMODULE ResourceModule(const char* name) {
  if (!name) return 0;
  const auto& modules = ResourceModules();
  for (size_t i = 0; i < modules.size(); ++i) {
    if (SameName(modules[i], name)) return kResourceModuleBase + 1 + static_cast<HMODULE>(i);
  }
  return 0;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool type_seen = false;
  const char* own = ModuleOf(module);
  auto& overlays = Overlays();
  // Overlays are tried newest first and before the table, so a later one hides an earlier one or a
  // built-in resource with the same type and name. The test of own skips them all for a module
  // with its own resources.
  for (size_t k = overlays.size(); own == nullptr && k-- > 0;) {
    const Overlay* o = overlays[k].get();
    if (!o || !Matches(o->type, NameOrNull(o->type_name), type)) continue;
    type_seen = true;
    if (Matches(o->id, NameOrNull(o->name), name)) return static_cast<HRSRC>(kOverlayBase + k + 1);
  }
  for (size_t i = 0; i < q7res::kResourceCount; ++i) {
    const q7res::Resource& r = q7res::kResources[i];
    if (!SameModule(r.module, own) || !Matches(r.type, r.type_name, type)) continue;
    type_seen = true;
    if (Matches(r.id, r.name, name)) return static_cast<HRSRC>(i + 1);
  }
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!Resolve(resource).found) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<HGLOBAL>(resource);
}

const void* LockResource(HGLOBAL loaded) {
  Span s = Resolve(loaded);
  if (!s.found) return nullptr;
  // An empty resource still has an address.
  static const uint8_t kEmpty = 0;
  return s.data ? s.data : &kEmpty;
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return Resolve(resource).size; }

BOOL FreeResource(HGLOBAL) { return FALSE_; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  const WORD entry = static_cast<WORD>(id & 0xFFFF);
  // Strings come in bundles of 16 numbered from 1: id 100 lies in bundle 7, slot 4. A failed
  // search gives handle 0, which Resolve reports as not found.
  HRSRC r = FindResourceA(instance, MAKEINTRESOURCEA(static_cast<WORD>(entry / 16 + 1)), RT_STRING());
  Span s = Resolve(r);
  if (!s.found) return 0;
  std::u16string text = DecodeBundle(s.data, s.size)[entry % 16];
  if (text.empty() || size == 1) return 0;
  int need = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(text.data()), static_cast<int>(text.size()),
                                 nullptr, 0, nullptr, nullptr);
  if (need <= 0) return 0;
  std::string bytes(static_cast<size_t>(need), '\0');
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(text.data()), static_cast<int>(text.size()),
                      bytes.data(), need, nullptr, nullptr);
  // Cut on a character boundary so that no lead byte is left without its trail byte.
  int n = 0;
  while (n < need) {
    int step = IsDBCSLeadByte(static_cast<BYTE>(bytes[static_cast<size_t>(n)])) && n + 1 < need ? 2 : 1;
    // One byte is kept for the terminator. With size 4 and two double-byte characters, the first
    // takes n to 2 and the second would need 4 of the 3 free bytes, so 2 is returned.
    if (n + step > size - 1) break;
    n += step;
  }
  std::memcpy(buffer, bytes.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

namespace test {

void AddResource(WORD type, WORD id, const void* data, DWORD size) {
  AddNamedResource(MAKEINTRESOURCEA(type), MAKEINTRESOURCEA(id), data, size);
}

void AddNamedResource(LPCSTR type, LPCSTR name, const void* data, DWORD size) {
  auto o = std::make_unique<Overlay>();
  if (IS_INTRESOURCE(type)) o->type = static_cast<WORD>(reinterpret_cast<uintptr_t>(type));
  else o->type_name = Upper(type);
  if (IS_INTRESOURCE(name)) o->id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  else o->name = Upper(name);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p) o->data.assign(p, p + size);
  Overlays().push_back(std::move(o));
}

void AddString(UINT id, const char* utf8_text) {
  const WORD entry = static_cast<WORD>(id & 0xFFFF);
  const WORD bundle = static_cast<WORD>(entry / 16 + 1);
  std::vector<std::u16string> strings(16);
  // The newest overlay bundle hides older ones whole, so the other 15 strings are carried over
  // from whatever bundle is found now, including one left by an earlier AddString.
  Span s = Resolve(FindResourceA(0, MAKEINTRESOURCEA(bundle), RT_STRING()));
  if (s.found) strings = DecodeBundle(s.data, s.size);
  strings[entry % 16].clear();
  if (utf8_text && *utf8_text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, nullptr, 0);
    std::vector<WCHAR> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, wide.data(), n);
    strings[entry % 16].assign(wide.begin(), wide.end() - 1);
  }
  std::vector<uint8_t> data;
  // Writes the layout DecodeBundle reads. Empty strings still write their zero count, because a
  // string's slot is fixed by how many counts come before it.
  for (const std::u16string& str : strings) {
    data.push_back(static_cast<uint8_t>(str.size()));
    data.push_back(static_cast<uint8_t>(str.size() >> 8));
    for (char16_t u : str) {
      data.push_back(static_cast<uint8_t>(u));
      data.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  AddResource(RT_STRING_ID, bundle, data.data(), static_cast<DWORD>(data.size()));
}

// Overlay handles and locked pointers from before this call must not be used again: the next
// overlay added gets 0x800001 anew.
void ClearResources() { Overlays().clear(); }

}  // namespace test

}  // namespace plat
