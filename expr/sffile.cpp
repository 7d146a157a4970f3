/*
 * Turns script arguments into file specs, performs a file operation on them and reports the
 * outcome through SetIOStatus. A path runs through ArgumentText, NativePath and MakeSpec (or
 * MakeSpecInRecordsFolder), and a SpecHolder frees the spec on return. While NotTrusting holds,
 * local files are refused before a spec is made, yet ReadExtFileText still lets http and https
 * URLs through to ReadUrlReply. Texts read come back as a block shrunk by FinishText; texts
 * written get CR LF line ends. The icon receiving IOStatus is shared state: g_status_icon while an
 * IOStatusIconScope lasts, otherwise the calling icon.
 */
#include "expr/sffile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/inetitc.h"
#include "base/inetfsp.h"
#include "base/jcode.h"
#include "base/messag_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sfjump.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "platform/text.h"

namespace {

constexpr uint16_t kIOStatusVar = 8316;
constexpr int32_t kPathBuffer = 261;
constexpr int32_t kLongPathBuffer = 2048;
constexpr uint8_t kEndOfFileMark = 26;
constexpr int32_t kCatalogRoom = 261;
constexpr int32_t kCatalogMax = 65535;

// A path argument as a native path; false when it holds no text.
bool NativePath(int argc, Value* argv, int at, int32_t size, std::string* out) {
  const std::string text = ArgumentText(argc, argv, at);
  std::string buffer(static_cast<size_t>(size), '\0');
  if (!StoredPathToNative(text.c_str(), buffer.data(), size)) return false;
  out->assign(buffer.c_str());
  return true;
}

// A separator that ends the path does not count: "notes.txt" and "Log\" give true, "a\b.txt" and
// "\b.txt" give false, and an empty path gives true. CreateFolderFn relies on this, since it adds
// a backslash before the test.
bool NamesNoFolder(const std::string& path) {
  const size_t at = path.find_first_of("\\/");
  return at == std::string::npos || at + 1 == path.size();
}

struct SpecHolder {
  FileSpec* spec = nullptr;
  SpecHolder() = default;
  SpecHolder(const SpecHolder&) = delete;
  SpecHolder& operator=(const SpecHolder&) = delete;
  ~SpecHolder() {
    if (spec) FileSpecFree(spec);
  }
};

// The spec of a path; 0 or the error of making it.
int32_t MakeSpec(const std::string& path, SpecHolder* out) {
  // A failed call may still have left a spec behind; it is freed here, so a non-zero result leaves
  // the holder empty. Success without a spec becomes 8, so 0 guarantees that out->spec can be
  // used.
  const int32_t e = FileSpecFromPath(path.c_str(), &out->spec);
  if (e != 0 && out->spec) {
    FileSpecFree(out->spec);
    out->spec = nullptr;
  }
  return e != 0 ? e : (out->spec ? 0 : kIoNoMemory);
}

std::string RecordsFolderText() {
  char folder[kPathBuffer] = {};
  if (FileSpec* records = Display().RecordsFolderSpec) FileSpecGetFolder(records, folder, sizeof folder);
  std::string text = folder;
  if (!text.empty() && text.back() != '\\') text += '\\';
  return text;
}

// A bare name is a file in the records folder; any other path is taken as it stands.
int32_t MakeSpecInRecordsFolder(const std::string& path, SpecHolder* out) {
  if (!NamesNoFolder(path) || !Display().RecordsFolderSpec) return MakeSpec(path, out);
  const std::string full = RecordsFolderText() + path;
  if (full.size() >= kPathBuffer + 1) return kIoInvalidName;
  return MakeSpec(full, out);
}

// The removable-disk check on the spec, or on the records folder when the path names no folder.
int32_t CheckDisk(FileSpec* spec, const std::string& path, int32_t makeFolders) {
  if (NamesNoFolder(path) && Display().RecordsFolderSpec) {
    SpecHolder records;
    if (const int32_t e = MakeSpec(RecordsFolderText(), &records)) return e;
    return CheckRemovableDiskWritable(records.spec, makeFolders, 0);
  }
  return CheckRemovableDiskWritable(spec, makeFolders, 0);
}

// Called after a failed operation. If no error was recorded it gives ERROR_FILE_NOT_FOUND (2),
// since 0 would reach the script as success.
int32_t LastError() {
  const int32_t e = FileTakeLastError();
  return e ? e : static_cast<int32_t>(plat::ERROR_FILE_NOT_FOUND);
}

// Shrinks a text block to its text and NUL after making its line ends CR.
void FinishText(MemHandle block) {
  auto* p = static_cast<char*>(MemLock(block));
  if (!p) return;
  NormalizeLineEnds(p, 1);
  // Measured after the line ends were changed, which may shorten the text; "ab" needs 3 bytes with
  // its NUL. strnlen keeps the search inside the block. The callers go on using the same handle
  // after the resize.
  const int32_t used = static_cast<int32_t>(strnlen(p, static_cast<size_t>(MemSize(block)))) + 1;
  MemUnlock(block);
  MemReAlloc(block, used, 0);
}

bool IsWebUrl(const char* text) { return IsUrlScheme(text, kSchemeHttp | kSchemeHttps) != 0; }

MemHandle ReadLocalFile(const std::string& path) {
  if (NotTrusting()) {
    ShowAlert(kAlertNotTrusting, kRefusedLocalRead);
    SetIOStatus(kIoRefused);
    return 0;
  }
  SpecHolder spec;
  if (MakeSpec(path, &spec) != 0) {
    SetIOStatus(kIoNoMemory);
    return 0;
  }
  if (!FileSpecNameIsValid(spec.spec)) {
    SetIOStatus(kIoInvalidName);
    return 0;
  }
  int32_t size = FileSizeBySpec(spec.spec);
  if (size < 0) {
    SetIOStatus(LastError());
    return 0;
  }
  // A longer file is cut, not refused: of 600,000 bytes the first 524,288 are read into a block of
  // 524,289, the extra byte holding the NUL.
  if (size > kTextReadMax) size = kTextReadMax;
  MemHandle block = MemAlloc(size + 1, kMemMovableZero);
  if (!block) {
    SetIOStatus(kIoNoMemory);
    return 0;
  }
  OpenFileHandle f = FileOpen(spec.spec, kOpenRead);
  if (IsNoFile(f)) {
    SetIOStatus(LastError());
    MemFree(block);
    return 0;
  }
  auto* p = static_cast<char*>(MemLock(block));
  const int32_t got = size ? FileRead(f, p, size, 0, 0) : 0;
  // A short read counts as failure and returns no partial text. An empty file skips FileRead, so 0
  // equals 0 and the result is a block holding just the NUL.
  if (got == size) {
    p[size] = '\0';
    MemUnlock(block);
    FinishText(block);
  } else {
    MemUnlock(block);
    MemFree(block);
    block = 0;
    SetIOStatus(LastError());
  }
  FileClose(f);
  return block;
}

// ---- the handlers

// The refusal while not trusting: the alert naming the function, then 108 as IOStatus and result.
int32_t RefuseWithCode(int32_t insert) {
  ShowAlert(kAlertNotTrusting, insert);
  SetIOStatus(kIoRefused);
  return kIoRefused;
}

int32_t FileTypeFn(int argc, Value* argv) {
  if (NotTrusting()) {
    ShowAlert(kAlertNotTrusting, kRefusedFileType);
    return 0;
  }
  std::string path;
  SpecHolder spec;
  if (!NativePath(argc, argv, 0, kPathBuffer, &path) || MakeSpec(path, &spec) != 0) return 0;
  return FileKindByExtension(spec.spec);
}

MemHandle ReadExtFileFn(int argc, Value* argv) {
  const std::string text = ArgumentText(argc, argv, 0);
  return ReadExtFileText(text.c_str());
}

// WriteExtFile and AppendExtFile.
int32_t WriteText(const std::string& path, const std::string& text, bool append) {
  SpecHolder spec;
  if (const int32_t e = MakeSpec(path, &spec)) return e;
  if (!FileSpecNameIsValid(spec.spec)) return kIoInvalidName;
  if (const int32_t e = CheckDisk(spec.spec, path, append ? 0 : 1)) return e;
  // An empty handle has to pass IsNoFile: that is how a plain write reaches the delete-and-create
  // branch below. Append gets there when the file could not be opened, for instance because it
  // does not exist yet.
  OpenFileHandle f{};
  if (append) {
    f = FileOpen(spec.spec, kOpenReadWrite);
    if (!IsNoFile(f)) {
      const int32_t size = OpenFileSize(f);
      uint8_t last = 0;
      // With 100 bytes of which the last is the mark, writing starts at 99 and replaces it;
      // without the mark it starts at 100. The seek is needed because reading the last byte may
      // have moved the position.
      const bool marked = size > 0 && FileRead(f, &last, 1, 0, size - 1) == 1 && last == kEndOfFileMark;
      FileSeek(f, marked ? size - 1 : (size > 0 ? size : 0), 0);
    }
  }
  if (IsNoFile(f)) {
    FileDelete(spec.spec);
    if (FileCreate(spec.spec) != 0) return LastError();
    f = FileOpen(spec.spec, kOpenReadWrite);
    if (IsNoFile(f)) return LastError();
  }
  int32_t result = 0;
  const char* p = text.c_str();
  const char* end = p + text.size();
  // Turns CR into CR LF: "a\rb" is written as "a\r\nb", and a last line without CR gets no line
  // end. CharNextA does not advance at a NUL, so text must hold none inside, which ArgumentText
  // ensures. A failed write ends the loop, and what was written before it stays in the file.
  while (p < end && result == 0) {
    const char* line = p;
    while (p < end && *p != '\r') p = plat::CharNextA(p);
    if (p > end) p = end;
    const int32_t n = static_cast<int32_t>(p - line);
    if (n > 0 && FileWrite(f, line, n, 1, 0) != n) result = LastError();
    if (result == 0 && p < end) {
      if (FileWrite(f, "\r\n", 2, 1, 0) != 2) result = LastError();
      ++p;
    }
  }
  FileClose(f);
  return result;
}

int32_t WriteOrAppend(int argc, Value* argv, bool append) {
  if (NotTrusting()) return RefuseWithCode(append ? kRefusedAppend : kRefusedWrite);
  std::string path;
  int32_t result = kIoNoMemory;
  if (NativePath(argc, argv, 0, kPathBuffer, &path)) result = WriteText(path, ArgumentText(argc, argv, 1), append);
  SetIOStatus(result);
  return result;
}

int32_t WriteExtFileFn(int argc, Value* argv) { return WriteOrAppend(argc, argv, false); }
int32_t AppendExtFileFn(int argc, Value* argv) { return WriteOrAppend(argc, argv, true); }

int32_t DeleteFileFn(int argc, Value* argv) {
  if (NotTrusting()) return RefuseWithCode(kRefusedDelete);
  SetIOStatus(0);
  std::string path;
  if (!NativePath(argc, argv, 0, kPathBuffer, &path)) return kIoNoMemory;
  SpecHolder spec;
  if (const int32_t e = MakeSpecInRecordsFolder(path, &spec)) return e;
  if (!FileSpecNameIsValid(spec.spec)) {
    SetIOStatus(kIoInvalidName);
    return kIoInvalidName;
  }
  const int32_t result = FileDelete(spec.spec);
  // Read straight after FileDelete, before another call can replace the system's error. The script
  // gets FileDelete's code as the result and the system's error as IOStatus; the two need not
  // agree.
  if (result != 0) SetIOStatus(static_cast<int32_t>(plat::GetLastError()));
  return result;
}

int32_t CreateFolderFn(int argc, Value* argv) {
  if (NotTrusting()) return RefuseWithCode(kRefusedCreateFolder);
  std::string path;
  int32_t result = kIoNoMemory;
  SpecHolder spec;
  if (NativePath(argc, argv, 0, kPathBuffer, &path)) {
    // The last name of the path is a folder too.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    // "Log" has become "Log\", which NamesNoFolder still takes as a bare name, so it lands in the
    // records folder if there is one. Whatever error the spec had, the script sees 1118.
    if (MakeSpecInRecordsFolder(path, &spec) != 0 || !FileSpecNameIsValid(spec.spec))
      result = kIoInvalidName;
    else
      result = MakeFolders(spec.spec, path);
  }
  SetIOStatus(result);
  return result;
}

int32_t RenameFileFn(int argc, Value* argv) {
  if (NotTrusting()) return RefuseWithCode(kRefusedRename);
  std::string oldPath, newPath;
  SpecHolder from, to;
  int32_t result = kIoNoMemory;
  if (NativePath(argc, argv, 0, kPathBuffer, &oldPath) && NativePath(argc, argv, 1, kPathBuffer, &newPath)) {
    if (MakeSpec(oldPath, &from) != 0 || MakeSpec(newPath, &to) != 0 || !FileSpecNameIsValid(from.spec) ||
        !FileSpecNameIsValid(to.spec)) {
      result = kIoInvalidName;
    } else if ((result = CheckDisk(to.spec, newPath, 0)) == 0) {
      // The file stays in its folder: only its name changes.
      char folder[kPathBuffer] = {};
      // The folder given with the new name is replaced: renaming C:\a\x.txt to D:\b\y.txt gives
      // C:\a\y.txt.
      if (FileSpecGetFolder(from.spec, folder, sizeof folder) != 0 || FileSpecSetFolder(to.spec, folder) != 0)
        result = kIoNoMemory;
      else
        result = FileMove(from.spec, to.spec);
    }
  }
  SetIOStatus(result);
  return result;
}

MemHandle CatalogFn(int argc, Value* argv) {
  if (NotTrusting()) {
    ShowAlert(kAlertNotTrusting, kRefusedCatalog);
    SetIOStatus(kIoNoVolume);
    return 0;
  }
  SetIOStatus(0);
  bool folders = true, files = true;
  // Without a second argument both kinds are listed. "D" gives folders, "fd" both; a text with
  // neither letter, or an argument that is no text, turns both off and the list comes out empty.
  if (argc > 1) {
    const std::string kinds = ArgumentText(argc, argv, 1);
    folders = kinds.find_first_of("dD") != std::string::npos;
    files = kinds.find_first_of("fF") != std::string::npos;
  }
  std::string path;
  SpecHolder spec;
  if (!NativePath(argc, argv, 0, kPathBuffer, &path)) path.clear();
  if (const int32_t e = MakeSpec(path, &spec)) {
    SetIOStatus(e);
    return 0;
  }
  if (!PathExists(spec.spec)) {
    SetIOStatus(kIoNoVolume);
    return 0;
  }
  char pattern[kPathBuffer] = {};
  FileSpecGetNameText(spec.spec, pattern, sizeof pattern);
  if (const int32_t e = FolderListFirstPattern(spec.spec, 0, pattern[0] ? pattern : "*.*")) {
    FolderListNext(nullptr, nullptr);
    SetIOStatus(e);
    return 0;
  }
  std::string names;
  SpecHolder entry;
  entry.spec = NewFileSpec();
  int32_t isFolder = 0;
  bool stopped = false;
  const bool longNames = Engine().GetFileNameTypeOption && Engine().GetFileNameTypeOption() != 0;
  while (FolderListNext(entry.spec, &isFolder) == 1) {
    if (stopped || !((isFolder && folders) || (!isFolder && files))) continue;
    char name[kCatalogRoom] = {};
    // The listing gives long names already; only the short form needs the file system asked again.
    if (longNames || !Engine().SpecToFileNameText)
      FileSpecGetNameText(entry.spec, name, sizeof name);
    else
      Engine().SpecToFileNameText(entry.spec, name, sizeof name);
    if (name[0] == '.' || name[0] == '\0') continue;
    // The listing's block is counted in 16 bits: it ends with the names that fit.
    if (names.size() + std::strlen(name) + 1 > static_cast<size_t>(kCatalogMax)) {
      // The loop goes on calling FolderListNext until it no longer returns 1, but takes no more
      // names, not even a shorter one that would still fit.
      stopped = true;
      continue;
    }
    names += name;
    names += '\r';
  }
  // CR separates the names and does not end the list. An empty list is 0 with IOStatus 0, so the
  // script tells it from a failure by IOStatus.
  if (!names.empty()) names.pop_back();
  if (names.empty()) return 0;
  MemHandle block = StrNewHandleN(names.data(), static_cast<int32_t>(names.size()));
  if (!block) SetIOStatus(kIoNoMemory);
  return block;
}

}  // namespace

