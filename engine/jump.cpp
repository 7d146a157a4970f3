/*
 * Moves the program from one piece to another and back again. The way back is a stack of return
 * entries held in one property block: PushJumpReturn adds an entry, PopJumpReturn takes the
 * newest, and ReturnToCallingPiece hands it to JumpToPiece. JumpToPiece gathers variables, saves
 * the run state, finds the target, closes the running piece and opens the target, going back to
 * the old piece if opening fails. SaveResumeFile writes the stack with the running piece on top,
 * for ReadResumeEntry and ReplaceJumpStack to read from disk.
 */
#include "engine/jump.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/exkernel.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/ev_sfunc.h"
#include "expr/exvar.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "modules/services.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kStackCountTag = 1;
constexpr uint16_t kStackEntryBase = 100;  // entry k is tag 100 + k
// An entry's tag has to fit in 16 bits: 65535 - 100 leaves 65435 entries, the last of which takes
// tag 65535. PushJumpReturn stops there and JumpStackBytesAreSound rejects a larger count.
constexpr uint32_t kStackMostEntries = 0xFFFFu - kStackEntryBase;
// These tags live inside an entry's own block, which is stored whole as the value of its stack
// tag, so tag 1 here does not collide with the stack's count tag.
constexpr uint16_t kEntryPieceTag = 1;
constexpr uint16_t kEntryRecordsTag = 2;
constexpr uint16_t kEntryTextTag = 3;
// The jump request's tags, as JumpFile writes them.
constexpr uint16_t kRequestTargetTag = 1;
constexpr uint16_t kRequestFolderTag = 2;

// A nonzero value on the running piece's root makes SaveResumeFile write a file even when the
// stack is empty.
constexpr uint32_t kAttrRootResumes = 0x2000308;
constexpr const char kResumeName[] = "RESUME";
constexpr const char kResumeExtension[] = "QK0";
constexpr const char kPieceExtension[] = "Q7R";
constexpr const char kPackagedExtension[] = "EXE";
constexpr const char kMapExtension[] = "qam";

constexpr uint32_t kOpenModeJump = 6;    // fit the window, no resume calculation (the jump runs it)
constexpr uint32_t kOpenModeReturn = 7;  // and restore the whole run state
constexpr uint32_t kOpenModeReopen = 3;
// The one OpenPiece result that makes JumpToPiece ask for another file; other failures go straight
// back to the previous piece.
constexpr int32_t kOpenFormatError = 5000;

constexpr uint16_t kSysVarUserName = 8232;
constexpr uint16_t kSysVarFirstName = 8233;
constexpr uint16_t kSysVarOrigWorkingDir = 8376;
constexpr uint32_t kCopyListFunction = 31222;

// Includes the terminator, so a transferred name holds at most 63 characters.
constexpr int kTransferNameSize = 64;
constexpr int kVolumeLabelSize = 41;

// The stack's block, owned here; 0 stands for an empty stack. It is made by the first push,
// swapped by ReplaceJumpStack and released through FreeJumpStack.
PropBlock g_stack = 0;

using Bytes = std::vector<uint8_t>;

uint32_t RootOf(uint16_t file) { return MakeNodeId(file, 1); }

// The bytes of a block up to its terminator (empty for none or an unterminated block).
Bytes UsedBytes(MemHandle h) {
  // Callers work on this copy and not on the locked block, so pointers from PropFind stay valid
  // while the block itself is changed. PopJumpReturn depends on that when it deletes the entry it
  // has just read.
  Bytes out;
  if (!h) return out;
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  if (!p) return out;
  out.assign(p, p + PropBlockUsedSize(p, static_cast<uint32_t>(MemSize(h))));
  MemUnlock(h);
  return out;
}

// Tag 1's u16; 0 when the tag is not exactly two bytes.
uint16_t CountOf(const uint8_t* data, uint32_t size) {
  // PropFind gives the start of the tag's record: the u16 length is at +2 and the data at +4. The
  // other readers below use the same offsets.
  const uint8_t* e = PropFind(data, size, kStackCountTag);
  return e && LoadU16LE(e + 2) == 2 ? LoadU16LE(e + 4) : 0;
}

bool SetCount(PropBlock h, uint16_t count) {
  uint8_t word[2];
  StoreU16LE(word, count);
  return PropSetH(h, kStackCountTag, word, sizeof word) != 0;
}

// ---- specs as flattened file-spec lists --------------------------------------------------------------

