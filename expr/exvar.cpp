/*
 * Resolves variable ids, names and initial values from the records of a file and from the value
 * blocks of its icons. A scope holds the file number in its high word and an icon number in its
 * low word; a low word of 0 selects the dictionaries of the file. Names are kept per file and
 * values per scope, so a name can be known while the scope holds no value for it. Name lookups go
 * through one cached hash, shared by the functions here and valid for a single file, and walk the
 * name dictionary for other files. The last functions compile and run expression text and edit
 * blocks that start with a table of offsets.
 */
#include "expr/exvar.h"

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/hashtbl.h"
#include "base/mgroup.h"
#include "base/str.h"
#include "base/str_w.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/evcode.h"
#include "expr/evlinks.h"
#include "expr/listref.h"
#include "expr/sysvar.h"
#include "expr/title.h"
#include "platform/text.h"

namespace {

// A dictionary entry with this name counts as deleted: its id is still in the block, but name
// lookups, counts and enumeration pass over it.
constexpr char kDeletedName[] = "%";

uint16_t FileOf(uint32_t scope) { return static_cast<uint16_t>(scope >> 16); }
uint32_t FileScope(uint16_t file) { return static_cast<uint32_t>(file) << 16; }

// A record of the record cache, locked while this lives.
class RecordBlock {
 public:
  explicit RecordBlock(uint32_t id) : id_(id) {
    // A low word of 0 names no record, so the block stays empty and the destructor has nothing to
    // release.
    if (!id || !(id & 0xFFFF)) return;
    h_ = g_expr_links.get_record(id);
    if (!h_) return;
    p_ = static_cast<const uint8_t*>(MemLock(h_));
    int32_t n = MemSize(h_);
    size_ = p_ && n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  ~RecordBlock() {
    // The record is released only if it was obtained, and unlocked first, only if the lock
    // succeeded.
    if (!h_) return;
    if (p_) MemUnlock(h_);
    g_expr_links.release_record(id_);
  }
  // Copying is barred because each copy would unlock and release the same record again.
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  // Null also for an empty record, so callers need to test only this pointer.
  const uint8_t* data() const { return size_ ? p_ : nullptr; }
  uint32_t size() const { return size_; }

 private:
  uint32_t id_;
  MemHandle h_ = 0;
  const uint8_t* p_ = nullptr;
  uint32_t size_ = 0;
};

// The record id named by a header word of the file, 0 when none.
uint32_t DictionaryRecord(uint16_t file, uint32_t byte_offset) {
  if (!file) return 0;
  RecordBlock header(g_compiler_links.header_record(file));
  // The two bytes of the word must lie inside the header; a header too short for them counts as
  // naming no record.
  if (!header.data() || header.size() < byte_offset + 2) return 0;
  uint16_t number = LoadU16LE(header.data() + byte_offset);
  // For file 3 and number 0x12 the id is 0x00030012.
  return number ? (FileScope(file) | number) : 0;
}

// A property block copied from an icon's property 87.
struct IconValues {
  MemHandle h = 0;
  uint32_t size = 0;
  explicit IconValues(uint32_t icon) { h = g_compiler_links.copy_node_property(icon, kIconValuesProperty, &size); }
  // Locks on h must end before this runs. Callers declare their MemLockGuard after the IconValues,
  // so the guard is destroyed first.
  ~IconValues() { MemFree(h); }
};

// The dictionary name of a user id in a file ("" when absent or deleted).
std::string DictionaryName(uint16_t file, uint16_t id) {
  RecordBlock names(DictionaryRecord(file, kHeaderNameDictionary));
  if (!names.data()) return {};
  char buf[256];
  if (!PropFind(names.data(), names.size(), id)) return {};
  PropGetString(names.data(), names.size(), id, buf, sizeof buf);
  if (std::strcmp(buf, kDeletedName) == 0) return {};
  return buf;
}

// The current piece's name hash.
HashIndex g_hash;
// File that g_hash belongs to, 0 when no hash is held. It changes together with g_hash, since a
// lookup trusts the hash only when this matches.
uint16_t g_hash_file = 0;

// key must have room for kVariableNameMax + 1 bytes. Insertion and lookup both use this, so long
// names are cut and case is folded the same way on both sides.
void UpperKey(const char* name, char* key) {
  StrCopyN(key, name, kVariableNameMax + 1);
  plat::CharUpperA(key);
}

struct WalkFind {
  const char* name;
  uint16_t found;
};

int FindByWalk(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* w = static_cast<WalkFind*>(context);
  // Data without a terminating zero is skipped, because the string compares below would read past
  // its end.
  if (!length || !std::memchr(data, 0, length)) return 1;
  const char* name = reinterpret_cast<const char*>(data);
  if (std::strcmp(name, kDeletedName) != 0 && PlatformCompareNoCase(name, w->name) == 0) {
    w->found = tag;
    // Returning 0 ends the walk, so the first matching name wins.
    return 0;
  }
  return 1;
}

struct HashMatch {
  uint16_t file;
  const char* name;
};

// The hash only proposes ids. Each candidate is confirmed against the current name in the
// dictionary, which turns down colliding keys and entries whose name has since been deleted.
int MatchHashCandidate(const char*, uint16_t value, void* context) {
  auto* m = static_cast<HashMatch*>(context);
  std::string stored = DictionaryName(m->file, value);
  return !stored.empty() && PlatformCompareNoCase(stored.c_str(), m->name) == 0;
}

// Walks a property block copy (walks may not change it).
uint16_t WalkBlock(const uint8_t* data, uint32_t size, PropEnumCallback callback, void* context) {
  if (!data || !size) return 0;
  // The callbacks receive pointers into this copy, which lives only until the walk ends; names
  // needed later must be copied.
  std::string copy(reinterpret_cast<const char*>(data), size);
  return PropEnumerate(copy.data(), size, callback, context, nullptr);
}

struct NameCount {
  uint32_t n = 0;
  uint16_t max_id = 0;
};

// Counts the entries that are not deleted and keeps the highest id among them. Entries without a
// terminating zero are counted too, though InsertName skips them, so the count may exceed the
// number of names inserted but never falls below it.
int CountNames(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* c = static_cast<NameCount*>(context);
  if (length && std::memchr(data, 0, length) && std::strcmp(reinterpret_cast<char*>(data), kDeletedName) == 0)
    return 1;
  ++c->n;
  if (tag > c->max_id) c->max_id = tag;
  return 1;
}

struct HashFill {
  HashIndex* index;
};

int InsertName(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  if (!length || !std::memchr(data, 0, length)) return 1;
  const char* name = reinterpret_cast<const char*>(data);
  if (std::strcmp(name, kDeletedName) == 0) return 1;
  char key[kVariableNameMax + 1];
  UpperKey(name, key);
  HashIndexInsert(static_cast<HashFill*>(context)->index, key, tag);
  return 1;
}

}  // namespace

// Hands out the id in *next and advances it. After the last id of the range *next lies outside it,
// so further calls give 0 and leave the counter alone.
uint16_t TakeRunTimeVariableId(uint16_t* next) {
  if (!next || *next < kRunTimeVariableFirst || *next > kRunTimeVariableLast) return 0;
  uint16_t id = *next;
  *next = static_cast<uint16_t>(id + 1);
  return id;
}

int BuildVariableNameHash(uint16_t file) {
  // Passing the current file drops whatever hash is held. If the build then fails, no hash remains
  // and lookups walk the dictionary instead.
  DropVariableNameHash(g_hash_file);
  RecordBlock names(DictionaryRecord(file, kHeaderNameDictionary));
  NameCount count;
  // The first walk sizes the index and the second fills it.
  WalkBlock(names.data(), names.size(), CountNames, &count);
  HashIndex index;
  if (!HashIndexInit(&index, count.n)) return 0;
  HashFill fill{&index};
  WalkBlock(names.data(), names.size(), InsertName, &fill);
  // The slots now belong to g_hash and are freed by DropVariableNameHash, so the local index is
  // not freed here.
  g_hash = index;
  g_hash_file = file;
  return 1;
}

// Gives 0 on success. A stored hash is preferred; the hash is rebuilt from the names only when the
// header names no such record or the record has no data. A stored block that cannot be copied or
// read gives 8 without a rebuild.
int LoadVariableNameHash(uint16_t file) {
  uint32_t record = DictionaryRecord(file, kHeaderNameHash);
  if (record) {
    RecordBlock stored(record);
    if (stored.data()) {
      MemHandle copy = MemNewCopy(stored.data(), static_cast<int32_t>(stored.size()));
      if (!copy) return 8;
      // The old hash goes only once the copy exists, so running out of memory above leaves it in
      // use.
      DropVariableNameHash(g_hash_file);
      HashIndex index;
      int ok = HashIndexFromBlock(&index, copy, stored.size());
      MemFree(copy);
      if (ok) {
        g_hash = index;
        g_hash_file = file;
        return 0;
      }
      return 8;
    }
  }
  return BuildVariableNameHash(file) ? 0 : 5002;
}

void DropVariableNameHash(uint16_t file) {
  // A request for a file other than the cached one does nothing, so callers may pass any file
  // number.
  if (!file || file != g_hash_file) return;
  HashIndexFree(&g_hash);
  g_hash = HashIndex{};
  g_hash_file = 0;
}

// Only the file part of scope matters here; whether the icon or file holds a value for the id is
// not checked. Gives 0 when the name is unknown.
uint16_t UserVariableIdByName(uint32_t scope, const char* name) {
  uint16_t file = FileOf(scope);
  if (!name || !*name || !file) return 0;
  // Both paths ignore case and skip deleted names; the walk serves files whose hash is not loaded.
  if (file == g_hash_file && g_hash.slots) {
    char key[kVariableNameMax + 1];
    UpperKey(name, key);
    HashMatch match{file, name};
    return HashIndexLookup(&g_hash, key, MatchHashCandidate, &match);
  }
  RecordBlock names(DictionaryRecord(file, kHeaderNameDictionary));
  WalkFind walk{name, 0};
  WalkBlock(names.data(), names.size(), FindByWalk, &walk);
  return walk.found;
}

int HasStoredVariableValue(uint32_t scope, uint16_t id) {
  if (scope & 0xFFFF) {
    if (!g_expr_links.node_is_valid(scope)) return 0;
    IconValues values(scope);
    if (!values.h) return 0;
    MemLockGuard lock(values.h);
    return lock.get() && PropFind(lock.get(), values.size, id) != nullptr;
  }
  RecordBlock dict(DictionaryRecord(FileOf(scope), kHeaderValueDictionary));
  return dict.data() && PropFind(dict.data(), dict.size(), id) != nullptr;
}

uint16_t VariableIdByName(uint32_t scope, const char* name) {
  uint16_t id = UserVariableIdByName(scope, name);
  // A user name counts only if this scope stores a value for it; otherwise the name is tried as a
  // system variable. VariableIdInFile leaves this check out.
  if (id && HasStoredVariableValue(scope, id)) return id;
  return SysVarIdByName(name);
}

uint16_t VariableIdInFile(uint16_t file, const char* name) {
  if (uint16_t id = UserVariableIdByName(FileScope(file), name)) return id;
  return SysVarIdByName(name);
}

// Ids are numbered per file, so a user id is carried over by its name. If to_file has no such user
// name, a system variable of that name is taken. Gives 0 when the id has no name in from_file or
// the name is found in neither place; ids of other kinds pass unchanged.
uint16_t TranslateVariableId(uint16_t from_file, uint16_t id, uint16_t to_file) {
  if (VariableIdKind(id) != kVarKindUser) return id;
  std::string name = DictionaryName(from_file, id);
  return name.empty() ? 0 : VariableIdInFile(to_file, name.c_str());
}

int GetUserVariableName(uint32_t scope, uint16_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (VariableIdKind(id) != kVarKindUser) return 0;
  std::string name = DictionaryName(FileOf(scope), id);
  if (name.empty()) return 0;
  StrCopyN(buffer, name.c_str(), size);
  return 1;
}

int GetFileVariableName(uint16_t file, uint16_t id, char* buffer, int size) {
  // Turns the 1 or 0 of GetUserVariableName into an error code, where 0 means success.
  return GetUserVariableName(FileScope(file), id, buffer, size) ? 0 : 8006;
}

int VariableNameById(uint32_t scope, uint16_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  switch (VariableIdKind(id)) {
    case kVarKindUser:
      // A name alone is not enough: without a stored value in this scope the buffer stays empty
      // and the result is 0.
      if (!HasStoredVariableValue(scope, id)) return 0;
      return GetUserVariableName(scope, id, buffer, size);
    case kVarKindSystem:
      return SysVarName(id, buffer, size) > 0;
    default:
      return 0;
  }
}

int GetInitialVariableValue(uint32_t scope, uint16_t id, Value* out) {
  // Whenever the result is 0, out holds the integer 0.
  SetValueInteger(0, out);
  if (VariableIdKind(id) == kVarKindSystem) {
    if (!SysVarInfoOf(id)) return 0;
    GetSysVarInitialValue(id, out);
    return 1;
  }
  if (VariableIdKind(id) != kVarKindUser) return 0;
  uint8_t stored[16];
  bool found = false;
  if (scope & 0xFFFF) {
    IconValues values(scope);
    if (values.h) {
      MemLockGuard lock(values.h);
      // An entry counts only if it yields the full 16 bytes of a stored value.
      found = lock.get() && PropGetData(lock.get(), values.size, id, stored, sizeof stored) == sizeof stored;
    }
  } else {
    RecordBlock dict(DictionaryRecord(FileOf(scope), kHeaderValueDictionary));
    found = dict.data() && PropGetData(dict.data(), dict.size(), id, stored, sizeof stored) == sizeof stored;
  }
  if (!found) return 0;
  const uint8_t type = stored[1];
  if (type != kValueString && type != kStoredExpression && type != kStoredSymbolName) {
    ReadStoredValue(out, stored, 0);
    return 1;
  }
  // Stored expressions and symbol names are kept as text, so the type byte is changed to string
  // for reading; the local type remembers what has to be made of the text afterwards.
  stored[1] = kValueString;
  const bool foreign = stored[3] == 2;
  // Such a value carries a file number at byte 10. It is set to the file of the scope before
  // ReadStoredValue uses it.
  if (stored[2] == kTextFileRecord) StoreU16LE(stored + 10, FileOf(scope));
  ReadStoredValue(out, stored, 0);
  if (foreign && CharMapConvertsStrings()) {
    std::string text = LockValueText(out);
    UnlockValueText(out);
    CharMapConvertString(text.data(), kPlatformMac, kPlatformWindows);
    FreeValue(out);
    SetValueText(out, text.c_str());
    // Replaces the mark 2 that selected the conversion, since the text is now in this platform's
    // characters.
    out->b[3] = 1;
  }
  if (type == kStoredExpression) {
    std::string text = LockValueText(out);
    UnlockValueText(out);
    FreeValue(out);
    int32_t start = 0, length = 0;
    // The expression may use constants and operators only, with '.' and ',' as fixed separators.
    // If it fails, the variable starts as integer 0 and the result is still 1.
    if (EvaluateText(scope, text.c_str(), 1, out, &start, &length, '.', ',') != 0) {
      FreeValue(out);
      SetValueInteger(0, out);
    } else if (IsObjectValue(out)) {
      AddVariableOwner(scope, id, out);
    }
  } else if (type == kStoredSymbolName) {
    ConvertValue(out, kValueSymbol);
  }
  return 1;
}

namespace {

struct EachContext {
  uint32_t scope;
  VariableCallback callback;
  void* context;
  bool stopped = false;
};

int EachValue(uint16_t tag, uint8_t*, uint32_t, void* context, uint32_t*) {
  auto* e = static_cast<EachContext*>(context);
  uint16_t file = FileOf(e->scope);
  std::string name;
  // Ids that are not user ids, and user ids missing from the name dictionary, reach the callback
  // with an empty name; only deleted names are left out.
  if (VariableIdKind(tag) == kVarKindUser) {
    RecordBlock names(DictionaryRecord(file, kHeaderNameDictionary));
    if (names.data() && PropFind(names.data(), names.size(), tag)) {
      char buf[256];
      PropGetString(names.data(), names.size(), tag, buf, sizeof buf);
      if (std::strcmp(buf, kDeletedName) == 0) return 1;
      name = buf;
    }
  }
  if (!e->callback(e->scope, tag, name.c_str(), e->context)) {
    e->stopped = true;
    return 0;
  }
  return 1;
}

}  // namespace

// The walk runs over a copy of the block, so a callback that changes stored values does not
// disturb it. A callback result of 0 stops the walk.
void ForEachVariable(uint32_t scope, VariableCallback callback, void* context) {
  if (!callback) return;
  EachContext each{scope, callback, context};
  if (scope & 0xFFFF) {
    IconValues values(scope);
    if (!values.h) return;
    MemLockGuard lock(values.h);
    if (lock.get()) WalkBlock(lock.as<uint8_t>(), values.size, EachValue, &each);
    return;
  }
  RecordBlock dict(DictionaryRecord(FileOf(scope), kHeaderValueDictionary));
  WalkBlock(dict.data(), dict.size(), EachValue, &each);
}

uint16_t MaxUserVariableId(uint16_t file) {
  RecordBlock names(DictionaryRecord(file, kHeaderNameDictionary));
  NameCount count;
  WalkBlock(names.data(), names.size(), CountNames, &count);
  return count.max_id;
}

int FormatVariableReference(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int any_name, char* buffer,
                            int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (size < 4) return 0;
  // The icon part is cleared, so names are checked against the value dictionary of the file:
  // 0x00030012 becomes 0x00030000.
  uint32_t scope = FileScope(FileOf(icon_arg ? icon_arg : calling_icon));
  if (icon_arg) {
    if (id == SysVarIdByName("ExecutingIconID")) id = SysVarIdByName("IconID");
    else if (id == SysVarIdByName("ExecutingIconTitle")) id = SysVarIdByName("IconTitle");
  }
  // Holds back three bytes so that '@' and the start of a title still fit. With size 20 a name
  // takes at most 16 characters, leaving 3 before the terminator; the final copy cuts the rest of
  // the title.
  int room = size - 3;
  VariableNameById(scope, id, buffer, room);
  if (!buffer[0] && id != kSysVarNameless) {
    // With any_name set, a name that has no stored value is accepted before the deleted-variable
    // text is used.
    if (any_name) GetUserVariableName(scope, id, buffer, room);
    if (!buffer[0]) LoadResString(buffer, room, kTitleDeletedVariable, 0);
  }
  if (icon_arg) {
    std::string out = buffer;
    char title[512] = {};
    if (g_expr_links.node_is_valid(icon_arg)) GetIconTitle(icon_arg, title, sizeof title);
    else LoadResString(title, sizeof title, kTitleDeletedIcon, 0);
    QuoteString(title, sizeof title);
    out += '@';
    out += title;
    StrCopyN(buffer, out.c_str(), size);
  }
  return static_cast<int>(std::strlen(buffer));
}

// Gives 0 or the error of the compiler, of the constants check or of the evaluation. On a compile
// error the start and length locate it in the text; once compiled, they are 0 and 32767 whatever
// the status.
int EvaluateText(uint32_t icon, const char* text, int constants_only, Value* out, int32_t* error_start,
                 int32_t* error_length, char decimal_char, char list_char) {
  ClearValue(out);
  std::string source = text ? text : "";
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  int err = CompileExpression(icon, source.data(), &code, &offset, 0, decimal_char, list_char, &start, &length);
  if (error_start) *error_start = start;
  if (error_length) *error_length = length;
  if (err) return err;
  int status = 0;
  {
    MemLockGuard lock(code);
    CodeView view(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code)));
    // The whole code is scanned before anything runs, so refused text has no side effects. The
    // first offending instruction decides the status: 21 for a call, 22 for a variable.
    if (constants_only) {
      uint16_t op;
      int16_t operand;
      for (uint32_t n = 0; view.Instruction(n, &op, &operand); ++n) {
        if (op == kOpCall) {
          status = 21;
          break;
        }
        if (OpPoolOperandKind(op) == kPoolVariable) {
          status = 22;
          break;
        }
      }
    }
    if (status == 0) status = g_compiler_links.evaluate_code(icon, lock.as<uint8_t>(), out, 1);
  }
  // The block above ends the lock before the code is freed.
  MemFree(code);
  if (error_start) *error_start = 0;
  if (error_length) *error_length = 32767;
  return status;
}

