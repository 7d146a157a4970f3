// The file layer: every file the runtime opens by a FileSpec (files and folders named by specs without
// opening them are in base/filedisk_w.h).
//
// Open files are of three kinds behind one set of operations: local files (through the platform's file
// calls), memory-based files (a copy of a memory-based spec's block) and channel files (served by the browser
// plug-in; each operation is a call over the channel, reached through FileChannel()). Operations give their
// result and leave the reason of a failure in the platform's last-error word (plat::GetLastError).
//
// Non-trusting mode (FileLayerTrustMode() 1, which is also the answer while no channel exists) refuses every
// change to the disk with 8020 before touching it: every open that asks for write access, writes and length
// changes of local files, and every create, delete, move and folder creation.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/fs.h"

struct FileSpec;

// ---- open files --------------------------------------------------------------------------------------

// {slot 1 to 99 of the open-file table, tag}; {0, 0} is no file. Passed by value.
struct OpenFileHandle {
  uint32_t slot = 0;
  uint32_t tag = 0;
};
constexpr uint32_t kMemoryFileTag = 0x10000;
constexpr uint32_t kOpenFileSlots = 100;  // slot 0 is never handed out
inline bool IsNoFile(OpenFileHandle h) { return h.slot == 0; }

// Open modes: bits 0-1 the access (0 read, 1 write, 2 read and write; 3 is taken as 2); bit 3 opens for
// reading whatever bits 0-1 say (the record-file layer uses it for files that may be programs).
constexpr uint32_t kOpenRead = 0;
constexpr uint32_t kOpenWrite = 1;
constexpr uint32_t kOpenReadWrite = 2;
constexpr uint32_t kOpenForceRead = 8;

// Kinds of open file (0 marks a free slot).
constexpr uint32_t kFileKindLocal = 1;
constexpr uint32_t kFileKindMemory = 2;
constexpr uint32_t kFileKindChannel = 3;

// The layer's own error numbers (besides the platform's codes).
constexpr uint32_t kFileErrNoSlot = 8;             // FileOpen found no free slot (the allocator's own is 4)
constexpr uint32_t kFileErrChannelChange = 108;    // length change of a channel file; disk refused
constexpr uint32_t kFileErrCannotGrow = 112;       // a memory-based file could not grow
constexpr uint32_t kFileErrRange = 160;            // seek or range refused
constexpr uint32_t kFileErrVolumeMissing = 1005;
constexpr uint32_t kFileErrChannelRead = 1117;
constexpr uint32_t kFileErrInvalidName = 1118;     // the spec's name is not valid on its volume
constexpr uint32_t kFileErrNotTrusting = 8020;

// 1 on success. Clears the slots and makes the open-file list; FileLayerShutdown closes what is still open
// and frees the list.
int FileLayerInit();
void FileLayerShutdown();

// {0, 0} on failure, with the reason in the last-error word.
OpenFileHandle FileOpen(FileSpec* spec, uint32_t mode);
void FileClose(OpenFileHandle h);
// origin 0 start, 1 current position, 2 end. The new position, or -1 (0 with last-error 2 for a free slot).
int32_t FileSeek(OpenFileHandle h, int32_t offset, int32_t origin);
// Seek to (offset, origin) first, then move count bytes. Bytes moved, fewer at the end of a file, 0 beyond
// it; -1 on failure. Pass origin 1 and offset 0 to go on from the current position.
int32_t FileRead(OpenFileHandle h, void* buffer, int32_t count, int32_t origin, int32_t offset);
int32_t FileWrite(OpenFileHandle h, const void* buffer, int32_t count, int32_t origin, int32_t offset);
// The new size, or -1.
int32_t FileSetSize(OpenFileHandle h, int32_t size);
int32_t FileFlush(OpenFileHandle h);
// Leaves the position at the end and gives it; -1 when the handle has no record.
int32_t OpenFileSize(OpenFileHandle h);
// Opens the file for reading just to measure it; -1 when it cannot be opened or is memory-based.
int32_t FileSizeBySpec(FileSpec* spec);
// The last-write time of a local file; 1 on success, 0 on failure and for the other kinds.
int32_t FileGetTime(OpenFileHandle h, plat::FILETIME* time);
int32_t FileSetTime(OpenFileHandle h, const plat::FILETIME* time);
// Free bytes of a local file's volume; -1 with last-error 160 for other kinds and unknown handles.
int32_t OpenFileFreeSpace(OpenFileHandle h);
// Channel files: asks the plug-in to fetch the range ahead; 160 when that fails. 0 at once for the others.
int32_t FilePreloadRange(OpenFileHandle h, int32_t offset, int32_t count);
// Channel files: 1 when count bytes of the range have arrived (or the question fails); 1 for the others.
int32_t FileRangeAvailable(OpenFileHandle h, int32_t offset, int32_t count);
// 0, 32 when another runtime holds the file (with wantWrite, also when it holds it read-only), or 1118.
int32_t FileInUseByOtherRuntime(FileSpec* spec, int32_t wantWrite);
// The answering side of that question: answer(path) gives 0 when this runtime has the file open read-only,
// 1 when it has it open for writing, 2 when it does not have it open. The shell calls this once its
// presentation window exists; from then on the questions of other runtimes are answered whenever the
// program waits for messages (plat::session::ServePending). False when the session cannot be joined.
using FileInUseAnswerFn = int32_t (*)(const char* path);
bool FileLayerAnswerOtherRuntimes(FileInUseAnswerFn answer);
void FileLayerStopAnswering();
// How long one other runtime may take to answer before it is taken as not holding the file.
constexpr uint32_t kOtherRuntimeTimeoutMs = 2000;
// Reads the last-error word and clears it.
int32_t FileTakeLastError();
int32_t FileSetLastError(int32_t code);

