/*
 * Turns file specs into path text and runs Win32 file calls on it, with results given as 0 or an
 * error code, a yes/no number, a kind or a size. Null and internet specs are generally sorted out
 * before a path is built, and the functions that change the disk also check the trust mode before
 * they touch it. FileCreate relies on CreateFolderPath, which relies on PathExists and so on
 * VolumeFreeBytes; the folder searches rely on FileExists. Two pieces of state are shared: the one
 * folder listing in g_listing, which must be started before FolderListNext gives entries, and the
 * process's current folder, which FileExistsEx switches for a moment. Neither is guarded by a lock
 * here.
 */
#include "base/filedisk_w.h"

#include <cstring>
#include <string>

#include "base/fsp_w.h"
#include "base/fspglue.h"
#include "base/str.h"
#include "base/str_w.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "shell/services.h"

namespace {

bool NotTrusting() { return FileLayerTrustMode() == 1; }

// Stores the code as the last error as well as returning it, so a caller that reads GetLastError
// after a refusal sees the same code as one that reads the result.
int32_t Refuse(int32_t code) {
  plat::SetLastError(static_cast<plat::DWORD>(code));
  return code;
}

// The buffer starts zeroed and the call's result is not looked at, so a path that was not written
// comes out as an empty string.
std::string FullPath(FileSpec* spec) {
  char path[kPathBufferSize] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}

// A failure and a spec without a folder both give an empty string; CreateFolderPath and
// FolderIsWriteProtected take that as nothing to do.
std::string FolderText(FileSpec* spec) {
  char folder[kPathBufferSize] = {};
  if (FileSpecGetFolder(spec, folder, sizeof folder) != 0) return {};
  return folder;
}

// The open piece's spec, when a piece is open.
FileSpec* PieceSpec() { return Shell().OpenPieceSpec; }

// ---- file kinds ----

struct KindList {
  int32_t kind;
  // Upper case and without the dot, since the extension is upper-cased before it is compared.
  // Slots not filled are null and are skipped by the matching loop; a list longer than 20 does not
  // compile.
  const char* extensions[20];
};

// In the order they are tried; the first list naming the extension gives the kind.
const KindList kKindLists[] = {
    {kKindData, {"MOD", "Q4D", "Q5D", "Q6D", "Q7D"}},
    {kKindSound, {"AIF", "MID", "PCM", "WAV", "ZVA", "VOX", "MP3"}},
    {kKindMovie, {"AVI", "CEL", "QML", "FLC", "FLI", "MMM", "MOV", "MPG", "MVE"}},
    {kKindCodeLibrary, {"UCD", "U32", "DLL"}},
    {kKindText, {"TXT", "RTF"}},
    {kKindProgram, {"BAT", "COM", "EXE", "PIF"}},
    {kKindLibrary, {"QKL", "Q3L", "Q4L", "Q5L", "Q6L", "Q7L"}},
    {kKindPackagedLibrary, {"QKR", "Q4E", "Q5E", "Q6E", "Q7E"}},
    {kKindPiece, {"PVR", "QVW", "Q3W", "Q4W", "Q5W", "Q6W", "Q7W", "Q3M", "QKM", "Q4P", "Q5P", "Q6P", "Q7P"}},
    {kKindPackagedPiece, {"QKP", "Q4R", "Q5R", "Q6R", "Q7R"}},
    {kKindImage, {"BMP", "DIB", "EMF", "EPS", "GIF", "JPE", "JPG", "LRG", "PCT", "PCX", "PIC", "PNG", "PNT", "PS3",
                  "PSD", "RLE", "TGA", "TIF", "WMF"}},
    {kKindModule, {"K16", "K32"}},
};

// Resource string entries, each holding one more extension. They are tried before kKindLists, so
// an extension named there gets its kind even if a list below gives it another.
constexpr int32_t kPieceExtensionEntry = 1472;
constexpr int32_t kPackagedPieceExtensionEntry = 1473;

// ext must already be upper case; only the resource text is converted here. A missing or empty
// entry matches nothing, so a file without an extension cannot match it by accident.
bool MatchesEntry(const char* ext, int32_t entry) {
  char text[64] = {};
  if (LoadResString(text, sizeof text, 0, entry) <= 0) return false;
  plat::CharUpperA(text);
  return std::strcmp(ext, text) == 0;
}

// ---- the folder listing ----

struct FolderListing {
  FileSpec* spec = nullptr;  // the folder with the pattern, then with each found name
  plat::HANDLE find = plat::INVALID_HANDLE_VALUE;
  // Runs one entry ahead of the caller: it holds the entry that FolderListNext will give out next,
  // already fetched by the previous find call. While done is true there is no such entry.
  plat::WIN32_FIND_DATAA data{};
  bool done = true;
};
FolderListing g_listing;

// Can be called at any time and more than once, because the handle is reset after closing. The
// spec is kept, so that a new listing can copy into it instead of allocating another.
void EndListingSearch() {
  if (g_listing.find != plat::INVALID_HANDLE_VALUE) plat::FindClose(g_listing.find);
  g_listing.find = plat::INVALID_HANDLE_VALUE;
  g_listing.done = true;
}

// ---- searches ----

// Puts folder into the copy and tells whether the file is there.
bool FoundIn(FileSpec* copy, const std::string& folder) {
  // The copy keeps this folder even when the file is not found; the next attempt simply overwrites
  // it.
  if (FileSpecSetFolder(copy, folder.c_str()) != 0) return false;
  return FileExists(copy) == 1;
}

// Gives the folder with its closing backslash: C:\App\run.exe becomes C:\App\. A length equal to
// the buffer size means the path was cut off, so it is rejected rather than searched in the wrong
// place.
std::string ProgramFolderText() {
  char program[kPathBufferSize] = {};
  plat::DWORD n = plat::GetModuleFileNameA(0, program, sizeof program);
  if (n == 0 || n >= sizeof program) return {};
  char* slash = std::strrchr(program, '\\');
  if (!slash) return {};
  slash[1] = '\0';
  return program;
}

// The program's folder (0), the Windows folder (1) or the Windows system folder (2) into the copy.
bool StandardFolderInto(FileSpec* copy, int which) {
  char folder[kPathBufferSize] = {};
  std::string text;
  switch (which) {
    case 0:
      text = ProgramFolderText();
      break;
    case 1:
      // When the buffer is too small the call returns the size it needs, which fails this test.
      // When it fails with 0 the test passes, but folder is still all zeros, so text stays empty
      // and the final check refuses it.
      if (plat::GetWindowsDirectoryA(folder, sizeof folder) < sizeof folder) text = folder;
      break;
    default:
      if (plat::GetSystemDirectoryA(folder, sizeof folder) < sizeof folder) text = folder;
      break;
  }
  return !text.empty() && FileSpecSetFolder(copy, text.c_str()) == 0;
}

bool IsExistsError(plat::DWORD e) { return e == plat::ERROR_ALREADY_EXISTS || e == plat::ERROR_FILE_EXISTS; }

}  // namespace

