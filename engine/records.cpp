#include "engine/records.h"

#include <cstring>
#include <string>

#include "base/aprintf.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/record.h"
#include "base/rmcheck.h"
#include "expr/fgroup.h"
#include "platform/text.h"
#include "shell/services.h"

namespace {

constexpr char kRecordsTypeCode[] = "WSTU";
constexpr char kRecordsExtension[] = "rec";
// Folder, name and extension together stay below the path limit (260 with its NUL).
constexpr size_t kMaxPathText = 260;
constexpr int32_t kNoMemory = 8;

bool g_open = false;
bool g_memory_only = false;
FileSpec* g_spec = nullptr;  // our copy of the open file's spec
int32_t g_last_error = 0;
bool g_alert_shown = false;
FileSpec* g_save_as = nullptr;
bool g_write_back_held = false;

RecordId UserRecord(uint16_t number) { return MakeRecordId(kUserRecordsSlot, number); }

// Records the outcome of a records operation and reports a failure.
int32_t Checked(int32_t error) {
  g_last_error = error;
  if (error) CheckRecordsError();
  return error;
}

// Errors that say the file is there but does not hold a records file we can read. Its contents are
// lost either way; "too new" is left out, since a later runtime can still read that file.
bool IsUnreadableContents(int32_t error) {
  return error >= kErrDamaged && error <= kErrCompactWrite && error != kErrTooNew;
}

int32_t OpenSlot(FileSpec* spec) {
  return OpenRecordFile(spec, kUserRecordsSlot, kRecOpenWritable, nullptr, kRecordsTypeCode, 1);
}

void Publish() {
  EngineServices& e = Engine();
  e.UserRecordsFile = g_open ? kUserRecordsSlot : 0;
  e.UserRecordsFileId = g_open ? kUserRecordsSlot : 0;
  e.UserRecordsSpec = g_open ? g_spec : nullptr;
}

// The user-record walk's callback in the form of the property-block walk.
struct TagWalk {
  UserRecordTagCallback callback;
  void* context;
};

int WalkOneTag(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* walk = static_cast<TagWalk*>(context);
  int32_t replaced = 0;
  const int32_t go_on = walk->callback(tag, data, static_cast<int32_t>(length), walk->context, &replaced);
  if (replaced) *changed = 1;
  return go_on != 0;
}

}  // namespace

int32_t OpenRecordsFile(FileSpec* spec, uint32_t create) {
  if (g_open) CloseRecordsFile();
  g_last_error = 0;
  // A spec of a memory-based file has no volume to measure.
  if (create && spec && !FileSpecIsMemory(spec)) {
    if (FileInUseByOtherRuntime(spec, 1) == 32) return g_last_error = kRecordsErrInUse;
    if (VolumeFreeBytes(spec) < kRecordsMinFreeBytes)
      return g_last_error = PathExists(spec) ? kRecordsErrDiskFull : kRecordsErrNoFolder;
  }
  int32_t error = OpenSlot(spec);
  // The unreadable file is kept beside the fresh one, so that nothing of the learner's is destroyed.
  if (error && spec && IsUnreadableContents(error) && FileMoveAside(spec) == 0) error = OpenSlot(spec);
  g_last_error = error;
  if (error) return error;
  g_open = true;
  g_memory_only = !spec || FileSpecIsMemory(spec);
  g_spec = spec ? FileSpecDup(spec) : nullptr;
  Publish();
  return 0;
}

void CloseRecordsFile() {
  if (!g_open) return;
  g_last_error = g_write_back_held ? 0 : FlushRecordFile(kUserRecordsSlot, 0);
  CloseRecordFile(kUserRecordsSlot);
  if (g_spec) FileSpecFree(g_spec);
  g_spec = nullptr;
  g_open = false;
  g_memory_only = false;
  Publish();
}

int RecordsFileIsMemoryOnly() { return g_open && g_memory_only ? 1 : 0; }

int32_t RecordsLastError() { return g_last_error; }

void CheckRecordsError() {
  if (!g_last_error || g_alert_shown) return;
  g_alert_shown = true;
  const char* message = Shell().OsErrorToMessage(g_last_error);
  char fallback[32];
  if (!message || !*message) {
    BoundedPrintf(fallback, sizeof fallback, "error %d", g_last_error);
    message = fallback;
  }
  if (ShowAlert(kRecordsAlert, message) == 1) Engine().RequestQuit(0, 0);
}

int RecordsErrorAlertShown() { return g_alert_shown ? 1 : 0; }

void ClearRecordsErrorAlert() { g_alert_shown = false; }

uint16_t NewUserRecordId() {
  if (!g_open) return 0;
  RecordRef anchor;
  RecordRefSet(&anchor, UserRecord(kUserRecordAnchor), static_cast<int16_t>(kUserRecordType));
  const uint16_t number = CreateEmptyRecord(&anchor);
  if (!number) {
    const int error = RecordLastError();
    Checked(error ? error : kNoMemory);
    return 0;
  }
  Checked(0);
  return number;
}

MemHandle LoadUserRecord(uint16_t number) {
  if (!g_open || !number) return 0;
  MemHandle h = GetRecord(UserRecord(number));
  Checked(h ? 0 : RecordLastError());
  return h;
}

int32_t StoreUserRecord(uint16_t number, MemHandle block, int32_t size) {
  if (!g_open || !number || size < 0) return kNoMemory;
  const RecordId id = UserRecord(number);
  // Writing over a record that is held would free the block under its holder; the holder's own
  // block goes in place, and its hold stays the holder's to give back.
  const MemHandle held = LoadedRecordHandle(id);
  if (held && block && held != block) return Checked(kNoMemory);
  const int error = WriteRecord(id, kUserRecordType, block, static_cast<uint32_t>(size));
  if (!error && block && !held) ReleaseRecord(id, 0);
  return Checked(error);
}

