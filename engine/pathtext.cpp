/*
 * Turns file specs into the texts that system variables show. Most texts pass through Converted,
 * which duplicates the spec and rewrites the copy's names and drive as the two options ask, after
 * which one part of it is read out. The location functions choose which spec to show, with
 * separate paths for a piece opened from the internet. They ignore error codes and measure the
 * buffer instead, which works because the conversions leave it empty on failure. Their callers
 * must therefore pass a real buffer of at least one byte.
 */
#include "engine/pathtext.h"

#include <cstring>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/node.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/sysvar_get.h"
#include "platform/vinstall.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kPathTypeVar = 8387;
constexpr uint16_t kFileNameTypeVar = 8388;
constexpr uint32_t kPathTypeAttr = 0x020A0780;
constexpr uint32_t kFileNameTypeAttr = 0x020A0640;
constexpr int32_t kUntitledString = 1508;
constexpr int32_t kSpecError = 2;

// The folder the program started in, kept for the whole run.
FileSpec* g_start_folder = nullptr;

// A stored variable wins over the root icon's attribute, even when its value is 0. The integer
// conversion runs on a copy, which is freed here.
int32_t Option(uint16_t variable, uint32_t attribute) {
  Value v;
  ClearValue(&v);
  if (ReadStoredSysVar(variable, &v)) {
    Value copy;
    ClearValue(&copy);
    CopyValue(&copy, &v);
    ConvertValue(&copy, kValueInteger);
    const int32_t n = ValueInteger(&copy);
    FreeValue(&copy);
    return n;
  }
  const uint16_t file = Engine().CurrentPieceFile;
  if (!file) return 0;
  // The file number fills the high half of the node id and 1 the low half, so file 3 gives
  // 0x00030001. The cast widens the number before the shift.
  return static_cast<int32_t>(NodeGetAttr(static_cast<NodeId>(file) << 16 | 1, attribute));
}

// Passes the code through, so a caller can clear the buffer and return its error in one
// expression.
int32_t Empty(char* buffer, int32_t size, int32_t code) {
  if (buffer && size > 0) buffer[0] = '\0';
  return code;
}

// A working copy of a spec in the forms the options choose.
class Converted {
 public:
  explicit Converted(FileSpec* source) {
    if (!source) return;
    copy_ = FileSpecDup(source);
    // Internet specs stay as they are, since short names and drive letters apply only to disk
    // paths.
    if (!copy_ || FileSpecIsInternet(copy_)) return;
    // The names first: their conversion writes the path again in its own form, which would undo the
    // drive letter.
    if (GetFileNameTypeOption() == 0)
      FileSpecToShortNames(copy_);
    else
      FileSpecToLongNames(copy_);
    if (GetPathTypeOption() == 0) FileSpecMapUncToDrive(copy_);
  }
  ~Converted() {
    if (copy_) FileSpecFree(copy_);
  }
  // The destructor frees the spec, so a copied object would free it twice.
  Converted(const Converted&) = delete;
  Converted& operator=(const Converted&) = delete;
  FileSpec* spec() const { return copy_; }

 private:
  FileSpec* copy_ = nullptr;
};

bool PieceIsInternet() {
  FileSpec* piece = Shell().OpenPieceSpec;
  return piece && FileSpecIsInternet(piece);
}

int32_t Length(const char* buffer) { return static_cast<int32_t>(std::strlen(buffer)); }

int32_t FileLocationText(char* buffer, int32_t size) {
  // A piece from the internet has no local folder to show, so the program's folder stands in for
  // it. If that spec stays null, the text comes out empty.
  if (PieceIsInternet()) {
    FileSpec* program = nullptr;
    ProgramFolderSpec(&program);
    SpecToDisplayPath(program, buffer, size);
    if (program) FileSpecFree(program);
  } else {
    SpecToDisplayPath(Shell().OpenPieceSpec, buffer, size);
  }
  return Length(buffer);
}

int32_t RecordsLocationText(char* buffer, int32_t size) {
  SpecToDisplayPath(Display().RecordsFolderSpec, buffer, size);
  return Length(buffer);
}

int32_t UserDataPathText(char* buffer, int32_t size) {
  char folder[plat::MAX_PATH + 1] = {};
  plat::GetAppDataFolderA(folder, sizeof folder);
  std::strcat(folder, "\\");
  FileSpec* spec = nullptr;
  // Success needs both a zero result and a spec; the spec is freed below even when the result was
  // an error.
  if (FileSpecFromFolderText(folder, &spec) == 0 && spec)
    SpecToDisplayPath(spec, buffer, size);
  else
    Empty(buffer, size, 0);
  if (spec) FileSpecFree(spec);
  return Length(buffer);
}