// ---- kinds and existence -------------------------------------------------------------------------------

int32_t FileKindByExtension(FileSpec* spec) {
  if (!spec) return kKindNone;
  if (FileSpecIsInternet(spec)) return kKindOther;
  if (!FileSpecNameIsValid(spec)) {
    plat::SetLastError(kFileErrInvalidName);
    return kKindNone;
  }
  std::string path = FullPath(spec);
  if (path.size() == 3 && path[1] == ':' && path[2] == '\\') return kKindNone;
  plat::DWORD attributes;
  {
    CriticalErrorsOff quiet;
    attributes = plat::GetFileAttributesA(path.c_str());
  }
  // The kind is given only to something that exists on disk. Folders are settled before the
  // extension is read, so a folder named DATA.TXT is a folder and not text.
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return kKindNone;
  if (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) return kKindFolder;
  auto* ps = dynamic_cast<PathFileSpec*>(spec);
  char ext[kPathBufferSize] = {};
  if (!ps || ps->GetExtension(ext, sizeof ext) != 0) return kKindOther;
  plat::CharUpperA(ext);
  if (MatchesEntry(ext, kPieceExtensionEntry)) return kKindPiece;
  if (MatchesEntry(ext, kPackagedPieceExtensionEntry)) return kKindPackagedPiece;
  for (const KindList& list : kKindLists) {
    for (const char* e : list.extensions) {
      if (e && std::strcmp(ext, e) == 0) return list.kind;
    }
  }
  return kKindOther;
}