namespace {

// Rounds up to an even size: 5 gives 6, and 6 stays 6.
uint32_t Pad(uint32_t n) { return (n + 1) & ~1u; }

// Checks the offsets of a table of size bytes: n entries, the first 4n, rising, within the block.
bool TableHolds(const uint8_t* p, uint32_t size, uint32_t* count) {
  if (size < 4) return false;
  uint32_t first = LoadU32LE(p);
  if (first < 4 || first % 4 || first > size) return false;
  // The first offset is also the length of the table: 12 means three entries. The last entry marks
  // the end of the last item, so n entries describe n - 1 items.
  uint32_t n = first / 4;
  uint32_t prev = first;
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t o = LoadU32LE(p + 4 * i);
    if (o < prev || o > size) return false;
    prev = o;
  }
  *count = n;
  return true;
}

}  // namespace

MemHandle ReplaceOffsetItem(MemHandle table, uint32_t index, const void* data, uint32_t size) {
  if (!table) return 0;
  uint32_t block = static_cast<uint32_t>(MemSize(table));
  uint32_t n = 0, start = 0, end = 0, last = 0;
  {
    MemLockGuard lock(table);
    const uint8_t* p = lock.as<uint8_t>();
    if (!p || !TableHolds(p, block, &n) || index + 1 >= n) return 0;
    start = LoadU32LE(p + 4 * index);
    end = LoadU32LE(p + 4 * (index + 1));
    last = LoadU32LE(p + 4 * (n - 1));
  }
  if (!data) size = 0;
  // For offsets 12, 16, 20, putting 5 bytes into item 0 pads them to 6, so change is 2 and the
  // offsets become 12, 18, 22. Null data makes the item empty.
  int64_t change = int64_t{Pad(size)} - (end - start);
  int64_t new_last = int64_t{last} + change;
  if (new_last > 0x7FFFFFFF) return 0;
  // The block grows before any bytes move, with the lock above already released. When items shrink
  // it keeps its size, and the spare bytes lie past the last offset.
  if (change > 0 && new_last > block) {
    if (!MemReAlloc(table, static_cast<int32_t>(new_last), kMemMovable)) return 0;
  }
  uint8_t* p = static_cast<uint8_t*>(MemLock(table));
  // The later items move before the new data is written, since a longer item would overwrite them.
  // memmove is needed because the ranges can overlap.
  std::memmove(p + end + change, p + end, last - end);
  for (uint32_t i = index + 1; i < n; ++i) StoreU32LE(p + 4 * i, static_cast<uint32_t>(LoadU32LE(p + 4 * i) + change));
  if (size) {
    std::memcpy(p + start, data, size);
    // Clears the pad byte of an odd-sized item so that no old data stays in it.
    if (size & 1) p[start + size] = 0;
  }
  MemUnlock(table);
  return table;
}

MemHandle CopyOffsetItem(MemHandle table, uint32_t index) {
  if (!table) return 0;
  MemLockGuard lock(table);
  const uint8_t* p = lock.as<uint8_t>();
  uint32_t n = 0;
  if (!p || !TableHolds(p, static_cast<uint32_t>(MemSize(table)), &n) || index + 1 >= n) return 0;
  uint32_t start = LoadU32LE(p + 4 * index), end = LoadU32LE(p + 4 * (index + 1));
  // An empty item gives 0, just as a failure does.
  if (end == start) return 0;
  // The copy includes the pad byte: an item stored from 5 bytes comes back as 6.
  return MemNewCopy(p + start, static_cast<int32_t>(end - start));
}