int32_t GetUserRecordTag(uint16_t number, uint16_t tag, void* buffer, int32_t size) {
  if (!g_open) {
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    return 0;
  }
  const int32_t copied = fg_get_block(UserRecord(number), tag, buffer, size);
  Checked(RecordLastError());
  return copied;
}

int32_t PutUserRecordTag(uint16_t number, uint16_t tag, const void* data, int32_t size) {
  if (!g_open) return kNoMemory;
  return Checked(RecPropPut(UserRecord(number), kUserRecordType, tag, data, size));
}

void* LockUserRecordTag(uint16_t number, uint16_t tag, int32_t* length) {
  if (!g_open) {
    if (length) *length = 0;
    return nullptr;
  }
  void* data = RecPropLock(UserRecord(number), tag, length);
  Checked(data ? 0 : RecordLastError());
  return data;
}

uint16_t ForEachUserRecordTag(uint16_t number, UserRecordTagCallback callback, void* context) {
  if (!g_open || !callback) return 0;
  TagWalk walk{callback, context};
  const uint16_t stopped = RecPropEnumerate(UserRecord(number), WalkOneTag, &walk);
  Checked(RecordLastError());
  return stopped;
}

void InstallRecordsFileServices() {
  EngineServices& e = Engine();
  e.LoadUserRecord = LoadUserRecord;
  e.LockUserRecordTag = LockUserRecordTag;
  e.GetUserRecordTag = GetUserRecordTag;
  e.PutUserRecordTag = PutUserRecordTag;
  e.StoreUserRecord = StoreUserRecord;
  e.NewUserRecordId = NewUserRecordId;
  e.ForEachUserRecordTag = ForEachUserRecordTag;
  Publish();
}

int32_t StoreUserRecordBytes(uint16_t number, const void* data, int32_t size) {
  if (!g_open || !number || size < 0) return kNoMemory;
  MemHandle copy = MemAlloc(size ? size : 1, kMemMovableZero);
  if (!copy) return Checked(kNoMemory);
  if (size) {
    std::memcpy(MemLock(copy), data, static_cast<size_t>(size));
    MemUnlock(copy);
  }
  const int32_t error = StoreUserRecord(number, copy, size);
  if (error) MemFree(copy);
  return error;
}

int32_t LoadUserRecordCopy(uint16_t number, MemHandle* copy, int32_t* size) {
  *copy = 0;
  *size = 0;
  MemHandle held = LoadUserRecord(number);
  if (!held) {
    // Nothing to copy is no want of memory: a saved block naming a record its file does not hold (one
    // written by another build, or cut short) reads as a missing record, so that an opening resuming
    // from it starts afresh rather than failing.
    const int32_t error = g_open && number ? RecordLastError() : 0;
    return error ? error : kErrMissingRecord;
  }
  const RecordId id = UserRecord(number);
  const auto length = static_cast<int32_t>(RecordSize(id, 1));
  MemHandle block = MemAlloc(length > 0 ? length : 1, kMemMovableZero);
  if (block && length > 0) {
    std::memcpy(MemLock(block), MemLock(held), static_cast<size_t>(length));
    MemUnlock(block);
    MemUnlock(held);
  }
  ReleaseRecord(id, 0);
  if (!block) return Checked(kNoMemory);
  *copy = block;
  *size = length;
  return 0;
}

void RemoveUserRecord(uint16_t number) {
  if (g_open && number) StoreUserRecord(number, 0, 0);
}

void ArmRecordsSaveAs(FileSpec* spec) {
  if (g_save_as) FileSpecFree(g_save_as);
  g_save_as = spec ? FileSpecDup(spec) : nullptr;
}

FileSpec* RecordsSaveAsFolder() { return g_save_as; }

void HoldRecordsWriteBack(int hold) { g_write_back_held = hold != 0; }
int RecordsWriteBackHeld() { return g_write_back_held ? 1 : 0; }

int32_t SetSpecRecordsExtension(FileSpec* spec) {
  if (!spec) return kRecordsErrNoName;
  if (int32_t e = FileSpecSetExtension(spec, kRecordsExtension)) return e;
  uint32_t code = 0;
  PackExtension(&code, kRecordsExtension);
  return FileSpecSetExtCode(spec, code);
}

int32_t SetSpecNameFitted(FileSpec* spec, const char* text) {
  if (!spec || !text || !*text) return kRecordsErrNoName;
  char folder[kMaxPathText] = "";
  if (FileSpecGetFolder(spec, folder, sizeof folder) != 0) folder[0] = 0;
  const auto room = static_cast<int32_t>(kMaxPathText - 1 - std::strlen(folder));
  const auto limit = room - static_cast<int32_t>(std::strlen(kRecordsExtension));
  std::string name = text;
  while (static_cast<int32_t>(name.size()) >= limit) {
    // Cut one whole character from the end: both bytes of a double-byte character.
    const char* start = name.c_str();
    const char* last = start;
    for (const char* p = start; *p; p = plat::CharNextA(p)) last = p;
    name.resize(static_cast<size_t>(last - start));
    if (name.empty()) return kRecordsErrNoName;
  }
  if (int32_t e = FileSpecSetName(spec, name.c_str())) return e;
  return SetSpecRecordsExtension(spec);
}