int32_t FileExists(FileSpec* spec) { return FileExistsEx(spec, 1); }

// With withPieceFolder set, a relative path is looked up from the open piece's folder. A folder of
// the given name counts as existing too, since the find call matches both.
int32_t FileExistsEx(FileSpec* spec, int32_t withPieceFolder) {
  if (!spec) return 0;
  if (FileSpecIsInternet(spec)) {
    auto open = FileChannel().Open;
    uint32_t id = 0;
    std::string url = FullPath(spec);
    // The channel has no plain existence test here, so the file is opened and closed again at
    // once. Without an Open function the answer is 0.
    if (!open || open(url.c_str(), &id) != 0) return 0;
    if (FileChannel().Close) FileChannel().Close(id);
    return 1;
  }
  if (!FileSpecNameIsValid(spec)) {
    plat::SetLastError(kFileErrInvalidName);
    return 0;
  }
  std::string path = FullPath(spec);
  if (path.empty()) return 0;
  char previous[kPathBufferSize] = {};
  bool restore = false;
  if (withPieceFolder && PieceSpec()) {
    std::string piece_folder = FolderText(PieceSpec());
    // The old folder is saved before the switch, and restore is set only if the switch succeeded.
    // The current folder belongs to the whole process, so other threads using relative paths see
    // the change until it is put back.
    if (!piece_folder.empty() && plat::GetCurrentDirectoryA(sizeof previous, previous) < sizeof previous) {
      restore = plat::SetCurrentDirectoryA(piece_folder.c_str()) != 0;
    }
  }
  plat::WIN32_FIND_DATAA data;
  plat::HANDLE find;
  {
    CriticalErrorsOff quiet;
    find = plat::FindFirstFileA(path.c_str(), &data);
  }
  if (find != plat::INVALID_HANDLE_VALUE) plat::FindClose(find);
  if (restore) plat::SetCurrentDirectoryA(previous);
  return find != plat::INVALID_HANDLE_VALUE ? 1 : 0;
}

int32_t PathExists(FileSpec* spec) {
  if (!spec || FileSpecIsInternet(spec)) return 0;
  CriticalErrorsOff quiet;
  // Asks about the volume only, not about the folder or file in the spec. A full disk with 0 bytes
  // free still counts as present, because only -1 means missing.
  return VolumeFreeBytes(spec) == -1 ? 0 : 1;
}

// ---- changes to the disk -------------------------------------------------------------------------------

int32_t FileCreate(FileSpec* spec) {
  if (!spec) return Refuse(plat::ERROR_FILE_NOT_FOUND);
  if (FileSpecIsInternet(spec)) return Refuse(plat::ERROR_ACCESS_DENIED);
  // Handled before the trust check because a memory spec makes a block and no disk file. The user
  // word gives the block's capacity.
  if (FileSpecIsMemory(spec)) {
    uint32_t capacity = FileSpecGetUserWord(spec);
    MemHandle block = MemAlloc(static_cast<int32_t>(capacity > INT32_MAX ? INT32_MAX : capacity), kMemMovable);
    if (!block) return Refuse(kFileErrCannotGrow);
    int32_t r = FileSpecSetMemoryData(spec, block, 0, capacity);
    MemFree(block);
    return r == 0 ? 0 : plat::ERROR_NOT_ENOUGH_MEMORY;
  }
  if (NotTrusting()) return Refuse(kFileErrNotTrusting);
  if (!FileSpecNameIsValid(spec)) return Refuse(kFileErrInvalidName);
  // Creating a file does not create its folder, so this has to come first.
  int32_t r = CreateFolderPath(spec);
  if (r != 0) return r;
  // A slot is held while the handle is open, so this short-lived open counts like any other. From
  // here on the function must reach FileSlotFree.
  uint32_t slot = FileSlotTake(kFileKindLocal);
  if (!slot) return plat::ERROR_TOO_MANY_OPEN_FILES;
  std::string path = FullPath(spec);
  plat::HANDLE h;
  {
    CriticalErrorsOff quiet;
    // CREATE_ALWAYS empties a file that already exists. The handle is closed straight away; the
    // caller gets an empty file, not an open one.
    h = FileLayerCreateFile(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                            plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL);
  }
  int32_t result = 0;
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) {
    result = static_cast<int32_t>(plat::GetLastError());
    // A failure that left no error code would otherwise return 0 and be read as success.
    if (result == 0) result = plat::ERROR_INVALID_HANDLE;
  } else {
    plat::CloseHandle(h);
  }
  FileSlotFree(slot);
  return result;
}

