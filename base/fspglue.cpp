/*
 * Turns C-style calls on spec handles into calls on the local, internet and memory spec classes,
 * picking the class by dynamic_cast at run time. Local specs come from a fixed pool shared with
 * the list of mapped drives; when no pooled spec is free they come from the heap, and FileSpecFree
 * tells the two apart by pointer. The pool is made by FileSpecPoolCreate and emptied by
 * FileSpecPoolDestroy. Path text lives in handle strings, memory blocks with a length, which the
 * list items at the end also write to and read from flat bytes.
 */
#include "base/fspglue.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/fs_w.h"
#include "base/fsp_w.h"
#include "base/inetfsp.h"
#include "base/sa.h"
#include "base/str.h"
#include "engine/services.h"
#include "modules/services.h"

// ---- handle strings -------------------------------------------------------------------------------------

void HandleStringInit(HandleString* s) { *s = HandleString(); }

// A locked block is unlocked before it is freed, so a pointer got from HandleStringLock is dead
// after this call.
void HandleStringClear(HandleString* s) {
  if (s->block) {
    if (s->locked) MemUnlock(s->block);
    MemFree(s->block);
  }
  *s = HandleString();
}

void HandleStringDestroy(HandleString* s) { HandleStringClear(s); }

// Null text clears the string and counts as success. Otherwise n is the character count without
// the NUL, while the stored length includes it: n = 5 gives length 6.
int32_t HandleStringSetN(HandleString* s, const char* text, int32_t n) {
  if (!text) {
    HandleStringClear(s);
    return 0;
  }
  // The new block is made before the old one goes, so running out of memory leaves the old text in
  // place, and text may point into this same string.
  MemHandle h = StrNewHandleN(text, n);
  if (!h) return kSpecNoMemory;
  HandleStringClear(s);
  s->block = h;
  s->length = static_cast<uint32_t>(n) + 1;
  return 0;
}