int32_t FlattenSpec(FileSpec* spec, Bytes* out) {
  // The spec is wrapped in a temporary one-item list, since the flat format is that of a list. On
  // failure the output is left empty, so a half-filled buffer cannot be stored by mistake.
  out->clear();
  if (!spec) return kSpecNull;
  FileSpecList* list = NewFileSpecList();
  if (!list) return kEngineErrNoMemory;
  int32_t e = FileSpecListAdd(list, spec);
  if (e == 0) {
    ModulesServices& m = Modules();
    const int32_t size = m.FileSpecListFlatSize ? m.FileSpecListFlatSize(list) : 0;
    // A tag's length has an upper limit, so a larger list is refused here; it is reported with the
    // same code as a lack of memory.
    if (size <= 0 || static_cast<uint32_t>(size) > kPropMaxLength) {
      e = kEngineErrNoMemory;
    } else {
      out->resize(static_cast<size_t>(size));
      if (!m.FileSpecListFlatten || m.FileSpecListFlatten(list, out->data()) != size) e = kEngineErrNoMemory;
    }
  }
  ReleaseObject(list);
  if (e) out->clear();
  return e;
}

// Loads a flattened list: false when it does not load; *spec (when asked) the spec it names, or null.
bool LoadSpecList(const uint8_t* data, uint32_t length, FileSpec** spec) {
  // With a null spec this is a pure check that the bytes load, as EntryIsSound uses it for the
  // records. Otherwise item 0 is taken out of the list before the list is released, and the caller
  // frees it.
  if (spec) *spec = nullptr;
  ModulesServices& m = Modules();
  if (!m.FileSpecListFromBytes) return false;
  FileSpecList* list = NewFileSpecList();
  if (!list) return false;
  const bool loaded = m.FileSpecListFromBytes(list, data, static_cast<int32_t>(length)) == 0;
  if (loaded && spec && m.FileSpecListTakeSpec) *spec = m.FileSpecListTakeSpec(list, 0);
  ReleaseObject(list);
  return loaded;
}

// The spec a tag of a block names: false when the tag is absent or does not load (or names nothing).
bool SpecOfTag(const uint8_t* block, uint32_t size, uint16_t tag, FileSpec** spec) {
  *spec = nullptr;
  // Stricter than LoadSpecList: a list that loads but yields no spec also counts as a failure.
  const uint8_t* e = PropFind(block, size, tag);
  if (!e || !LoadSpecList(e + 4, LoadU16LE(e + 2), spec)) return false;
  return *spec != nullptr;
}

void FreeSpec(FileSpec*& spec) {
  if (spec) FileSpecFree(spec);
  spec = nullptr;
}

// ---- checking a stack read from outside ---------------------------------------------------------------

bool EntryIsSound(const uint8_t* entry, uint32_t size) {
  // The piece is required, while records and text may be absent but must be well formed when
  // present. The piece's spec is loaded just to prove that it can be, then freed.
  if (PropBlockUsedSize(entry, size) == 0) return false;
  FileSpec* piece = nullptr;
  const bool named = SpecOfTag(entry, size, kEntryPieceTag, &piece);
  FreeSpec(piece);
  if (!named) return false;
  if (const uint8_t* records = PropFind(entry, size, kEntryRecordsTag))
    if (!LoadSpecList(records + 4, LoadU16LE(records + 2), nullptr)) return false;
  // The text is later used as a C string, so its terminator must lie within the stored length.
  if (const uint8_t* text = PropFind(entry, size, kEntryTextTag))
    if (!std::memchr(text + 4, 0, LoadU16LE(text + 2))) return false;
  return true;
}

// The "RESUME" file's bytes; empty when it cannot be read whole or is larger than a stack can be.
Bytes ReadWholeFile(FileSpec* file) {
  Bytes bytes;
  if (!file) return bytes;
  const int32_t size = FileSizeBySpec(file);
  // The limits are checked before anything is allocated, and a negative size, meaning the file
  // could not be measured, fails the first test.
  if (size < 3 || static_cast<uint32_t>(size) >= kPropBlockLimit) return bytes;
  OpenFileHandle h = FileOpen(file, kOpenRead);
  if (IsNoFile(h)) return bytes;
  bytes.resize(static_cast<size_t>(size));
  if (FileRead(h, bytes.data(), size, 0, 0) != size) bytes.clear();
  FileClose(h);
  return bytes;
}