int32_t FileDelete(FileSpec* spec) {
  if (!spec) return Refuse(plat::ERROR_FILE_NOT_FOUND);
  if (FileSpecIsInternet(spec)) return Refuse(plat::ERROR_ACCESS_DENIED);
  if (FileSpecIsMemory(spec)) return 0;
  if (NotTrusting()) return Refuse(kFileErrNotTrusting);
  if (!FileSpecNameIsValid(spec)) return Refuse(kFileErrInvalidName);
  std::string path = FullPath(spec);
  if (plat::DeleteFileA(path.c_str())) return 0;
  // Saved before the attributes are read, since that call can replace the last error. DeleteFileA
  // does not remove folders, so when the path is one, RemoveDirectoryA is tried, which succeeds
  // only on an empty folder; its error then replaces the first.
  plat::DWORD code = plat::GetLastError();
  plat::DWORD attributes = plat::GetFileAttributesA(path.c_str());
  if (attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_DIRECTORY)) {
    if (plat::RemoveDirectoryA(path.c_str())) return 0;
    code = plat::GetLastError();
  }
  return static_cast<int32_t>(code);
}

int32_t FileMove(FileSpec* oldSpec, FileSpec* newSpec) {
  if (NotTrusting()) return Refuse(kFileErrNotTrusting);
  if (!oldSpec || !newSpec) return Refuse(plat::ERROR_FILE_NOT_FOUND);
  // Files the plug-in serves are never changed, whichever side of the move they are on.
  if (FileSpecIsInternet(oldSpec) || FileSpecIsInternet(newSpec)) return kFileErrChannelChange;
  if (!FileSpecNameIsValid(oldSpec) || !FileSpecNameIsValid(newSpec)) return Refuse(kFileErrInvalidName);
  // MoveFileA fails when the new name already exists, which is why FileMoveAside deletes the old
  // backup first.
  if (plat::MoveFileA(FullPath(oldSpec).c_str(), FullPath(newSpec).c_str())) return 0;
  return static_cast<int32_t>(plat::GetLastError());
}

int32_t FileMoveAside(FileSpec* spec) {
  if (!spec) return Refuse(plat::ERROR_FILE_NOT_FOUND);
  FileSpec* backup = FileSpecDup(spec);
  if (!backup) return 8;
  int32_t error = FileSpecSetExtension(backup, "bak");
  // The 0 keeps the check in the process's current folder, where the delete and the move also
  // resolve a relative path. If the delete fails, the error skips the move and the original stays
  // under its own name.
  if (!error && FileExistsEx(backup, 0)) error = FileDelete(backup);
  if (!error) error = FileMove(spec, backup);
  FileSpecFree(backup);
  return error;
}

int32_t CreateFolderPath(FileSpec* spec) {
  if (NotTrusting()) return Refuse(kFileErrNotTrusting);
  if (!spec || PathExists(spec) == 0) return kFileErrVolumeMissing;
  std::string folder = FolderText(spec);
  if (folder.empty()) return 0;
  // On a network path the walk begins after the UNC prefix, because a server and share cannot be
  // made as folders. The clamp below keeps the start inside the text if the prefix is longer than
  // the folder.
  size_t start = FileSpecHasDrive(spec) ? 0 : static_cast<size_t>(FileSpecUncPrefixLength(spec));
  if (start > folder.size()) start = folder.size();
  const char* text = folder.c_str();
  const char* p = text + start;
  char previous = start > 0 ? text[start - 1] : '\0';
  std::string missing;
  CriticalErrorsOff quiet;
  while (*p) {
    if (*p == '\\' && p != text && previous != ':' && previous != '.') {
      std::string prefix(text, static_cast<size_t>(p - text));
      if (plat::GetFileAttributesA(prefix.c_str()) == plat::INVALID_FILE_ATTRIBUTES) {
        missing = prefix;
        break;
      }
    }
    // Steps by whole characters: in a double-byte code page the second byte of a character can
    // equal a backslash and must not be taken for a separator.
    const char* next = plat::CharNextA(p);
    previous = *p;
    if (next == p) break;
    p = next;
  }
  if (missing.empty()) return 0;
  if (plat::CreateDirectoryA(missing.c_str(), nullptr)) return 0;
  return static_cast<int32_t>(plat::GetLastError());
}

