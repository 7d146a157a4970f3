// The program-wide C interface over file specs: the pool of 50 ready local specs, the functions every
// caller uses on spec handles, the mapped-drive list, name validity and short/long names, the handle
// strings that hold the specs' texts, and file-spec lists.
//
// Results: 0 success, 2 the asked-for part or text is absent, 8 out of memory, 8004 a null spec or a text
// too long, 8003 no drive list.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct FileSpec;
struct FileSpecList;
struct SpecListItem;

constexpr int32_t kSpecOk = 0;
constexpr int32_t kSpecAbsent = 2;
constexpr int32_t kSpecNoMemory = 8;
constexpr int32_t kSpecNoDriveList = 8003;
constexpr int32_t kSpecNull = 8004;
constexpr int32_t kSpecCannotResolve = 8006;

// Spec types.
constexpr int32_t kSpecTypeMemory = 2;
constexpr int32_t kSpecTypeLocal = 5;
constexpr int32_t kSpecTypeInternet = 6;

// Paths hold at most this many characters; buffers for them take one more.
constexpr int32_t kMaxPathChars = 260;
constexpr int32_t kPathBufferSize = 261;

// ---- handle strings -----------------------------------------------------------------------------------

// A NUL-terminated text in a movable block, locked around each use.
struct HandleString {
  MemHandle block = 0;    // none while empty
  char* locked = nullptr;  // while locked
  uint32_t length = 0;     // stored length including the terminator; 0 while empty
};

void HandleStringInit(HandleString* s);
int32_t HandleStringSet(HandleString* s, const char* text);  // null empties; 8
int32_t HandleStringSetN(HandleString* s, const char* text, int32_t n);  // the first n bytes; 8
int32_t HandleStringSetMax(HandleString* s, const char* text, int32_t max);  // 8004 when longer than max
int32_t HandleStringAssign(HandleString* s, const HandleString* other);  // 8
void HandleStringClear(HandleString* s);
void HandleStringDestroy(HandleString* s);
// Makes a 1-byte empty block when none exists, locks it, forces the terminator at the last byte; null when
// memory runs out.
char* HandleStringLock(HandleString* s);
void HandleStringUnlock(HandleString* s);
int32_t HandleStringLength(const HandleString* s);  // stored length - 1, never below 0
int HandleStringIsSet(const HandleString* s);       // a block and a stored length of at least 2
int HandleStringEqual(const HandleString* s, const HandleString* other);  // without regard to case
int32_t HandleStringAppendN(HandleString* s, const char* text, int32_t n);
int32_t HandleStringGrow(HandleString* s, int32_t n);  // 8 while locked or out of memory
// Replaces length bytes at start by text; *length becomes the new text's length and *difference the change.
int32_t HandleStringReplace(HandleString* s, const char* text, int32_t start, int32_t* length, int32_t* difference);
void HandleStringCopyOut(const HandleString* s, char* buffer);  // the whole text with its NUL
// The text (empty when unset) as a copy, for code that works on it.
const char* HandleStringText(const HandleString* s);  // valid until the string changes; "" when unset
// The flattened form used by file-spec list items: the text and its terminator.
int32_t HandleStringFlatSize(const HandleString* s);
int32_t HandleStringFlatWrite(const HandleString* s, uint8_t* out);
// Sets the text from flattened bytes (up to the first NUL within length); 8004 when longer than max.
int32_t HandleStringFlatRead(HandleString* s, const uint8_t* data, int32_t length, int32_t max);

// ---- the pool ---------------------------------------------------------------------------------------

constexpr int kFileSpecPoolSize = 50;
int FileSpecPoolCreate();
void FileSpecPoolDestroy();
FileSpec* NewFileSpec();
void FileSpecFree(FileSpec* spec);
int FileSpecIsPooled(const FileSpec* spec);
int32_t FileSpecFromPath(const char* text, FileSpec** out);
int32_t FileSpecFromFolderText(const char* text, FileSpec** out);
int32_t FileSpecFromList(FileSpecList* list, FileSpec** out, int32_t argument);
FileSpec* FileSpecDup(FileSpec* spec);
// A new memory-based spec holding its own copy of a memory-based spec's block (null for other kinds).
FileSpec* FileSpecNewMemoryCopy(FileSpec* spec);
int32_t FileSpecCopy(FileSpec* dst, FileSpec* src);
// The pool's drive list is read again before its next use (the presentation window's activation).
void FileSpecPoolRefreshDrives();

// ---- operations on spec handles ---------------------------------------------------------------------

