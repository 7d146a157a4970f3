// Profile (INI) files with the Windows rules:
// - section and key names compare without regard to case; blanks and tabs around names and values
//   are trimmed; one pair of matching quotes (" or ') around a value is removed;
// - a missing file, section or key gives the default (whose trailing blanks are dropped);
// - a null section lists the section names, a null key the key names of the section, each name
//   NUL-terminated and the list ended by a second NUL; a list that does not fit is cut, ends in two
//   NULs and gives size - 2; a value that does not fit is cut and gives size - 1;
// - a write replaces the first matching key, or adds it at the end of its section, or adds the
//   section at the end of the file; the first write creates the file; a null value deletes the key,
//   a null key deletes the whole section;
// - lines starting with ';' are comments; lines are kept byte for byte and line ends (CR LF or LF)
//   as they were; bytes are never recoded.
// The file reads fresh on every call, so a change by another program is seen at once. File names
// of the private-profile calls are host paths.
#pragma once
#include "platform/core.h"

namespace plat {

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                               char* buffer, DWORD size, const char* file);
UINT GetPrivateProfileIntA(const char* section, const char* key, int default_value, const char* file);
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file);
// "key=value" lines of a section as a NUL-separated list ended by a second NUL.
DWORD GetPrivateProfileSectionA(const char* section, char* buffer, DWORD size, const char* file);
// Replaces a section's lines by the "key=value" strings of a NUL-separated list (a null list deletes
// the section).
BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file);
DWORD GetPrivateProfileSectionNamesA(char* buffer, DWORD size, const char* file);

// The same on WIN.INI in the installation's Windows folder.
DWORD GetProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                        DWORD size);
UINT GetProfileIntA(const char* section, const char* key, int default_value);
BOOL WriteProfileStringA(const char* section, const char* key, const char* value);

}  // namespace plat