// ---- folder listing ------------------------------------------------------------------------------------

int32_t FolderListFirst(FileSpec* spec) {
  char name[kPathBufferSize] = {};
  if (spec) FileSpecGetNameText(spec, name, sizeof name);
  // A name in the spec serves as the pattern, so a spec naming *.txt lists only those files;
  // without a name everything is listed.
  return FolderListFirstPattern(spec, 0, name[0] ? name : "*.*");
}

int32_t FolderListFirstPattern(FileSpec* spec, int32_t, const char* pattern) {
  if (!spec) return plat::ERROR_FILE_NOT_FOUND;
  if (!FileSpecNameIsValid(spec)) return Refuse(kFileErrInvalidName);
  // Starting a listing ends the one before it. Without this the old find handle would be
  // overwritten and never closed.
  EndListingSearch();
  if (!g_listing.spec) {
    g_listing.spec = FileSpecDup(spec);
    if (!g_listing.spec) return plat::ERROR_NOT_ENOUGH_MEMORY;
  } else if (FileSpecCopy(g_listing.spec, spec) != 0) {
    return plat::ERROR_NOT_ENOUGH_MEMORY;
  }
  FileSpecSetName(g_listing.spec, pattern ? pattern : "*.*");
  std::string path = FullPath(g_listing.spec);
  {
    CriticalErrorsOff quiet;
    g_listing.find = plat::FindFirstFileA(path.c_str(), &g_listing.data);
  }
  g_listing.done = g_listing.find == plat::INVALID_HANDLE_VALUE;
  // Whatever made the find call fail, the caller is told that nothing was found.
  return g_listing.done ? plat::ERROR_FILE_NOT_FOUND : 0;
}

int32_t FolderListNext(FileSpec* outSpec, int32_t* isFolder) {
  if (outSpec && FileSpecIsInternet(outSpec)) return plat::ERROR_FILE_NOT_FOUND;
  if (!g_listing.done && g_listing.spec) {
    // The found name replaces the pattern in the spec. The search is not disturbed, since it
    // continues from the handle and no longer needs the pattern.
    FileSpecSetName(g_listing.spec, g_listing.data.cFileName);
    if (outSpec) FileSpecCopy(outSpec, g_listing.spec);
    // Gives the raw attribute bit, 16 for a folder, so callers must test for non-zero and not for
    // 1.
    if (isFolder) *isFolder = static_cast<int32_t>(g_listing.data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY);
    // Fetches the following entry only after the present one has been copied out. With two
    // entries, the calls give 1, 1 and 0: the second call finds no more and closes the handle, and
    // the third frees the spec. The entries "." and ".." are not filtered out.
    if (!plat::FindNextFileA(g_listing.find, &g_listing.data)) EndListingSearch();
    return 1;
  }
  EndListingSearch();
  if (g_listing.spec) {
    FileSpecFree(g_listing.spec);
    g_listing.spec = nullptr;
  }
  return 0;
}

// ---- the current folder and the program --------------------------------------------------------------

int32_t GetCurrentFolder(int32_t drive, FileSpec* spec) {
  if (!spec) return plat::ERROR_FILE_NOT_FOUND;
  if (FileSpecIsInternet(spec)) return plat::ERROR_FILE_NOT_FOUND;
  char folder[kPathBufferSize] = {};
  plat::DWORD n;
  if (drive == 0) {
    n = plat::GetCurrentDirectoryA(sizeof folder, folder);
  } else {
    if (drive < 1 || drive > 26) return plat::ERROR_INVALID_DRIVE;
    // Drive 3 gives "C:", as 'A' + 3 - 1 is 'C'. A drive letter without a backslash expands to the
    // current folder on that drive, not to its root.
    char relative[3] = {static_cast<char>('A' + drive - 1), ':', '\0'};
    n = plat::GetFullPathNameA(relative, sizeof folder, folder, nullptr);
  }
  // The limit is one lower than the buffer needs for the path alone, which leaves room for the
  // backslash that may be appended next.
  if (n == 0 || n >= sizeof folder - 1) return static_cast<int32_t>(n ? plat::ERROR_BUFFER_OVERFLOW : plat::GetLastError());
  if (folder[n - 1] != '\\') std::strcat(folder, "\\");
  return FileSpecSetFolder(spec, folder);
}