int32_t FileSpecType(FileSpec* spec);
int FileSpecIsInternet(FileSpec* spec);
int FileSpecIsMemory(FileSpec* spec);
int32_t FileSpecSetPath(FileSpec* spec, const char* text);
int32_t FileSpecSetPathText(FileSpec* spec, const char* text);
int32_t FileSpecSetFolder(FileSpec* spec, const char* text);
int32_t FileSpecSetFolderFromBlock(FileSpec* spec, MemHandle block);
int32_t FileSpecGetFolder(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecGetFolderHandle(FileSpec* spec, MemHandle* block, int32_t* size);
int32_t FileSpecGetVolumeRoot(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecSetName(FileSpec* spec, const char* text);
int32_t FileSpecGetNameText(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecGetBaseName(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecSetExtension(FileSpec* spec, const char* text);
int32_t FileSpecSetExtCode(FileSpec* spec, uint32_t code);
int32_t FileSpecGetExtCode(FileSpec* spec, uint32_t* code);
// Clears the word and copies at most three characters of text into it (memory order); gives the word.
uint32_t PackExtension(uint32_t* code, const char* text);
int32_t FileSpecSetMacType(FileSpec* spec, uint32_t code);
int32_t FileSpecGetFullPath(FileSpec* spec, char* buffer, int32_t size);
// The path made absolute against the running piece's folder, cut to the caller's size; the process's
// current folder is neither used nor changed.
int32_t FileSpecGetAbsolutePath(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecGetNormalPath(FileSpec* spec, char* buffer, int32_t size);
int32_t FileSpecResolveAgainst(FileSpec* spec, FileSpec* base);
int32_t FileSpecResolveAgainstPiece(FileSpec* spec);
void FileSpecSetUserWord(FileSpec* spec, uint32_t word);
uint32_t FileSpecGetUserWord(FileSpec* spec);
int32_t FileSpecUncPrefixLength(FileSpec* spec);
int FileSpecHasDrive(FileSpec* spec);
int FileSpecNameIsValid(FileSpec* spec);
int32_t FileSpecGetDisplayName(FileSpec* spec, char* buffer, int32_t size, uint32_t style);
int32_t FileSpecSetMemoryData(FileSpec* spec, MemHandle block, uint32_t size, uint32_t user_word);
int32_t FileSpecGetMemoryData(FileSpec* spec, MemHandle* block, uint32_t* size, uint32_t* user_word);
int FileSpecEqual(FileSpec* a, FileSpec* b);
int FileSpecSameFolder(FileSpec* a, FileSpec* b);
int FileSpecSameName(FileSpec* a, FileSpec* b);
int FileSpecSameExtension(FileSpec* a, FileSpec* b);
int32_t FileSpecToShortNames(FileSpec* spec);
int32_t FileSpecToLongNames(FileSpec* spec);
int32_t FileSpecToStoredCase(FileSpec* spec);
// Server-and-share paths covered by a mapped drive become drive paths; others stay as they are.
int32_t FileSpecMapUncToDrive(FileSpec* spec);
int32_t FileSpecResolveShortcut(FileSpec* spec);
int32_t FileSpecMakeRelativeTo(FileSpec* spec, FileSpec* base);
int32_t FileSpecMakeTempName(FileSpec* spec);
int32_t FileSpecGetDiskSpace(FileSpec* spec, uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector);

// Converts a path to short or long names component by component (FindFirstFileA); keep_stored_case takes
// the case stored on disk. A component that cannot be found gives the input unchanged.
int32_t FileSpecConvertNames(const char* path, char* out, int32_t size, int has_folder, int long_names,
                             int keep_stored_case);

// ---- the mapped-drive list --------------------------------------------------------------------------

// The remote name ("\\server\share") of the mapped drive whose local name begins with letter; 0 when none.
// The text is copied into buffer (size bytes).
int MappedDriveRemoteName(char letter, char* buffer, int32_t size);
// The drive letter whose remote name covers the start of path (followed there by a separator or the end),
// with the length of that remote name; 0 when none.
char MappedDriveCovering(const char* path, int32_t* remote_length);
int32_t MappedDriveCount();

// ---- file-spec lists ---------------------------------------------------------------------------------

FileSpecList* NewFileSpecList();
FileSpecList* FileSpecListFromBlock(MemHandle block, int32_t length);
int32_t FileSpecListAdd(FileSpecList* list, FileSpec* spec);
void ReleaseObject(FileSpecList* list);

// The items a file-spec list holds: texts that flatten and make a spec back.
struct SpecListItem {
  virtual ~SpecListItem() = default;
  virtual int32_t FlatSize() const = 0;
  virtual int32_t FlatWrite(uint8_t* out) const = 0;
  // Rebuilds from flattened bytes; 0, 8 or 8004.
  virtual int32_t FlatRead(const uint8_t* data, int32_t length) = 0;
  virtual void Clear() = 0;
  // A new spec made from the item (given back with FileSpecFree), or null when its text is empty or the set
  // fails.
  virtual FileSpec* MakeSpec() const = 0;
};
// A local spec's item: the full path and the mapped short path.
SpecListItem* NewLocalSpecItem(const char* path, const char* mapped_path);
// An internet spec's item: the URL.
SpecListItem* NewUrlSpecItem(const char* url);
void ReleaseObject(SpecListItem* item);