// The stack of the file, checked whole: its used bytes, or empty.
Bytes ReadSoundStack(FileSpec* file) {
  Bytes bytes = ReadWholeFile(file);
  if (bytes.empty() || !JumpStackBytesAreSound(bytes.data(), static_cast<uint32_t>(bytes.size()))) return {};
  // Drops whatever follows the block's terminator, so an adopted stack holds its used bytes and no
  // tail from the file.
  bytes.resize(PropBlockUsedSize(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return bytes;
}

// ---- variable transfer --------------------------------------------------------------------------------

struct TransferEntry {
  // Owned by the list: an entry left in it is released by FreeTransfer, while AssignVariables
  // clears the value after passing it to a variable.
  Value value;
  char name[kTransferNameSize];
};
using TransferList = std::vector<TransferEntry>;

void FreeTransfer(TransferList* list) {
  for (TransferEntry& t : *list) FreeValue(&t.value);
  list->clear();
}

// A copy that owns what it holds: lists copied deep, as CopyList copies them. False when memory fails.
bool CopyOwned(uint32_t root, const Value* from, Value* to) {
  ClearValue(to);
  // Plain values need no more than CopyValue. Objects take the longer path below because the
  // result has to outlive the running piece, which JumpToPiece closes before the values are
  // assigned.
  if (!IsObjectValue(from)) return CopyValue(to, from) == 0;
  Value argument;
  if (CopyValue(&argument, from) != 0) return false;
  CallSysFunc(root, kCopyListFunction, 1, &argument, to);
  FreeValue(&argument);
  // The call's own result is not looked at; a copy whose type differs from the source is how a
  // failure is noticed.
  return ValueType(to) == ValueType(from);
}

bool AddTransfer(TransferList* list, uint32_t root, uint16_t id, const char* name) {
  // The entry starts zeroed and at most 63 characters are copied, so the name stays terminated.
  TransferEntry t{};
  std::strncpy(t.name, name, kTransferNameSize - 1);
  Value current;
  ClearValue(&current);
  GetVariableValue(root, id, 0, &current);
  if (!CopyOwned(root, &current, &t.value)) return false;
  list->push_back(t);
  return true;
}

// What CollectVariable needs between calls. The failed flag carries a memory failure out of the
// enumeration to CollectVariables.
struct Collecting {
  std::vector<std::string> patterns;
  TransferList* list;
  uint32_t root;
  bool failed;
};

// Called for each variable by ForEachVariable; returns 1 to go on and 0 after a failed copy.
// Variables that are unnamed or not of the user kind are passed over.
int CollectVariable(uint32_t, uint16_t id, const char* name, void* context) {
  auto* c = static_cast<Collecting*>(context);
  if (!name || !*name || VariableIdKind(id) != kVarKindUser) return 1;
  const char* end = name + std::strlen(name);
  for (const std::string& pattern : c->patterns) {
    // A pattern counts only if it matches up to the end of the name, not just a leading part.
    if (MatchWildcard(name, end, pattern.c_str(), 1, 0, 1) != end) continue;
    if (!AddTransfer(c->list, c->root, id, name)) {
      c->failed = true;
      return 0;
    }
    // Stops at the first matching pattern, so a variable that fits two patterns is carried once.
    break;
  }
  return 1;
}

// The patterns of the list text: its comma-separated items, each without the spaces before it.
std::vector<std::string> PatternsOf(const char* text) {
  std::vector<std::string> patterns;
  const std::string all = text;
  size_t start = 0;
  // For " a, b ,,c" the result is "a", "b " and "c": leading spaces go, trailing ones stay, and an
  // empty item is dropped. The test allows start == size, where an empty last item adds nothing.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    size_t first = start;
    while (first < comma && all[first] == ' ') ++first;
    if (first < comma) patterns.push_back(all.substr(first, comma - first));
    start = comma + 1;
  }
  return patterns;
}

// The running piece's variables the list names, and the learner's names; false when memory failed.
bool CollectVariables(const char* text, TransferList* list) {
  const uint16_t file = Engine().CurrentPieceFile;
  const uint32_t root = RootOf(file);
  Collecting c{PatternsOf(text), list, root, false};
  // With no piece running there are no user variables to visit, but the system variables below are
  // still collected.
  if (file) ForEachVariable(uint32_t{file} << 16, CollectVariable, &c);
  if (c.failed) return false;
  std::vector<uint16_t> always = {kSysVarUserName, kSysVarFirstName};
  // The folder the program started in is a local path: a piece that is not trusted does not get it.
  if (FileLayerTrustMode() != 1) always.push_back(kSysVarOrigWorkingDir);
  for (uint16_t id : always) {
    char name[kTransferNameSize] = {};
    // A system variable travels by name like the others, so one without a name is skipped.
    if (!SysVarName(id, name, sizeof name) || !*name) continue;
    // On failure the entries gathered so far stay in the list; JumpToPiece frees them.
    if (!AddTransfer(list, root, id, name)) return false;
  }
  return true;
}

// In list order, each value goes to the new piece's variable of its name; names it lacks are dropped.
void AssignVariables(TransferList* list) {
  const uint16_t file = Engine().CurrentPieceFile;
  for (TransferEntry& t : *list) {
    // Looked up by name in the piece that is now current, because ids from the old piece need not
    // mean the same variable here. This has to run after the target is opened.
    const uint16_t id = file ? VariableIdByName(uint32_t{file} << 16, t.name) : 0;
    if (id) {
      SetVariableValue(RootOf(file), id, 0, &t.value);
      // Clearing the entry without freeing it keeps FreeTransfer below from releasing the value
      // just handed to the variable.
      ClearValue(&t.value);
    }
  }
  FreeTransfer(list);
}

// ---- the jump -----------------------------------------------------------------------------------------

FileSpec* RunningRecordsSpec() {
  // Returns a borrowed pointer, or null when neither place has a spec. JumpToPiece duplicates it
  // before closing the piece.
  if (FileSpec* records = Shell().RunningPieceRecord.secondSpec) return records;
  return Display().RecordsFolderSpec;
}

// The records spec for the target: the folder kept, named after the target with "rec".
FileSpec* RecordsFor(FileSpec* records, FileSpec* target) {
  if (!records) return nullptr;
  // The caller owns the result. If the target gives no base name, the copy keeps the name it had.
  FileSpec* spec = FileSpecDup(records);
  char base[kPathBufferSize] = {};
  if (spec && FileSpecGetBaseName(target, base, sizeof base) == 0 && *base) SetSpecNameFitted(spec, base);
  return spec;
}

constexpr int kUrlBufferSize = 2048;

bool NamesFolder(FileSpec* spec) {
  char folder[kPathBufferSize] = {};
  return FileSpecGetFolder(spec, folder, sizeof folder) == 0 && *folder;
}

// The target, looked for in the running piece's folder when it names none: beside the running piece's URL
// for a piece on the web. A new spec (null when none can be made).
FileSpec* TargetBesideRunning(FileSpec* target, FileSpec* running) {
  // For a local running piece, the folder is added only to a local target that names none; a
  // target with its own folder or a URL is duplicated unchanged.
  if (!running || !FileSpecIsInternet(running)) {
    FileSpec* spec = FileSpecDup(target);
    char folder[kPathBufferSize] = {};
    if (spec && running && !FileSpecIsInternet(spec) && !NamesFolder(spec) &&
        FileSpecGetFolder(running, folder, sizeof folder) == 0 && *folder)
      FileSpecSetFolder(spec, folder);
    return spec;
  }
  // A name without a folder or scheme, from a local or an internet spec.
  char name[kUrlBufferSize] = {};
  // Bare means there is nothing to say where the target lies: for an internet spec no scheme and
  // no slash, for a local one no folder.
  const bool bare = FileSpecIsInternet(target)
                        ? FileSpecGetFullPath(target, name, sizeof name) == 0 &&
                              !IsUrlScheme(name, kSchemeHttp | kSchemeFile | kSchemeHttps) && !std::strchr(name, '/')
                        : !NamesFolder(target) && FileSpecGetNameText(target, name, sizeof name) == 0;
  char base[kUrlBufferSize] = {};
  char* slash = nullptr;
  if (bare && *name && FileSpecGetFullPath(running, base, sizeof base) == 0) slash = std::strrchr(base, '/');
  // The room after the last slash includes the terminator: with the slash at offset 99, 2048 - 100
  // = 1948 bytes remain and a name of up to 1947 characters fits. A name that is too long, or a
  // target that is not bare, is used as it stands.
  if (!slash || std::strlen(name) >= sizeof base - static_cast<size_t>(slash + 1 - base)) return FileSpecDup(target);
  // Replaces the last part of the running piece's URL: a path ending in "course/start" with the
  // name "next" becomes "course/next".
  std::strcpy(slash + 1, name);
  FileSpec* spec = nullptr;
  if (NewInternetSpecFromUrl(base, &spec) != 0) FreeSpec(spec);
  return spec;
}

// A size of 0 counts as existing; a negative size means the file was not found or could not be
// measured.
bool Exists(FileSpec* spec) { return FileSizeBySpec(spec) >= 0; }

// The caller frees the result, which is null when there is no records spec to take the folder
// from.
FileSpec* ResumeFileBeside(FileSpec* records) {
  FileSpec* file = records ? FileSpecDup(records) : nullptr;
  if (file) SetResumeFileName(file);
  return file;
}

}  // namespace

