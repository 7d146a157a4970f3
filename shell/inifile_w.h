// The settings file: one profile file (Q7W.INI, or Q7WIZARD.INI for a wizard run) in the first of the
// application-data product folder, the program folder and the Windows folder that holds it. Until a file
// exists every read gives its default; the first write creates it in the application-data product folder
// (once: a creation that failed is not tried again). Also the helpers that point a spec at the standard
// folders.
#pragma once
#include <cstdint>

struct FileSpec;

// String-table entries of the file names and the product sub-folder.
constexpr int32_t kIniFileNameString = 1504;
constexpr int32_t kWizardIniFileNameString = 1518;
constexpr int32_t kAppDataSubFolderString = 1551;

// 1, or 0 when no file spec can be made.
int32_t SetUpSettingsFile();
// Points the spec at the settings file's folder and name.
void ChooseIniFolder(FileSpec* spec);
void FreeIniSpec();
// Characters copied into the buffer (always terminated); the default when there is no settings file.
int32_t ProfileGetString(char* buffer, int32_t size, const char* section, const char* key, const char* defaultValue);
// Non-zero on success; 0 when there is no settings file and none can be made.
int32_t ProfilePutString(const char* section, const char* key, const char* value);
// Section and key are string-table entries group + index (at most 199 characters each).
int32_t ProfileGetStringById(char* buffer, int32_t size, int32_t group, int32_t sectionIndex, int32_t keyIndex,
                             const char* defaultValue);
int32_t ProfilePutStringById(int32_t group, int32_t sectionIndex, int32_t keyIndex, const char* value);

// The application-data folder (with the product sub-folder when asked and the folder is known); an empty
// folder when the system names none. The spec's result.
int32_t SpecSetAppDataFolder(FileSpec* spec, int32_t withProductFolder);
int32_t SpecSetProgramFolder(FileSpec* spec);
int32_t SpecSetWindowsFolder(FileSpec* spec);
int32_t SpecSetSystemFolder(FileSpec* spec);
// The program's path cut at its last backslash (kept with keepBackslash); double-byte aware.
void GetProgramFolderPath(char* buffer, int32_t size, int32_t keepBackslash);

// The settings file's full path, "" when there is none (for tests and diagnostics).
const char* SettingsFilePath();

namespace shell_test {
// Back to the state before SetUpSettingsFile (no spec, creation not tried).
void ResetSettingsFile();
}  // namespace shell_test