bool NotTrusting() { return FileLayerTrustMode() == 1; }

namespace {
uint32_t g_status_icon = 0;
}  // namespace

// The previous icon is kept and put back, so scopes can be nested as long as they end in reverse
// order, as local objects do.
IOStatusIconScope::IOStatusIconScope(uint32_t icon) : saved_(g_status_icon) { g_status_icon = icon; }
IOStatusIconScope::~IOStatusIconScope() { g_status_icon = saved_; }

void SetIOStatus(int32_t code) {
  Value v;
  SetValueInteger(code, &v);
  SetSysVarValue(g_status_icon ? g_status_icon : GetCallingIcon(), kIOStatusVar, 0, &v);
}

// Numbers are not converted: an argument that is no text gives the same empty string as a missing
// one.
std::string ArgumentText(int argc, const Value* argv, int at) {
  if (at >= argc || ValueType(&argv[at]) != kValueString) return {};
  const char* p = LockValueText(&argv[at]);
  std::string text = p ? p : "";
  UnlockValueText(&argv[at]);
  return text;
}

MemHandle ReadUrlReply(const char* url, const char* data, uint32_t flags) {
  const bool japanese = InJapaneseMode();
  // In Japanese mode two blocks are needed, raw for the reply as it comes and block for its
  // converted text. Otherwise the reply goes straight into block.
  MemHandle block = MemAlloc(kReplyBlock, kMemMovableZero);
  MemHandle raw = japanese && block ? MemAlloc(kReplyBlock, kMemMovableZero) : 0;
  if (!block || (japanese && !raw)) {
    if (block) MemFree(block);
    SetIOStatus(kIoNoMemory);
    return 0;
  }
  auto* text = static_cast<char*>(MemLock(block));
  char* reply = raw ? static_cast<char*>(MemLock(raw)) : text;
  // The buffer works both ways: it takes the data to post in and the reply out. Posted data is cut
  // at 524,287 bytes.
  if (data) {
    const size_t n = strnlen(data, kReplyBlock - 2);
    std::memcpy(reply, data, n);
    reply[n] = '\0';
  }
  auto readText = FileChannel().ReadText;
  // The reply comes in the channel block's data area: the plug-in refuses a length beyond it.
  const bool read = readText && readText(url, reply, std::min<uint32_t>(kReplyBlock, kItcDataSize), flags) == 0;
  reply[kReplyBlock - 1] = '\0';
  if (raw) {
    if (read) ConvertJapaneseText(reinterpret_cast<const uint8_t*>(reply), kReplyBlock, text, kReplyBlock);
    MemUnlock(raw);
    MemFree(raw);
  }
  if (!read) text[0] = '\0';
  MemUnlock(block);
  if (!read) {
    MemFree(block);
    SetIOStatus(kIoUrlUnread);
    return 0;
  }
  FinishText(block);
  return block;
}