// ---- the stack ------------------------------------------------------------------------------------------

int JumpStackIsEmpty() {
  // Also true for a block whose count is 0, which is what remains after the last entry is popped.
  const Bytes bytes = UsedBytes(g_stack);
  return bytes.empty() || CountOf(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
}

std::vector<uint8_t> JumpStackBytes() { return UsedBytes(g_stack); }

// Checks the whole stack before it is adopted: the count must be a two-byte tag and entries 1 to n
// must each be present and sound. With a count of 3, tags 101, 102 and 103 are required. A count
// of 0 passes as an empty stack.
int JumpStackBytesAreSound(const uint8_t* data, uint32_t size) {
  if (!data || PropBlockUsedSize(data, size) == 0) return 0;
  const uint8_t* countTag = PropFind(data, size, kStackCountTag);
  if (!countTag || LoadU16LE(countTag + 2) != 2) return 0;
  const uint16_t n = LoadU16LE(countTag + 4);
  if (n > kStackMostEntries) return 0;
  for (uint32_t k = 1; k <= n; ++k) {
    const uint8_t* entry = PropFind(data, size, static_cast<uint16_t>(kStackEntryBase + k));
    if (!entry || !EntryIsSound(entry + 4, LoadU16LE(entry + 2))) return 0;
  }
  return 1;
}

// Adds the entry or shows an alert; the caller gets no result. The entry is built in a block of
// its own and copied into the stack last, so a failure part way leaves the earlier entries as they
// were.
void PushJumpReturn(FileSpec* piece, FileSpec* records, const char* text) {
  bool stored = false;
  if (!g_stack) {
    g_stack = PropBlockNew();
    if (g_stack && !SetCount(g_stack, 0)) FreeJumpStack();
  }
  PropBlock entry = g_stack ? PropBlockNew() : 0;
  if (entry) {
    Bytes flat;
    stored = FlattenSpec(piece, &flat) == 0 &&
             PropSetH(entry, kEntryPieceTag, flat.data(), static_cast<uint32_t>(flat.size())) != 0;
    if (stored && records)
      stored = FlattenSpec(records, &flat) == 0 &&
               PropSetH(entry, kEntryRecordsTag, flat.data(), static_cast<uint32_t>(flat.size())) != 0;
    if (stored && text) {
      // The terminator is stored too, because EntryIsSound requires it when the stack is read back
      // from a file.
      const size_t length = std::strlen(text) + 1;
      stored = length <= kPropMaxLength && PropSetH(entry, kEntryTextTag, text, static_cast<uint32_t>(length)) != 0;
    }
    if (stored) {
      const Bytes bytes = UsedBytes(entry);
      const Bytes stack = UsedBytes(g_stack);
      const uint32_t count = uint32_t{CountOf(stack.data(), static_cast<uint32_t>(stack.size()))} + 1;
      const auto tag = static_cast<uint16_t>(kStackEntryBase + count);
      // With two entries on the stack, the new one goes under tag 103 and the count then becomes
      // 3. Writing the entry before the count means the count does not cover a missing entry.
      stored = count <= kStackMostEntries && !bytes.empty() &&
               PropSetH(g_stack, tag, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
      if (stored && !SetCount(g_stack, static_cast<uint16_t>(count))) {
        // The count still has its old value, so the entry just added is removed to match it.
        PropDelete(g_stack, tag);
        stored = false;
      }
    }
    MemFree(entry);
  }
  if (!stored) ShowAlert(kAlertJumpCancelled, kJumpItemStackFull);
}

// Outputs are reset first, so they are empty whenever 0 is returned. On success the caller owns
// both specs, and the records are null when the entry had none.
int32_t PopJumpReturn(FileSpec** piece, FileSpec** records, char* text, int32_t size) {
  if (piece) *piece = nullptr;
  if (records) *records = nullptr;
  if (text && size > 0) text[0] = 0;
  const Bytes stack = UsedBytes(g_stack);
  const auto stackSize = static_cast<uint32_t>(stack.size());
  const uint16_t n = stack.empty() ? 0 : CountOf(stack.data(), stackSize);
  if (n == 0) return 0;
  const auto tag = static_cast<uint16_t>(kStackEntryBase + n);
  const uint8_t* e = PropFind(stack.data(), stackSize, tag);
  if (!e) return 0;
  const uint8_t* entry = e + 4;
  const uint32_t entrySize = LoadU16LE(e + 2);
  FileSpec* p = nullptr;
  // An entry that does not load stays on the stack; it is deleted only after its specs have been
  // read.
  if (!SpecOfTag(entry, entrySize, kEntryPieceTag, &p)) {
    FreeSpec(p);
    return 0;
  }
  FileSpec* r = nullptr;
  if (const uint8_t* recordsTag = PropFind(entry, entrySize, kEntryRecordsTag)) {
    if (!LoadSpecList(recordsTag + 4, LoadU16LE(recordsTag + 2), &r)) {
      FreeSpec(p);
      return 0;
    }
  }
  if (text && size > 0) {
    if (const uint8_t* t = PropFind(entry, entrySize, kEntryTextTag)) {
      const uint32_t length = LoadU16LE(t + 2);
      // Cuts the text to fit: with 10 stored bytes and a buffer of 5, 4 bytes are copied and the
      // fifth is the terminator.
      const uint32_t copied = length < static_cast<uint32_t>(size) ? length : static_cast<uint32_t>(size) - 1;
      std::memcpy(text, t + 4, copied);
      text[copied] = 0;
    }
  }
  PropDelete(g_stack, tag);
  SetCount(g_stack, static_cast<uint16_t>(n - 1));
  if (piece) *piece = p;
  else FreeSpec(p);
  if (records) *records = r;
  else FreeSpec(r);
  return 1;
}

int32_t ReplaceJumpStack(FileSpec* file) {
  const Bytes bytes = ReadSoundStack(file);
  if (bytes.empty()) return 0;
  // The copy is made before the old stack is freed, so an unreadable file or a lack of memory
  // leaves the current stack in place.
  MemHandle adopted = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (!adopted) return 0;
  FreeJumpStack();
  g_stack = adopted;
  return 1;
}

int32_t ReadResumeEntry(FileSpec* file, FileSpec** top) {
  // Looks at the newest entry's piece without touching the stack in memory. An empty stack in the
  // file gives 0, although ReplaceJumpStack would accept it.
  if (top) *top = nullptr;
  const Bytes bytes = ReadSoundStack(file);
  if (bytes.empty()) return 0;
  const auto size = static_cast<uint32_t>(bytes.size());
  const uint16_t n = CountOf(bytes.data(), size);
  if (n == 0) return 0;
  const uint8_t* e = PropFind(bytes.data(), size, static_cast<uint16_t>(kStackEntryBase + n));
  FileSpec* piece = nullptr;
  if (!e || !SpecOfTag(e + 4, LoadU16LE(e + 2), kEntryPieceTag, &piece)) {
    FreeSpec(piece);
    return 0;
  }
  if (top) *top = piece;
  else FreeSpec(piece);
  return 1;
}

void FreeJumpStack() {
  if (g_stack) MemFree(g_stack);
  // Resetting the handle lets this be called again, and makes the next push start a new block.
  g_stack = 0;
}

void SetResumeFileName(FileSpec* spec) {
  if (!spec) return;
  FileSpecSetName(spec, kResumeName);
  FileSpecSetExtension(spec, kResumeExtension);
  // The spec holds the extension both as text and as a packed code, so both are set together.
  uint32_t code = 0;
  PackExtension(&code, kResumeExtension);
  FileSpecSetExtCode(spec, code);
}

// ---- the jump request -----------------------------------------------------------------------------------

int32_t WriteJumpRequestSpecs(uint32_t block, FileSpec* target, FileSpec* folder) {
  // Stops at the first error, which can leave the target already in the block when the folder
  // fails. A null target is an error, a null folder is simply left out.
  Bytes flat;
  if (int32_t e = FlattenSpec(target, &flat)) return e;
  if (!PropSetH(block, kRequestTargetTag, flat.data(), static_cast<uint32_t>(flat.size()))) return kEngineErrNoMemory;
  if (!folder) return 0;
  if (int32_t e = FlattenSpec(folder, &flat)) return e;
  return PropSetH(block, kRequestFolderTag, flat.data(), static_cast<uint32_t>(flat.size())) ? 0 : kEngineErrNoMemory;
}

int32_t ReadJumpRequestSpecs(uint32_t block, FileSpec** target, FileSpec** folder) {
  *target = nullptr;
  *folder = nullptr;
  // Any failure gives the no-memory code and leaves both specs null. A missing folder tag is not a
  // failure; the folder then stays null.
  const Bytes bytes = UsedBytes(block);
  const auto size = static_cast<uint32_t>(bytes.size());
  if (bytes.empty() || !SpecOfTag(bytes.data(), size, kRequestTargetTag, target)) {
    FreeSpec(*target);
    return kEngineErrNoMemory;
  }
  if (const uint8_t* e = PropFind(bytes.data(), size, kRequestFolderTag)) {
    if (!LoadSpecList(e + 4, LoadU16LE(e + 2), folder)) {
      FreeSpec(*target);
      return kEngineErrNoMemory;
    }
  }
  return 0;
}

// ---- finding the target -----------------------------------------------------------------------------

int32_t LocatePiece(FileSpec* spec, FileSpec** found, uint32_t exactName) {
  *found = spec ? FileSpecDup(spec) : nullptr;
  FileSpec* s = *found;
  if (!s) return kLocateNotFound;
  // A piece on the web is reached through its map file.
  if (FileSpecIsInternet(s)) {
    // Success here means that the name was formed, not that the map was reached; a missing one
    // shows up when the piece is opened.
    FileSpecSetExtension(s, kMapExtension);
    return kLocateFound;
  }
  if (Exists(s)) return kLocateFound;
  if (exactName) return kLocateNotFound;
  // The name is tried as given first, then with Q7R, then with EXE. An EXE counts only if it has a
  // nonzero header offset, so an ordinary program of the same name is not taken for a piece.
  FileSpecSetExtension(s, kPieceExtension);
  if (Exists(s)) return kLocateFound;
  FileSpecSetExtension(s, kPackagedExtension);
  if (Exists(s) && ReadExeHeaderOffsetSpec(s) != 0) return kLocateFound;
  // Even when nothing is found the caller receives a spec, now with the piece extension, and must
  // free it.
  FileSpecSetExtension(s, kPieceExtension);
  return kLocateNotFound;
}

int32_t AskForPiece(const char* volumeLabel, FileSpec** chosen) {
  *chosen = nullptr;
  FileDialogRequest request;
  request.templateId = 1000;
  request.titleIndex = 1;
  request.filterIndex = 1;
  request.folderKind = 1;  // the courses' folder
  if (!Shell().ChooseFile || !Shell().ChooseFile(&request, volumeLabel)) {
    // A dialog that returns no success may still have filled in a spec, which is freed here.
    if (request.chosen) FileSpecFree(request.chosen);
    return 0;
  }
  *chosen = request.chosen;
  return *chosen ? 1 : 0;
}

// ---- the jump ---------------------------------------------------------------------------------------

int32_t JumpToPiece(FileSpec* target, FileSpec* records, const char* variables, uint32_t flags, FileSpec* out) {
  // A result of 0 means the target was not entered. The caller keeps ownership of target, records
  // and out, but records is overwritten on success.
  if (!target) return 0;
  ShellServices& shell = Shell();
  // 1-2. What goes along: the records when they have no file of their own, the variables the list names.
  const bool carry = (flags & kJumpCarryRecords) && RecordsFileIsMemoryOnly();
  TransferList transfer;
  // Collected before any restart, so the values go along as they stood when the jump was asked
  // for. A null list carries nothing, not even the learner's names.
  if (variables && !CollectVariables(variables, &transfer)) {
    FreeTransfer(&transfer);
    ShowAlert(kAlertJumpCancelled, kJumpItemNoMemoryForVariables);
    return 0;
  }
  // 3.
  if (flags & kJumpRestartFirst) RestartPiece();
  Display().UpdateScreen();
  // 4. Where we come from.
  FileSpec* previous = shell.OpenPieceSpec ? FileSpecDup(shell.OpenPieceSpec) : nullptr;
  // Duplicates, because they are needed after ClosePiece, to reopen the old piece or to report its
  // records.
  FileSpec* previousRecords = RunningRecordsSpec() ? FileSpecDup(RunningRecordsSpec()) : nullptr;
  if (out && previous) FileSpecCopy(out, previous);
  // 5. The run state is saved before the piece goes; carried records are written beside the target's.
  if (carry) ArmRecordsSaveAs(records);
  char label[kVolumeLabelSize] = {};
  FileSpecGetDisplayName(target, label, sizeof label, 0);
  SaveRunState((flags & kJumpCarryRecords) ? 1 : 0);
  // The redirection must cover only the save above, so it is lifted before anything else can write
  // records.
  if (carry) ArmRecordsSaveAs(nullptr);
  // 6-7. The target's file.
  FileSpec* piece = TargetBesideRunning(target, previous);
  FileSpec* found = nullptr;
  if (!piece || LocatePiece(piece, &found, flags & kJumpExactName) != kLocateFound) {
    // AskForPiece overwrites the pointer without freeing it, so the spec left by a failed search
    // has to go first.
    FreeSpec(found);
    AskForPiece(label, &found);
  }
  FreeSpec(piece);
  // The learner cancelled. The running piece has not been closed yet, so nothing needs reopening.
  if (!found) {
    FreeTransfer(&transfer);
    FreeSpec(previous);
    FreeSpec(previousRecords);
    return 0;
  }
  piece = found;
  // 8-10. Out of the running piece, into the target (asking again for a file that is not a piece).
  FileSpec* targetRecords = RecordsFor(records, piece);
  ClosePiece(1);
  const uint32_t mode = (flags & kJumpReturnMode) ? kOpenModeReturn : kOpenModeJump;
  int32_t opened = shell.OpenPiece(piece, targetRecords, mode, 1);
  while (opened == kOpenFormatError) {
    FileSpec* chosen = nullptr;
    // Cancelling leaves the format error in place, which leads to the failure path below.
    if (!AskForPiece(label, &chosen)) break;
    FreeSpec(piece);
    FreeSpec(targetRecords);
    piece = chosen;
    targetRecords = RecordsFor(records, piece);
    opened = shell.OpenPiece(piece, targetRecords, mode, 1);
  }
  FreeSpec(piece);
  FreeSpec(targetRecords);
  if (opened != 0) {
    // 11. Back where we were, with the run state just saved.
    FreeTransfer(&transfer);
    // The copies made earlier name the piece and its records, since ClosePiece has already run.
    if (previous) shell.OpenPiece(previous, previousRecords, kOpenModeReopen, 1);
    FreeSpec(previous);
    FreeSpec(previousRecords);
    return 0;
  }
  // 12.
  AssignVariables(&transfer);
  BroadcastStateMessage(kModuleStateDisplayResumed);
  if (plat::HWND window = Display().PresentationWindowHandle) {
    // Marks the window as painted first, so the full repaint is not followed by a second one for
    // areas still waiting.
    plat::ValidateRect(window, nullptr);
    Display().RepaintWholeWindow();
  }
  // Runs after AssignVariables, so the calculation sees the values brought from the old piece.
  RunResumeIconCalc();
  // Hands the records of the piece just left back through the caller's own spec.
  if (records && previousRecords) FileSpecCopy(records, previousRecords);
  FreeSpec(previous);
  FreeSpec(previousRecords);
  return 1;
}

uint32_t ReturnToCallingPiece(uint32_t restart) {
  FileSpec* piece = nullptr;
  FileSpec* records = nullptr;
  // One byte larger than the longest tag, so the popped text is not cut.
  std::vector<char> text(kPropMaxLength + 1, 0);
  // Returns 0 only when no entry could be popped; once one is, the result is 1 even if the jump
  // fails.
  if (!PopJumpReturn(&piece, &records, text.data(), static_cast<int32_t>(text.size()))) return 0;
  const char* list = text[0] ? text.data() : nullptr;
  const uint16_t file = Engine().CurrentPieceFile;
  // Read before the jump, while the piece that holds the transition is still open; it is set as
  // pending once the jump succeeds.
  const uint32_t transition = Display().CarryReturnTransition ? Display().CarryReturnTransition(file ? RootOf(file) : 0) : 0;
  // Made of the same kind as the open piece's spec, since JumpToPiece copies that spec into it.
  FileSpec* left = Shell().OpenPieceSpec && FileSpecIsInternet(Shell().OpenPieceSpec) ? NewInternetSpec() : NewFileSpec();
  const int32_t jumped = left ? JumpToPiece(piece, records, list, restart ? 11u : 10u, left) : 0;
  if (jumped == 1) {
    Display().ResetPendingTransition();
    Display().SetPendingTransitionNumber(static_cast<int32_t>(transition));
    if (FileSpec* resume = ResumeFileBeside(RunningRecordsSpec())) {
      // The program is back in the calling piece, so a resume file beside its records is removed.
      FileDelete(resume);
      FileSpecFree(resume);
    }
  } else {
    // The entry was already popped, so it is put back for another try.
    PushJumpReturn(piece, records, list);
  }
  FreeSpec(left);
  FreeSpec(piece);
  FreeSpec(records);
  return 1;
}

void SaveResumeFile() {
  FileSpec* file = ResumeFileBeside(RunningRecordsSpec());
  if (!file) return;
  const uint16_t pieceFile = Engine().CurrentPieceFile;
  const bool resumes = pieceFile && NodeGetAttr(RootOf(pieceFile), kAttrRootResumes) != 0;
  // Nothing to come back to and a piece that does not resume: a resume file from an earlier run is
  // deleted too.
  if (JumpStackIsEmpty() && !resumes) {
    FileDelete(file);
    FileSpecFree(file);
    return;
  }
  // The running piece goes on top for the file only: a save that the program outlives (a close the
  // learner cancels) leaves the stack as it was, so a second save does not stack the piece twice.
  const Bytes before = UsedBytes(g_stack);
  // With two entries in memory the file gets three, the running piece being the one
  // ReadResumeEntry reports, and the stack in memory goes back to two below.
  if (Shell().OpenPieceSpec) PushJumpReturn(Shell().OpenPieceSpec, Shell().RunningPieceRecord.secondSpec, nullptr);
  const Bytes bytes = UsedBytes(g_stack);
  FileDelete(file);
  bool written = false;
  if (!bytes.empty() && FileCreate(file) == 0) {
    OpenFileHandle h = FileOpen(file, kOpenWrite);
    if (!IsNoFile(h)) {
      const auto size = static_cast<int32_t>(bytes.size());
      written = FileWrite(h, bytes.data(), size, 0, 0) == size;
      FileClose(h);
    }
  }
  // A partly written file is deleted, so none is left behind for a later start to read.
  if (!written) FileDelete(file);
  FreeJumpStack();
  if (!before.empty()) g_stack = MemNewCopy(before.data(), static_cast<int32_t>(before.size()));
  FileSpecFree(file);
}

void InstallJumpServices() {
  EngineServices& e = Engine();
  // The table's entries take a MemHandle where these functions take a uint32_t block, so a small
  // lambda passes it on; the others are assigned directly.
  e.WriteJumpRequestSpecs = [](MemHandle block, FileSpec* target, FileSpec* folder) -> int32_t {
    return WriteJumpRequestSpecs(block, target, folder);
  };
  e.ReadJumpRequestSpecs = [](MemHandle block, FileSpec** target, FileSpec** folder) -> int32_t {
    return ReadJumpRequestSpecs(block, target, folder);
  };
  e.PushJumpReturn = PushJumpReturn;
  e.PopJumpReturn = PopJumpReturn;
  e.ReplaceJumpStack = ReplaceJumpStack;
  e.ReadResumeEntry = ReadResumeEntry;
  e.SetResumeFileName = SetResumeFileName;
  e.JumpToPiece = JumpToPiece;
  e.FreeJumpStack = FreeJumpStack;
  Later().SaveResumeFile = SaveResumeFile;
}