// What the layer keeps of an open file, for the record-file layer and diagnostics.
// The full path a local file was opened with ("" for other kinds and unknown handles).
const char* OpenFilePath(OpenFileHandle h);
// 1 for a local file whose volume is not a removable drive.
int OpenFileOnFixedDrive(OpenFileHandle h);
// The kind of the handle's slot (0 free or out of range).
uint32_t OpenFileKind(OpenFileHandle h);

// The slot allocator, shared with FileCreate: the first free slot from 1 to 99 marked with kind, or 0 with
// last-error 4 when all are taken.
uint32_t FileSlotTake(uint32_t kind);
void FileSlotFree(uint32_t slot);

// The platform's CreateFileA as the layer calls it, so that tests can make an open fail in ways the disk
// cannot be made to (a null handle, a write-protected medium). A null fn puts the platform's call back.
using FileLayerCreateFileFn = plat::HANDLE (*)(const char* name, plat::DWORD access, plat::DWORD share,
                                               plat::SECURITY_ATTRIBUTES* security, plat::DWORD disposition,
                                               plat::DWORD flags, plat::HANDLE template_file);
plat::HANDLE FileLayerCreateFile(const char* name, plat::DWORD access, plat::DWORD share,
                                 plat::DWORD disposition, plat::DWORD flags);
void FileLayerSetCreateFileForTest(FileLayerCreateFileFn fn);

// Critical-error boxes suppressed for the life of the object (around disk probes, opens and queries).
struct CriticalErrorsOff {
  plat::UINT old = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
  ~CriticalErrorsOff() { plat::SetErrorMode(old); }
  CriticalErrorsOff() = default;
  CriticalErrorsOff(const CriticalErrorsOff&) = delete;
  CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;
};

// ---- the channel seam ---------------------------------------------------------------------------------
//
// The channel to the browser plug-in fills these when it connects (its C wrappers: 0 success, 1 the call
// failed, 2 no channel). Until then, and whenever an entry is null, the layer answers as without a channel:
// TrustMode 1 and every channel file operation failing with 2. Read moves the whole count, split into calls
// of at most 65536 bytes by the channel itself, and gives in *total the bytes that came. Tests put fakes in
// (tests/support/file_channel_fake.h).
struct FileChannelCalls {
  int32_t (*TrustMode)() = nullptr;  // 0 trusting, 1 not trusting
  int32_t (*Open)(const char* url, uint32_t* id) = nullptr;
  int32_t (*Close)(uint32_t id) = nullptr;
  int32_t (*Read)(uint32_t id, void* buffer, uint32_t count, uint32_t* total) = nullptr;
  int32_t (*Seek)(uint32_t id, int32_t offset, int32_t origin, int32_t* position) = nullptr;
  int32_t (*Preload)(uint32_t id, int32_t offset, int32_t count) = nullptr;
  int32_t (*ReadAvail)(uint32_t id, int32_t offset, int32_t count, int32_t* available) = nullptr;
  // The text reads and posts of the network functions (ChannelReadText, base/inet_w.h).
  int32_t (*ReadText)(const char* url, char* buffer, uint32_t max_length, uint32_t flags) = nullptr;
};
FileChannelCalls& FileChannel();
// The channel's trust mode as the file layer sees it: 1 when no channel says otherwise.
int32_t FileLayerTrustMode();
