// Resources of the program: the string table and typed binary resources (alert templates of type
// 256, the internal version number of type 260, ...), compiled in from resources/<area>/*.txt.
// A library with resources of its own (the plug-in's strings and dialogs, whose ids overlap the program's)
// is named by the handle ResourceModule gives; every other module handle names the program's resources.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "platform/text.h"

namespace plat {

// A resource name or type is a text or, as MAKEINTRESOURCEA makes it, a number below 0x10000 in
// place of the pointer.
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }

constexpr WORD RT_CURSOR_ID = 1;
constexpr WORD RT_BITMAP_ID = 2;
constexpr WORD RT_ICON_ID = 3;
constexpr WORD RT_MENU_ID = 4;
constexpr WORD RT_DIALOG_ID = 5;
constexpr WORD RT_STRING_ID = 6;
constexpr WORD RT_RCDATA_ID = 10;
inline LPCSTR RT_STRING() { return MAKEINTRESOURCEA(RT_STRING_ID); }
inline LPCSTR RT_RCDATA() { return MAKEINTRESOURCEA(RT_RCDATA_ID); }

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The handle of a module whose resources are compiled in under its name ("module" in the resource texts);
// names compare without case. 0 when no resources carry that name.
HMODULE ResourceModule(const char* name);

// Finds a resource by name (or id) and type (or type id); names compare without case. 0 when
// there is none (ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// A handle for LockResource; resource data is read-only and never needs freeing.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);

// String-table entry id (its low 16 bits) in the active code page: at most size - 1 bytes, never
// half of a double-byte character, then a NUL. Gives the bytes copied, 0 for a missing or empty
// entry (the buffer then holds an empty text) and for a size below 1 (the buffer is not touched).
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

namespace test {
// Adds a resource of the program ahead of the compiled ones (a later one of the same type and id replaces an
// earlier); a text string-table entry is added with AddString. ClearResources removes them all.
void AddResource(WORD type, WORD id, const void* data, DWORD size);
// The same by name or MAKEINTRESOURCEA number for type and name.
void AddNamedResource(LPCSTR type, LPCSTR name, const void* data, DWORD size);
void AddString(UINT id, const char* utf8_text);
void ClearResources();
}  // namespace test

}  // namespace plat