// Gives an empty text until CaptureOrigWorkingDir has filled the start folder.
int32_t OrigWorkingDirText(char* buffer, int32_t size) {
  SpecToDisplayPath(g_start_folder, buffer, size);
  return Length(buffer);
}

int32_t NetLocationText(char* buffer, int32_t size) {
  Empty(buffer, size, 0);
  // Reads the folder from the spec itself, with no conversion, and wipes whatever a failed read
  // left behind. Pieces that are not on the internet give an empty text.
  if (PieceIsInternet() && FileSpecGetFolder(Shell().OpenPieceSpec, buffer, size) != 0) Empty(buffer, size, 0);
  return Length(buffer);
}

int32_t PieceFileNameText(char* buffer, int32_t size) {
  FileSpec* piece = Shell().OpenPieceSpec;
  Empty(buffer, size, 0);
  if (piece && PieceIsInternet())
    FileSpecGetNameText(piece, buffer, size);
  else if (piece)
    SpecToFileNameText(piece, buffer, size);
  // Covers both no open piece and a name that could not be read: either way the buffer is still
  // empty and the string table supplies the text.
  if (!buffer[0]) LoadResString(buffer, size, kUntitledString, 0);
  return Length(buffer);
}

}  // namespace

// Defined outside the unnamed namespace because the header declares both options; Converted above
// already calls them through those declarations.
int32_t GetPathTypeOption() { return Option(kPathTypeVar, kPathTypeAttr); }
int32_t GetFileNameTypeOption() { return Option(kFileNameTypeVar, kFileNameTypeAttr); }

namespace {

// One part of a converted copy of the spec.
int32_t ConvertedPart(FileSpec* spec, char* buffer, int32_t size, int32_t (*part)(FileSpec*, char*, int32_t)) {
  Empty(buffer, size, 0);
  Converted c(spec);
  // A null spec and a failed duplication both end here with the same error.
  if (!c.spec()) return Empty(buffer, size, kSpecError);
  const int32_t e = part(c.spec(), buffer, size);
  return e ? Empty(buffer, size, e) : 0;
}

}  // namespace

int32_t SpecToDisplayPath(FileSpec* spec, char* buffer, int32_t size) {
  return ConvertedPart(spec, buffer, size, FileSpecGetFolder);
}

int32_t SpecToPathText(FileSpec* spec, char* buffer, int32_t size) {
  Empty(buffer, size, 0);
  Converted c(spec);
  int32_t e = c.spec() ? FileSpecGetFullPath(c.spec(), buffer, size) : kSpecError;
  // Falls back to the caller's own spec when the converted copy fails or gives nothing, so the
  // path may come back in its unconverted form. The second result then replaces the first error;
  // with a null spec the first error stands.
  if ((e != 0 || !buffer[0]) && spec) e = FileSpecGetFullPath(spec, buffer, size);
  return e ? Empty(buffer, size, e) : 0;
}

int32_t SpecToFileNameText(FileSpec* spec, char* buffer, int32_t size) {
  return ConvertedPart(spec, buffer, size, FileSpecGetNameText);
}

// The spec is allocated once and kept; a later call refills it, so the call belongs at the start,
// before anything changes the current folder.
void CaptureOrigWorkingDir() {
  if (!g_start_folder) g_start_folder = NewFileSpec();
  if (g_start_folder) GetCurrentFolder(0, g_start_folder);
}

// The location functions are private to this unit, so these entries are the way other code reaches
// them.
void InstallPathTextServices() {
  EngineServices& e = Engine();
  e.GetPathTypeOption = GetPathTypeOption;
  e.GetFileNameTypeOption = GetFileNameTypeOption;
  e.SpecToPathText = SpecToPathText;
  e.SpecToFileNameText = SpecToFileNameText;
  e.GetFileLocationText = FileLocationText;
  e.GetRecordsLocationText = RecordsLocationText;
  e.GetUserDataPathText = UserDataPathText;
  e.GetOrigWorkingDirText = OrigWorkingDirText;
  e.GetNetLocationText = NetLocationText;
  e.GetPieceFileNameText = PieceFileNameText;
  e.CaptureOrigWorkingDir = CaptureOrigWorkingDir;
}