MemHandle ReadExtFileText(const char* argument) {
  SetIOStatus(0);
  std::string buffer(kLongPathBuffer, '\0');
  if (!StoredPathToNative(argument, buffer.data(), kLongPathBuffer)) buffer.clear();
  const std::string path = buffer.c_str();
  // The scheme decides the route: a plain path is read from disk, a URL by the plug-in. A file URL
  // reaches local files too, so the trust test has to be repeated for it here; ReadLocalFile does
  // its own.
  if (!IsUrlScheme(path.c_str(), kSchemeHttp | kSchemeFile | kSchemeHttps)) return ReadLocalFile(path);
  if (NotTrusting() && !IsWebUrl(path.c_str())) {
    ShowAlert(kAlertNotTrusting, kRefusedLocalRead);
    SetIOStatus(kIoRefused);
    return 0;
  }
  return ReadUrlReply(path.c_str(), nullptr, kDefaultUrlTimeout);
}

void InstallFileFunctions() {
  SetSysFuncHandler(31097, FileTypeFn);
  SetSysFuncTextHandler(31061, ReadExtFileFn);
  SetSysFuncHandler(31060, WriteExtFileFn);
  SetSysFuncHandler(31084, AppendExtFileFn);
  SetSysFuncHandler(31096, DeleteFileFn);
  SetSysFuncTextHandler(31099, CatalogFn);
  SetSysFuncHandler(31100, CreateFolderFn);
  SetSysFuncHandler(31129, RenameFileFn);
}