int32_t SetCurrentFolder(FileSpec* spec) {
  if (!spec) return plat::ERROR_FILE_NOT_FOUND;
  if (FileSpecIsInternet(spec)) return plat::ERROR_FILE_NOT_FOUND;
  if (plat::SetCurrentDirectoryA(FolderText(spec).c_str())) return 0;
  return static_cast<int32_t>(plat::GetLastError());
}

int32_t ProgramFileSpec(FileSpec** out) {
  *out = nullptr;
  char program[kPathBufferSize] = {};
  plat::DWORD n = plat::GetModuleFileNameA(0, program, sizeof program);
  if (n == 0 || n >= sizeof program) return -1;
  if (FileSpecFromPath(program, out) != 0) {
    FileSpecFree(*out);
    *out = nullptr;
    return -1;
  }
  return 0;
}

int32_t ProgramFolderSpec(FileSpec** out) {
  if (ProgramFileSpec(out) != 0) return -1;
  // With the name cleared, the spec stands for the program's folder. The caller owns it either
  // way.
  FileSpecSetName(*out, "");
  return 0;
}

// ---- searches ------------------------------------------------------------------------------------------

int32_t FindFileOnPathList(FileSpec* spec, const char* list, FileSpec** out) {
  *out = nullptr;
  if (!spec || FileSpecIsInternet(spec) || !list) return 0;
  CriticalErrorsOff quiet;
  FileSpec* copy = FileSpecDup(spec);
  if (!copy) return 0;
  const char* item = list;
  while (*item) {
    const char* stop = item;
    while (*stop && *stop != ';') stop = plat::CharNextA(stop);
    // The first folder with the file wins, and the copy then passes to the caller instead of being
    // freed. An empty item, as in "a;;b", is passed on as an empty folder, but a closing semicolon
    // ends the loop without another try.
    if (FoundIn(copy, std::string(item, static_cast<size_t>(stop - item)))) {
      FileSpecResolveAgainstPiece(copy);
      *out = copy;
      return 1;
    }
    if (!*stop) break;
    item = stop + 1;
  }
  FileSpecFree(copy);
  return 0;
}

int32_t FindFileInStandardFolders(FileSpec* spec, FileSpec** out) {
  *out = nullptr;
  if (!spec || FileSpecIsInternet(spec)) return 0;
  CriticalErrorsOff quiet;
  FileSpec* copy = FileSpecDup(spec);
  if (!copy) return 0;
  // The open piece's folder comes before the program, Windows and system folders, so a file beside
  // the piece takes precedence over one of the same name elsewhere.
  if (Shell().OpenPieceSlot != 0 && PieceSpec()) {
    std::string folder = FolderText(PieceSpec());
    if (!folder.empty() && FoundIn(copy, folder)) {
      *out = copy;
      return 1;
    }
  }
  for (int which = 0; which < 3; ++which) {
    if (StandardFolderInto(copy, which) && FileExists(copy) == 1) {
      *out = copy;
      return 1;
    }
  }
  FileSpecFree(copy);
  return 0;
}

// ---- writability and volumes ---------------------------------------------------------------------------