int32_t HandleStringSet(HandleString* s, const char* text) {
  return HandleStringSetN(s, text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// max counts characters without the NUL. Text that is too long is refused whole, not cut, and the
// string keeps its old value.
int32_t HandleStringSetMax(HandleString* s, const char* text, int32_t max) {
  if (text && static_cast<int64_t>(std::strlen(text)) > max) return kSpecNull;
  return HandleStringSet(s, text);
}

// Assigning a string to itself must stop early, and the duplicate is made before the old block is
// freed so that a failure changes nothing.
int32_t HandleStringAssign(HandleString* s, const HandleString* other) {
  if (s == other) return 0;
  if (!other->block) {
    HandleStringClear(s);
    return 0;
  }
  MemHandle h = MemDuplicate(other->block);
  if (!h) return kSpecNoMemory;
  HandleStringClear(s);
  s->block = h;
  s->length = other->length;
  return 0;
}

// An empty string gets a one-byte block first, so the caller has a real pointer to "". Locks are
// not counted: a second call returns the same pointer, and one HandleStringUnlock ends them all.
char* HandleStringLock(HandleString* s) {
  if (!s->block) {
    s->block = MemAlloc(1, kMemMovableZero);
    if (!s->block) return nullptr;
    s->length = 1;
  }
  if (!s->locked) s->locked = static_cast<char*>(MemLock(s->block));
  // The last byte of the block is forced to NUL here and again on unlock, so text that fills the
  // block still ends inside it.
  if (s->locked) s->locked[MemSize(s->block) - 1] = '\0';
  return s->locked;
}

void HandleStringUnlock(HandleString* s) {
  if (!s->locked) return;
  s->locked[MemSize(s->block) - 1] = '\0';
  MemUnlock(s->block);
  s->locked = nullptr;
}

// Lengths 0 (no block) and 1 (only the NUL) both mean empty.
int32_t HandleStringLength(const HandleString* s) { return s->length > 1 ? static_cast<int32_t>(s->length - 1) : 0; }

int HandleStringIsSet(const HandleString* s) { return s->block && s->length >= 2; }

// Gives a pointer into the block itself, not a copy, so it must not be kept across a call that
// sets or clears the string. It is "" rather than null when there is no text.
const char* HandleStringText(const HandleString* s) {
  if (!s->block || s->length < 2) return "";
  auto* p = static_cast<const char*>(MemDeref(s->block));
  return p ? p : "";
}

// Case is ignored, and a null other counts as an empty string.
int HandleStringEqual(const HandleString* s, const HandleString* other) {
  if (s == other) return 1;
  if (!other) return HandleStringLength(s) == 0;
  return StrCompareNoCase(HandleStringText(s), HandleStringText(other)) == 0;
}

// Refused while locked, because the text is rebuilt in a new block and the caller's locked pointer
// would be left dangling. Exactly n bytes are taken from text.
int32_t HandleStringAppendN(HandleString* s, const char* text, int32_t n) {
  if (s->locked) return kSpecNoMemory;
  std::string t = std::string(HandleStringText(s)) + std::string(text, static_cast<size_t>(n));
  return HandleStringSetN(s, t.c_str(), static_cast<int32_t>(t.size()));
}

// Adds n bytes of room without changing the text or its length. A string with no block gets n + 1
// bytes, the extra one for the NUL.
int32_t HandleStringGrow(HandleString* s, int32_t n) {
  if (s->locked || n < 0) return kSpecNoMemory;
  if (!s->block) {
    s->block = MemAlloc(n + 1, kMemMovableZero);
    if (!s->block) return kSpecNoMemory;
    s->length = 1;
    return 0;
  }
  return MemReAlloc(s->block, MemSize(s->block) + n, kMemMovableZero) ? 0 : kSpecNoMemory;
}

// Replaces *length characters from the zero-based start, with both clamped to the text. For
// "abcdef", start 4, length 5 and new text "xyz", only 2 characters are left to replace: the
// result is "abcdxyz", *length becomes 3 and *difference 1. If memory runs out, the string and
// both outputs stay as they were.
int32_t HandleStringReplace(HandleString* s, const char* text, int32_t start, int32_t* length, int32_t* difference) {
  if (s->locked) return kSpecNoMemory;
  std::string t = HandleStringText(s);
  size_t at = static_cast<size_t>(start < 0 ? 0 : start);
  if (at > t.size()) at = t.size();
  size_t old = static_cast<size_t>(*length < 0 ? 0 : *length);
  if (old > t.size() - at) old = t.size() - at;
  std::string add = text ? text : "";
  t.replace(at, old, add);
  if (int32_t r = HandleStringSetN(s, t.c_str(), static_cast<int32_t>(t.size()))) return r;
  if (difference) *difference = static_cast<int32_t>(add.size()) - static_cast<int32_t>(old);
  *length = static_cast<int32_t>(add.size());
  return 0;
}

// The buffer size is not passed, so the caller must provide HandleStringFlatSize bytes.
void HandleStringCopyOut(const HandleString* s, char* buffer) {
  const char* t = HandleStringText(s);
  std::memcpy(buffer, t, std::strlen(t) + 1);
}

int32_t HandleStringFlatSize(const HandleString* s) { return HandleStringLength(s) + 1; }

int32_t HandleStringFlatWrite(const HandleString* s, uint8_t* out) {
  const char* t = HandleStringText(s);
  size_t n = std::strlen(t) + 1;
  std::memcpy(out, t, n);
  return static_cast<int32_t>(n);
}

// Reads up to the first NUL, or all length bytes when there is none, so the scan never leaves the
// data. Text longer than max is refused and the string keeps its old value.
int32_t HandleStringFlatRead(HandleString* s, const uint8_t* data, int32_t length, int32_t max) {
  if (!data || length < 0) return kSpecNull;
  const void* nul = std::memchr(data, 0, static_cast<size_t>(length));
  int32_t n = nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - data) : length;
  if (n > max) return kSpecNull;
  return HandleStringSetN(s, reinterpret_cast<const char*>(data), n);
}

// ---- the pool ---------------------------------------------------------------------------------------------

namespace {

// Both handles belong to the drive list and are freed by FreeDriveEntries; either is 0 when its
// text was empty.
struct DriveEntry {
  MemHandle local;   // "N:"
  MemHandle remote;  // "\\server\share"
};

// Each entry keeps its spec object for the life of the pool, and in_use tells whether a caller
// holds it. A non-zero refresh means the drive list must be read before its next use.
struct Pool {
  bool created = false;
  struct {
    uint32_t in_use;
    LocalFileSpec* spec;
  } entries[kFileSpecPoolSize] = {};
  uint32_t refresh = 1;
  uint32_t position = 1;
  DynArray drives{};
  bool drives_created = false;
};

Pool& P() {
  static Pool p;
  return p;
}

// The scan is bounded by the block size, so a block without a NUL is still read correctly. Handle
// 0 gives an empty string.
std::string BlockText(MemHandle h) {
  if (!h) return {};
  const char* p = static_cast<const char*>(MemLock(h));
  std::string t = p ? std::string(p, strnlen(p, static_cast<size_t>(MemSize(h)))) : std::string();
  MemUnlock(h);
  return t;
}

// The strings are freed before the array is cleared, as the array holds only their handles.
void FreeDriveEntries() {
  Pool& p = P();
  for (uint32_t i = 1; i <= ArrayCount(&p.drives); ++i) {
    DriveEntry e;
    if (ArrayGetAt(&p.drives, i, &e)) {
      if (e.local) MemFree(e.local);
      if (e.remote) MemFree(e.remote);
    }
  }
  ArrayClear(&p.drives);
}

// Reads the mapped drives when first needed and after a refresh; false when there is no list.
bool EnsureDrives() {
  Pool& p = P();
  if (!p.drives_created) return false;
  if (!p.refresh) return true;
  std::vector<std::pair<std::string, std::string>> found;
  int32_t r = ReadConnectedDrives(&found);
  if (r != 0 && found.empty()) return true;  // the list stays as it was; the next use tries again
  FreeDriveEntries();
  for (auto& [local, remote] : found) {
    DriveEntry e{local.empty() ? 0 : StrNewHandle(local.c_str()), remote.empty() ? 0 : StrNewHandle(remote.c_str())};
    // An entry that could not be appended is not in the list, so its strings must be freed here.
    if (!ArrayAppend(&p.drives, &e)) {
      if (e.local) MemFree(e.local);
      if (e.remote) MemFree(e.remote);
    }
  }
  // A failed read that still found some drives is used for now, but refresh stays set and the next
  // lookup reads again.
  if (r == 0) p.refresh = 0;
  return true;
}

// Returns copies of the texts, so callers need no locks and are not affected by a later refresh.
std::vector<std::pair<std::string, std::string>> DriveList() {
  std::vector<std::pair<std::string, std::string>> v;
  if (!EnsureDrives()) return v;
  Pool& p = P();
  for (uint32_t i = 1; i <= ArrayCount(&p.drives); ++i) {
    DriveEntry e;
    if (ArrayGetAt(&p.drives, i, &e)) v.emplace_back(BlockText(e.local), BlockText(e.remote));
  }
  return v;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

LocalFileSpec* AsLocal(FileSpec* s) { return dynamic_cast<LocalFileSpec*>(s); }
PathFileSpec* AsPath(FileSpec* s) { return dynamic_cast<PathFileSpec*>(s); }

// Parses text into a local spec keeping its user word and normalise option.
int32_t Reparse(LocalFileSpec* s, const char* text) {
  uint32_t word = s->user_word, norm = s->normalise;
  // Parse is used rather than SetPath because SetPath may rewrite a drive letter to its share
  // name, which would undo FileSpecMapUncToDrive.
  int32_t r = s->Parse(text);
  s->user_word = word;
  s->normalise = norm;
  return r;
}

}  // namespace

// A second call changes nothing and returns 1. A spec that can't be allocated leaves its entry
// null, which NewFileSpec copes with.
int FileSpecPoolCreate() {
  Pool& p = P();
  if (p.created) return 1;
  for (auto& e : p.entries) {
    e.in_use = 0;
    e.spec = new (std::nothrow) LocalFileSpec();
  }
  p.refresh = 1;
  p.position = 1;
  p.drives_created = ArrayCreate(&p.drives, sizeof(DriveEntry), nullptr) != 0;
  p.created = true;
  return 1;
}

// Deletes pooled specs even when they are in use, so callers must have finished with them. Specs
// that came from the heap are not touched.
void FileSpecPoolDestroy() {
  Pool& p = P();
  if (!p.created) return;
  for (auto& e : p.entries) {
    delete e.spec;
    e.spec = nullptr;
    e.in_use = 0;
  }
  if (p.drives_created) {
    FreeDriveEntries();
    ArrayFree(&p.drives);
  }
  // Back to the initial state, so that FileSpecPoolCreate can build the pool again.
  p = Pool();
}

// Hands out the first free pooled spec, or a heap one when the pool is full or not created. The
// result is null only when that heap allocation fails, and it must go back through FileSpecFree.
FileSpec* NewFileSpec() {
  Pool& p = P();
  if (p.created) {
    for (auto& e : p.entries) {
      if (e.in_use) continue;
      if (!e.spec) break;  // an entry whose spec could not be made: allocate instead
      e.in_use = 1;
      return e.spec;
    }
  }
  return new (std::nothrow) LocalFileSpec();
}

int FileSpecIsPooled(const FileSpec* spec) {
  for (auto& e : P().entries)
    if (spec && e.spec == spec) return 1;
  return 0;
}

// A pooled spec is reset and its entry freed for reuse, so the object lives on and a stale pointer
// would reach the next holder's spec. Any other spec is destroyed along with its object.
void FileSpecFree(FileSpec* spec) {
  if (!spec) return;
  for (auto& e : P().entries) {
    if (e.spec == spec) {
      e.spec->Reset();
      e.in_use = 0;
      return;
    }
  }
  spec->Destroy(1);
}

// When the path can't be set, *out still holds the new spec, so the caller must free it on failure
// too, as the list items' MakeSpec does. The two functions below work the same way.
int32_t FileSpecFromPath(const char* text, FileSpec** out) {
  *out = NewFileSpec();
  if (!*out) return kSpecNoMemory;
  return FileSpecSetPath(*out, text);
}

int32_t FileSpecFromFolderText(const char* text, FileSpec** out) {
  *out = NewFileSpec();
  if (!*out) return kSpecNoMemory;
  return FileSpecSetFolder(*out, text);
}

int32_t FileSpecFromList(FileSpecList* list, FileSpec** out, int32_t argument) {
  *out = NewFileSpec();
  if (!*out) return kSpecNoMemory;
  return AsPath(*out)->SetFromList(list, argument);
}

// The copy owns its own block and comes from the heap, not the pool. Null means the spec is not a
// memory spec or memory ran out.
FileSpec* FileSpecNewMemoryCopy(FileSpec* spec) {
  auto* m = dynamic_cast<MemoryFileSpec*>(spec);
  if (!m) return nullptr;
  auto* copy = new (std::nothrow) MemoryFileSpec();
  if (!copy) return nullptr;
  if (m->block && !(copy->block = MemDuplicate(m->block))) {
    delete copy;
    return nullptr;
  }
  copy->size = m->size;
  copy->user_word = m->user_word;
  return copy;
}

FileSpec* FileSpecDup(FileSpec* spec) {
  if (!spec) return nullptr;
  if (FileSpecIsMemory(spec)) return FileSpecNewMemoryCopy(spec);
  // An internet spec is built anew from its URL text.
  if (auto* i = dynamic_cast<InternetFileSpec*>(spec)) {
    FileSpec* copy = nullptr;
    return NewInternetSpecFromUrl(i->Text(), &copy) == 0 ? copy : nullptr;
  }
  // Only the local kind is left here; its copy may come from the pool, so a failed one is returned
  // with FileSpecFree rather than deleted.
  auto* l = AsLocal(spec);
  auto* copy = AsLocal(NewFileSpec());
  if (!copy) return nullptr;
  if (copy->CopyFrom(*l) != 0) {
    FileSpecFree(copy);
    return nullptr;
  }
  return copy;
}

// The destination keeps its kind. When the source is of another kind nothing is copied and the
// result is still 0, so 0 alone does not prove that dst changed.
int32_t FileSpecCopy(FileSpec* dst, FileSpec* src) {
  if (!dst || !src) return kSpecNull;
  if (dst == src) return 0;
  if (auto* md = dynamic_cast<MemoryFileSpec*>(dst)) {
    auto* ms = dynamic_cast<MemoryFileSpec*>(src);
    if (!ms) return 0;
    return FileSpecSetMemoryData(md, ms->block, ms->size, ms->user_word);
  }
  if (dynamic_cast<InternetFileSpec*>(dst)) {
    if (!dynamic_cast<InternetFileSpec*>(src)) return 0;
    return InternetSpecAssign(dst, src);
  }
  auto* ls = AsLocal(src);
  if (!ls) return 0;
  return AsLocal(dst)->CopyFrom(*ls);
}

// Only marks the list as stale; the drives are read at the next lookup.
void FileSpecPoolRefreshDrives() { P().refresh = 1; }

// ---- mapped drives ---------------------------------------------------------------------------------------

int MappedDriveRemoteName(char letter, char* buffer, int32_t size) {
  for (auto& [local, remote] : DriveList()) {
    if (local.empty() || remote.empty() || Upper(local[0]) != Upper(letter)) continue;
    // The size must leave room for the NUL: "\\server\share" has 14 characters and needs 15 bytes.
    // A name that doesn't fit is not copied at all.
    if (static_cast<int32_t>(remote.size()) >= size) return 0;
    std::memcpy(buffer, remote.c_str(), remote.size() + 1);
    return 1;
  }
  return 0;
}

// Finds the first drive in list order whose share name begins the path, ignoring case. With N:
// mapped to \\srv\share, "\\srv\share\a.txt" gives 'N' and *remote_length 11. Returns 0, with
// *remote_length untouched, when no drive matches.
char MappedDriveCovering(const char* path, int32_t* remote_length) {
  std::string p = path ? path : "";
  for (auto& [local, remote] : DriveList()) {
    if (local.empty() || remote.empty() || remote.size() >= static_cast<size_t>(kPathBufferSize)) continue;
    if (p.size() < remote.size()) continue;
    std::string head = p.substr(0, remote.size());
    if (StrCompareNoCase(head.c_str(), remote.c_str()) != 0) continue;
    char after = p.size() > remote.size() ? p[remote.size()] : '\0';
    if (after != '\0' && after != '\\' && after != '/') continue;  // \\srv\share2 is not \\srv\share
    if (remote_length) *remote_length = static_cast<int32_t>(remote.size());
    return local[0];
  }
  return 0;
}

int32_t MappedDriveCount() { return static_cast<int32_t>(DriveList().size()); }

// ---- operations on spec handles ---------------------------------------------------------------------------

int32_t FileSpecType(FileSpec* spec) { return spec ? spec->GetType() : kSpecNull; }
int FileSpecIsInternet(FileSpec* spec) { return spec && spec->GetType() == kSpecTypeInternet; }
int FileSpecIsMemory(FileSpec* spec) { return spec && spec->GetType() == kSpecTypeMemory; }

// A null spec or a memory spec fails both casts and gives kSpecNull.
int32_t FileSpecSetPath(FileSpec* spec, const char* text) {
  if (auto* l = AsLocal(spec)) return l->SetPath(text);
  if (dynamic_cast<InternetFileSpec*>(spec)) return InternetSpecSetUrl(spec, text);
  return kSpecNull;
}

int32_t FileSpecSetPathText(FileSpec* spec, const char* text) { return FileSpecSetPath(spec, text); }

// Declares ps and returns from the calling function when the spec is null or a memory spec, so it
// must stand as a statement in a function that returns an int32_t.
#define PATH_OR_NULL(spec)            \
  PathFileSpec* ps = AsPath(spec);    \
  if (!ps) return kSpecNull

int32_t FileSpecSetFolder(FileSpec* spec, const char* text) {
  PATH_OR_NULL(spec);
  return ps->SetFolder(text);
}

int32_t FileSpecSetFolderFromBlock(FileSpec* spec, MemHandle block) {
  PATH_OR_NULL(spec);
  return ps->SetFolderFromBlock(block);
}

int32_t FileSpecGetFolder(FileSpec* spec, char* buffer, int32_t size) {
  PATH_OR_NULL(spec);
  return ps->GetFolder(buffer, size);
}

int32_t FileSpecGetFolderHandle(FileSpec* spec, MemHandle* block, int32_t* size) {
  PATH_OR_NULL(spec);
  return ps->GetFolderBlock(block, size);
}

int32_t FileSpecGetVolumeRoot(FileSpec* spec, char* buffer, int32_t size) {
  PATH_OR_NULL(spec);
  return ps->GetVolumeRoot(buffer, size);
}

int32_t FileSpecSetName(FileSpec* spec, const char* text) {
  PATH_OR_NULL(spec);
  return ps->SetName(text);
}

int32_t FileSpecGetNameText(FileSpec* spec, char* buffer, int32_t size) {
  PATH_OR_NULL(spec);
  return ps->GetName(buffer, size);
}

int32_t FileSpecGetBaseName(FileSpec* spec, char* buffer, int32_t size) {
  PATH_OR_NULL(spec);
  return ps->GetBaseName(buffer, size);
}

int32_t FileSpecSetExtension(FileSpec* spec, const char* text) {
  PATH_OR_NULL(spec);
  return ps->SetExtension(text);
}

// The first character is in the lowest byte, so 0x00747874 becomes "txt". A zero byte ends the
// text early.
int32_t FileSpecSetExtCode(FileSpec* spec, uint32_t code) {
  char text[5] = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                  static_cast<char>(code >> 24), 0};
  return FileSpecSetExtension(spec, text);
}

int32_t FileSpecGetExtCode(FileSpec* spec, uint32_t* code) {
  *code = 0;
  PATH_OR_NULL(spec);
  // The buffer has room for three characters and the NUL. It starts zeroed, so a shorter extension
  // leaves the upper bytes of the code 0.
  char text[4] = {};
  int32_t r = ps->GetExtension(text, sizeof text);
  for (int i = 0; i < 4; ++i) *code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return r;
}

// Packs at most the first three characters, lowest byte first and with case unchanged: "html"
// gives 0x006D7468, that is "htm". The uint8_t cast keeps characters above 127 from filling the
// higher bytes with sign bits. Null or empty text gives 0.
uint32_t PackExtension(uint32_t* code, const char* text) {
  *code = 0;
  for (int i = 0; i < 3 && text && text[i]; ++i) *code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return *code;
}

// Accepted and ignored; the result is always success.
int32_t FileSpecSetMacType(FileSpec*, uint32_t) { return 0; }

// With a null buffer this only tells whether the spec has a path. When there is none, the buffer
// is set to "" so the caller never reads old contents.
int32_t FileSpecGetFullPath(FileSpec* spec, char* buffer, int32_t size) {
  PathFileSpec* ps = AsPath(spec);
  if (!ps || !*ps->Text()) {
    if (buffer && size > 0) buffer[0] = '\0';
    return kSpecAbsent;
  }
  if (buffer && size > 0) StrCopyN(buffer, ps->Text(), size);
  return 0;
}

int32_t FileSpecGetAbsolutePath(FileSpec* spec, char* buffer, int32_t size) {
  PathFileSpec* ps = AsPath(spec);
  if (!ps || !*ps->Text()) {
    if (buffer && size > 0) buffer[0] = '\0';
    return kSpecAbsent;
  }
  return ps->GetAbsolutePath(buffer, size);
}

int32_t FileSpecGetNormalPath(FileSpec* spec, char* buffer, int32_t size) {
  if (!spec) return kSpecAbsent;
  if (FileSpecIsInternet(spec)) return FileSpecGetFullPath(spec, buffer, size);
  auto* l = AsLocal(spec);
  if (!l) return kSpecAbsent;
  // The work is done on a temporary copy, so the caller's spec keeps its path. The share is turned
  // into a drive letter first, and the short names are then looked up on the resulting path.
  LocalFileSpec copy;
  if (copy.CopyFrom(*l) != 0) return kSpecNoMemory;
  FileSpecMapUncToDrive(&copy);
  FileSpecToShortNames(&copy);
  if (buffer && size > 0) StrCopyN(buffer, copy.Text(), size);
  return 0;
}

int32_t FileSpecResolveAgainst(FileSpec* spec, FileSpec* base) {
  PATH_OR_NULL(spec);
  return ps->ResolveAgainst(AsPath(base));
}

// Builds a temporary folder spec from the running piece's location and resolves against it. If the
// engine has no such callback, the folder text is empty.
int32_t FileSpecResolveAgainstPiece(FileSpec* spec) {
  PATH_OR_NULL(spec);
  char folder[kPathBufferSize] = "";
  if (Engine().GetFileLocationText) Engine().GetFileLocationText(folder, sizeof folder);
  LocalFileSpec base;
  base.normalise = 0;
  if (base.SetFolder(folder) != 0) return kSpecNoMemory;
  return ps->ResolveAgainst(&base);
}

// Internet specs have no user word: setting one is ignored, and reading it back gives 0.
void FileSpecSetUserWord(FileSpec* spec, uint32_t word) {
  if (auto* l = AsLocal(spec)) l->user_word = word;
  else if (auto* m = dynamic_cast<MemoryFileSpec*>(spec)) m->user_word = word;
}

uint32_t FileSpecGetUserWord(FileSpec* spec) {
  if (auto* l = AsLocal(spec)) return l->user_word;
  if (auto* m = dynamic_cast<MemoryFileSpec*>(spec)) return m->user_word;
  return 0;
}

// Gives 0 for paths with a drive and for specs that aren't local.
int32_t FileSpecUncPrefixLength(FileSpec* spec) {
  auto* l = AsLocal(spec);
  if (!l || (l->parts & kPartVolume)) return 0;
  char root[kPathBufferSize];
  l->GetVolumeRoot(root, sizeof root);
  return static_cast<int32_t>(std::strlen(root));
}

int FileSpecHasDrive(FileSpec* spec) {
  auto* l = AsLocal(spec);
  return l && (l->parts & kPartVolume);
}

// An internet name must be readable and contain no space. A local spec without a name part passes;
// otherwise its name must fit the volume's longest component, so with a limit of 255 a name of 256
// characters fails. A limit of 0 also counts as not valid.
int FileSpecNameIsValid(FileSpec* spec) {
  if (!spec) return 0;
  if (auto* i = dynamic_cast<InternetFileSpec*>(spec)) {
    std::vector<char> name(kUrlBufferSize);
    return i->GetName(name.data(), kUrlBufferSize) == 0 && !std::strchr(name.data(), ' ');
  }
  auto* l = AsLocal(spec);
  if (!l) return 0;
  if (!(l->parts & kPartName)) return 1;
  char root[kPathBufferSize];
  l->GetVolumeRoot(root, sizeof root);
  uint32_t max_len = VolumeMaxComponentLength(root[0] ? root : nullptr);
  return max_len != 0 && l->name_length <= max_len;
}

int32_t FileSpecGetDisplayName(FileSpec* spec, char* buffer, int32_t size, uint32_t style) {
  if (!spec) return kSpecNull;
  // Only the low byte of style chooses the style; higher bits are dropped.
  return spec->GetDisplayName(buffer, size, style & 0xFF);
}

// The block is copied, so the caller keeps its own. The copy is made before Release, so failure
// leaves the old contents, and the spec's own block may be passed in. Without a block the size is
// stored as 0, whatever was passed.
int32_t FileSpecSetMemoryData(FileSpec* spec, MemHandle block, uint32_t size, uint32_t user_word) {
  auto* m = dynamic_cast<MemoryFileSpec*>(spec);
  if (!m) return kSpecNull;
  MemHandle copy = 0;
  if (block && !(copy = MemDuplicate(block))) return kSpecNoMemory;
  m->Release();
  m->block = copy;
  m->size = copy ? size : 0;
  m->user_word = user_word;
  return 0;
}

// The caller receives a duplicate and must free it. With a null block argument the duplicate is
// freed here, and only the size and user word are given.
int32_t FileSpecGetMemoryData(FileSpec* spec, MemHandle* block, uint32_t* size, uint32_t* user_word) {
  auto* m = dynamic_cast<MemoryFileSpec*>(spec);
  if (!m) return kSpecNull;
  MemHandle copy = 0;
  if (m->block && !(copy = MemDuplicate(m->block))) return kSpecNoMemory;
  if (block) *block = copy;
  else if (copy) MemFree(copy);
  if (size) *size = m->size;
  if (user_word) *user_word = m->user_word;
  return 0;
}

// A memory spec equals nothing, not even itself, and a local and an internet spec are never equal.
int FileSpecEqual(FileSpec* a, FileSpec* b) {
  if (!a || !b || FileSpecIsMemory(a) || FileSpecIsMemory(b)) return 0;
  if (FileSpecIsInternet(a) != FileSpecIsInternet(b)) return 0;
  return AsPath(a)->Equals(AsPath(b));
}

namespace {
// Unlike FileSpecEqual, a null b is passed on as null, and specs of different kinds are not
// filtered out, so the Same... methods of the spec must decide both cases.
template <typename Op>
int Compare(FileSpec* a, FileSpec* b, Op op) {
  if (!a || FileSpecIsMemory(a) || FileSpecIsMemory(b)) return 0;
  return op(AsPath(a), b ? AsPath(b) : nullptr);
}
}  // namespace

int FileSpecSameFolder(FileSpec* a, FileSpec* b) {
  return Compare(a, b, [](PathFileSpec* x, PathFileSpec* y) { return x->SameFolder(y); });
}
int FileSpecSameName(FileSpec* a, FileSpec* b) {
  return Compare(a, b, [](PathFileSpec* x, PathFileSpec* y) { return x->SameName(y); });
}
int FileSpecSameExtension(FileSpec* a, FileSpec* b) {
  return Compare(a, b, [](PathFileSpec* x, PathFileSpec* y) { return x->SameExtension(y); });
}

namespace {
int32_t ConvertSpecNames(FileSpec* spec, int long_names, int keep_stored_case) {
  if (!spec) return kSpecNull;
  auto* l = AsLocal(spec);
  if (!l || !*l->Text()) return 0;  // internet and memory specs stay as they are
  char out[kPathBufferSize];
  // The conversion is told whether the path has a folder part. Its output is parsed again so that
  // the part flags and offsets match the new text.
  FileSpecConvertNames(l->Text(), out, sizeof out, (l->parts & kPartFolder) != 0, long_names, keep_stored_case);
  return Reparse(l, out);
}
}  // namespace

int32_t FileSpecToShortNames(FileSpec* spec) { return ConvertSpecNames(spec, 0, 0); }
int32_t FileSpecToLongNames(FileSpec* spec) { return ConvertSpecNames(spec, 1, 0); }
int32_t FileSpecToStoredCase(FileSpec* spec) { return ConvertSpecNames(spec, 1, 1); }

// Only a local path with a folder and no drive can be mapped. With N: on \\srv\share,
// "\\srv\share\dir\a.txt" matches 11 characters, the separator after them is skipped, and "N:\"
// plus "dir\a.txt" gives "N:\dir\a.txt".
int32_t FileSpecMapUncToDrive(FileSpec* spec) {
  if (!spec) return kSpecNull;
  auto* l = AsLocal(spec);
  if (!l || (l->parts & kPartVolume) || !(l->parts & kPartFolder)) return 0;
  std::string t = l->Text();
  // Only the folder part is compared with the shares, so the file name can't take part in a match.
  std::string folder = t.substr(0, l->folder_length);
  int32_t n = 0;
  char letter = MappedDriveCovering(folder.c_str(), &n);
  if (!letter) return 0;  // not covered by any mapped drive: the path stays as written
  // When the share is the whole path, the start is held at the end of the text; one step further
  // would make substr throw.
  std::string rest = t.substr(static_cast<size_t>(n) < t.size() ? static_cast<size_t>(n) + 1 : t.size());
  std::string mapped = std::string(1, Upper(letter)) + ":\\" + rest;
  int32_t r = Reparse(l, mapped.c_str());
  l->normalise = 0;  // so that the path is not rewritten back
  return r;
}

int32_t FileSpecResolveShortcut(FileSpec* spec) {
  PATH_OR_NULL(spec);
  return ps->ResolveShortcut();
}

int32_t FileSpecMakeRelativeTo(FileSpec* spec, FileSpec* base) {
  PATH_OR_NULL(spec);
  return ps->MakeRelativeTo(AsPath(base));
}

int32_t FileSpecMakeTempName(FileSpec* spec) {
  PATH_OR_NULL(spec);
  return ps->MakeTempName();
}

int32_t FileSpecGetDiskSpace(FileSpec* spec, uint32_t* units, uint32_t* sectors_per_unit,
                             uint32_t* bytes_per_sector) {
  PATH_OR_NULL(spec);
  return ps->GetDiskSpace(units, sectors_per_unit, bytes_per_sector);
}

#undef PATH_OR_NULL

// ---- file-spec lists -----------------------------------------------------------------------------------------

FileSpecList* NewFileSpecList() { return Modules().FileSpecListCreate ? Modules().FileSpecListCreate() : nullptr; }

// A length beyond the block is cut to the block's size. The list is returned only when all of it
// was read; after a failure it is released and the result is null.
FileSpecList* FileSpecListFromBlock(MemHandle block, int32_t length) {
  if (!block || length < 0 || !Modules().FileSpecListFromBytes) return nullptr;
  if (length > MemSize(block)) length = MemSize(block);
  FileSpecList* list = NewFileSpecList();
  if (!list) return nullptr;
  const auto* data = static_cast<const uint8_t*>(MemLock(block));
  int32_t r = data ? Modules().FileSpecListFromBytes(list, data, length) : kSpecNoMemory;
  if (data) MemUnlock(block);
  if (r != 0) {
    ReleaseObject(list);
    return nullptr;
  }
  return list;
}

// kSpecNull means a missing argument, kSpecNoMemory that the list module offers no add function.
int32_t FileSpecListAdd(FileSpecList* list, FileSpec* spec) {
  if (!list || !spec) return kSpecNull;
  if (!Modules().FileSpecListAddSpec) return kSpecNoMemory;
  return Modules().FileSpecListAddSpec(list, spec);
}

void ReleaseObject(FileSpecList* list) {
  if (list && Modules().FileSpecListDelete) Modules().FileSpecListDelete(list);
}

namespace {

// Reads n texts lying one after another, each ended by a NUL. From "ab", NUL, "c", NUL (5 bytes)
// the first text moves pos to 3 and the second to 5. On failure the texts already read keep their
// new values.
int32_t ReadTexts(const uint8_t* data, int32_t length, HandleString* texts[], int n, int32_t max) {
  int32_t pos = 0;
  for (int i = 0; i < n; ++i) {
    // A last text without a NUL puts pos one past the data, so asking for another text fails here.
    // When pos equals length, the next text is simply empty.
    if (pos > length) return kSpecNull;
    if (int32_t r = HandleStringFlatRead(texts[i], data + pos, length - pos, max)) return r;
    pos += HandleStringFlatSize(texts[i]);
  }
  return 0;
}

struct LocalSpecItem : SpecListItem {
  HandleString full, mapped;
  ~LocalSpecItem() override {
    HandleStringDestroy(&full);
    HandleStringDestroy(&mapped);
  }
  int32_t FlatSize() const override { return HandleStringFlatSize(&full) + HandleStringFlatSize(&mapped); }
  int32_t FlatWrite(uint8_t* out) const override {
    int32_t n = HandleStringFlatWrite(&full, out);
    return n + HandleStringFlatWrite(&mapped, out + n);
  }
  // The order must match FlatWrite: full first, then mapped.
  int32_t FlatRead(const uint8_t* data, int32_t length) override {
    HandleString* texts[] = {&full, &mapped};
    return ReadTexts(data, length, texts, 2, kMaxPathChars);
  }
  void Clear() override { HandleStringClear(&full); }
  // The full path is preferred and the mapped one used only when it is empty; with neither there
  // is no spec. The caller frees the result with FileSpecFree.
  FileSpec* MakeSpec() const override {
    const char* text = HandleStringIsSet(&full) ? HandleStringText(&full) : HandleStringText(&mapped);
    if (!*text) return nullptr;
    FileSpec* s = nullptr;
    if (FileSpecFromPath(text, &s) != 0) {
      // FileSpecFromPath leaves the spec in s when parsing fails, so it must be freed;
      // FileSpecFree accepts null if none was made.
      FileSpecFree(s);
      return nullptr;
    }
    return s;
  }
};

struct UrlSpecItem : SpecListItem {
  HandleString url;
  ~UrlSpecItem() override { HandleStringDestroy(&url); }
  int32_t FlatSize() const override { return HandleStringFlatSize(&url); }
  int32_t FlatWrite(uint8_t* out) const override { return HandleStringFlatWrite(&url, out); }
  int32_t FlatRead(const uint8_t* data, int32_t length) override {
    HandleString* texts[] = {&url};
    // The limit leaves room for the NUL in a buffer of kUrlBufferSize bytes.
    return ReadTexts(data, length, texts, 1, kUrlBufferSize - 1);
  }
  void Clear() override { HandleStringClear(&url); }
  FileSpec* MakeSpec() const override {
    const char* text = HandleStringText(&url);
    if (!*text) return nullptr;
    FileSpec* s = nullptr;
    // A URL comes back as an internet spec; a plain path as a pooled local one.
    int32_t r = IsUrlScheme(text, kSchemeHttp | kSchemeHttps | kSchemeFile | kSchemeRtsp | kSchemeJavascript)
                    ? NewInternetSpecFromUrl(text, &s)
                    : FileSpecFromPath(text, &s);
    if (r != 0) {
      FileSpecFree(s);
      return nullptr;
    }
    return s;
  }
};

}  // namespace

// A null path is allowed and leaves that text empty. If either text can't be stored, deleting the
// item also frees the one that was.
SpecListItem* NewLocalSpecItem(const char* path, const char* mapped_path) {
  auto* item = new (std::nothrow) LocalSpecItem();
  if (!item) return nullptr;
  if (HandleStringSet(&item->full, path) != 0 || HandleStringSet(&item->mapped, mapped_path) != 0) {
    delete item;
    return nullptr;
  }
  return item;
}

SpecListItem* NewUrlSpecItem(const char* url) {
  auto* item = new (std::nothrow) UrlSpecItem();
  if (!item) return nullptr;
  if (HandleStringSet(&item->url, url) != 0) {
    delete item;
    return nullptr;
  }
  return item;
}

void ReleaseObject(SpecListItem* item) { delete item; }
