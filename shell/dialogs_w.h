// The Open dialog every request for a file goes through (the dialog framework and its bitmap buttons are
// shell/dlgframe_w.h and shell/bmpbutt_w.h): the title
// and filter from the string table or the request, the folder remembered per kind of file, the default
// extension kept in step with the chosen type, and the hook that lists and places the dialog.
#pragma once
#include <cstdint>
#include <string>

#include "platform/commdlg.h"
#include "platform/core.h"
#include "shell/bmpbutt_w.h"
#include "shell/dlgframe_w.h"
#include "shell/services.h"

struct FileSpec;


// ---- the Open dialog ----

constexpr uint32_t kFolderKindProgram = 11;
constexpr int32_t kFolderMemoryGroup = 6796;
constexpr uint16_t kFileDialogListKind = 228;
constexpr uint16_t kFileDialogFailedAlert = 91;
constexpr uint16_t kFileNameInvalidAlert = 239;
// The longest path the older dialog's OK takes (a longer name is cut before its extension).
constexpr int32_t kFileDialogPathMax = 259;
// Controls the hook reads (the type list, the folder list, the name field).
constexpr int kFileTypeControl = 1136;
constexpr int kFolderListControl = 1121;
constexpr int kFileNameControl = 1152;

// The calls into the layer, so tests can answer them.
struct FileDialogLinks {
  plat::BOOL (*getOpenFileName)(plat::OPENFILENAMEA* ofn);
  plat::DWORD (*extendedError)();
  int (*nameIsValid)(FileSpec* spec);
  int (*isNewShell)();  // the newer shell's explorer dialog, else the older dialog
};
FileDialogLinks& FileDialogLinksTable();
void ResetFileDialogLinks();

// 1 when a valid file was chosen (its new spec in request->chosen, which the caller frees), 0 when the
// user cancelled or the dialog failed. The title format gets the argument (null: none).
int32_t ChooseFile(FileDialogRequest* request, const char* titleArgument);
int32_t FileDialog(int32_t, FileDialogRequest* request, const char* titleArgument);
FileDialogRequest* CurrentFileDialogRequest();
plat::OPENFILENAMEA* CurrentOpenFileName();
uintptr_t FileDialogHook(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT FileDialogHookProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// A hook may ask for the dialog again after a failure, or hand back the spec of its choice.
void SetFileDialogRetry(int32_t retry);
void SetFileDialogResultSpec(FileSpec* spec);
// The [Directory] value named by string-table entry group + index.
int32_t ReadFolderMemory(int32_t group, int32_t index, char* buffer, int32_t size);
int32_t WriteFolderMemory(int32_t group, int32_t index, const char* text);
// The filter text with its separator (its last character) turned into terminators; the double-byte
// characters stepped over. Gives the bytes with the final empty text's terminator.
std::string FilterToTerminators(const char* filter);
// The first pattern's extension ("q7r" of "*.q7r"), at most 3 characters; "" for none or one that begins
// with '*' or '?'.
std::string FilterExtension(const char* terminatedFilter, uint32_t index);
// Puts the Open dialog's entries into Shell().
void InstallFileDialogServices();