int32_t FolderIsWriteProtected(FileSpec* spec) {
  if (NotTrusting()) {
    plat::SetLastError(kFileErrNotTrusting);
    return 1;
  }
  if (!spec || FileSpecIsInternet(spec)) return 1;
  std::string folder = FolderText(spec);
  if (folder.empty()) return 0;
  plat::DWORD last_failure = 0;
  CriticalErrorsOff quiet;
  // Counts from 1 because a number other than 0 makes GetTempFileNameA only build a name; with 0
  // it would create the file itself.
  for (plat::UINT n = 1;; ++n) {
    char name[kPathBufferSize + 16] = {};
    if (plat::GetTempFileNameA(folder.c_str(), "untit", n, name) == 0) {
      last_failure = plat::GetLastError();
      break;
    }
    // CREATE_NEW never touches a file already there, and the delete-on-close flag removes the
    // probe file when its handle is closed, so a successful probe leaves nothing behind.
    plat::HANDLE h = FileLayerCreateFile(name, plat::GENERIC_WRITE, plat::FILE_SHARE_WRITE, plat::CREATE_NEW,
                                         plat::FILE_ATTRIBUTE_NORMAL | plat::FILE_FLAG_DELETE_ON_CLOSE);
    if (h != plat::INVALID_HANDLE_VALUE && h != 0) {
      plat::CloseHandle(h);
      last_failure = 0;
      break;
    }
    last_failure = plat::GetLastError();
    // Only a name already taken is worth another try, and at most three names are tried. If all
    // three exist, the last error is not one of those below and the folder counts as writable.
    if (!(IsExistsError(last_failure) && n < 3)) break;
  }
  // Other errors, such as a missing folder, do not count as protection. CheckRemovableDiskWritable
  // depends on this, since it probes before it makes the folders.
  return last_failure == kFileErrChannelChange || last_failure == plat::ERROR_ACCESS_DENIED ||
                 last_failure == plat::ERROR_WRITE_PROTECT
             ? 1
             : 0;
}

int32_t CheckRemovableDiskWritable(FileSpec* spec, int32_t makeFolders, int32_t createFile) {
  // For any other drive type this returns 0 at once, so makeFolders and createFile have an effect
  // on removable drives only.
  if (FileSpecDriveType(spec) != static_cast<int32_t>(plat::DRIVE_REMOVABLE)) return 0;
  if (VolumeFreeBytes(spec) == -1) return kFileErrVolumeMissing;
  if (FolderIsWriteProtected(spec) == 1) return kFileErrChannelChange;
  if (makeFolders) {
    int32_t r = CreateFolderPath(spec);
    if (r != 0) return r;
  }
  if (createFile) return FileCreate(spec);
  return 0;
}

int32_t VolumeFreeBytes(FileSpec* spec) {
  if (!spec) return -1;
  FileSpec* measured = spec;
  FileSpec* copy = nullptr;
  if (PieceSpec() && !FileSpecIsInternet(spec) && !FileSpecIsMemory(spec)) {
    // The path is resolved on a copy, so that asking for free space does not change the caller's
    // spec.
    copy = FileSpecDup(spec);
    if (!copy) return -1;
    int32_t r = FileSpecResolveAgainstPiece(copy);
    if (r != 0) {
      FileSpecFree(copy);
      return r;
    }
    measured = copy;
  }
  uint32_t units = 0, sectors = 0, bytes = 0;
  int32_t r;
  {
    CriticalErrorsOff quiet;
    r = FileSpecGetDiskSpace(measured, &units, &sectors, &bytes);
  }
  if (copy) FileSpecFree(copy);
  // A volume that cannot be asked is reported as missing, so that the callers' volume checks can tell.
  if (r != 0) return -1;
  // Multiplied as double because the product can pass 32 bits: 1,000,000 units of 8 sectors of 512
  // bytes are 4,096,000,000 bytes, which is then reported as 2147483645.
  double product = static_cast<double>(units) * sectors * bytes;
  return product > 2147483645.0 ? 2147483645 : static_cast<int32_t>(product);
}

int32_t FileSpecClusterSize(FileSpec* spec) {
  uint32_t units = 0, sectors = 0, bytes = 0;
  CriticalErrorsOff quiet;
  if (FileSpecGetDiskSpace(spec, &units, &sectors, &bytes) != 0) return 0;
  // For example 8 sectors of 512 bytes give 4096. A failed query gives 0, so check before dividing
  // by the result.
  return static_cast<int32_t>(sectors * bytes);
}

int32_t FileSpecDriveType(FileSpec* spec) {
  if (!spec || FileSpecIsInternet(spec)) return 0;
  char root[kPathBufferSize] = {};
  // Without a volume root the answer is 0, the same value Win32 uses for an unknown drive type.
  if (FileSpecGetVolumeRoot(spec, root, sizeof root) != 0 || !root[0]) return 0;
  return static_cast<int32_t>(plat::GetDriveTypeA(root));
}

void FileSpecClearUserWord(FileSpec* spec) {
  // Memory specs keep their user word, because FileCreate reads it as the capacity of the block.
  if (spec && !FileSpecIsInternet(spec) && !FileSpecIsMemory(spec)) FileSpecSetUserWord(spec, 0);
}
