// Files and folders of the virtual installation (platform/vinstall.h), under their Windows names and meanings.
//
// Share modes hold between every handle of our processes: each open file carries shared open-file-description
// locks on marker bytes far past any real data (one per access kind it holds, one per access kind it refuses
// to share), and a new open or a delete checks them. Programs outside ours are not kept out.
#pragma once
#include "platform/core.h"
#include "platform/vinstall.h"

namespace plat {

constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD DELETE = 0x00010000u;

constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
};

struct SECURITY_ATTRIBUTES;  // accepted and ignored
struct OVERLAPPED;           // asynchronous I/O is not offered: must be null

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped);
// Reads from offset (from the start) and leaves the position just after the bytes read, as a seek and a
// ReadFile would, in one system call. ERROR_NEGATIVE_SEEK for a negative offset.
BOOL ReadFileAt(HANDLE file, void* buffer, DWORD to_read, int64_t offset, DWORD* read);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* size_high);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);

// Closes a handle of any kind (files, searches, and kinds other modules register).
BOOL CloseHandle(HANDLE handle);

BOOL DeleteFileA(const char* name);
BOOL MoveFileA(const char* existing, const char* new_name);
BOOL CopyFileA(const char* existing, const char* new_name, BOOL fail_if_exists);
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryA(const char* path);
DWORD GetFileAttributesA(const char* name);
// Only FILE_ATTRIBUTE_READONLY has an effect (the owner's write permission); the rest is accepted.
BOOL SetFileAttributesA(const char* name, DWORD attributes);

// Searches. Names match without regard to case, with Windows' pattern rules: "*" any run, "?" one character
// (or none at the end of a name or before its dot), "*.*" everything, a "." before "*" or "?" or at the end of
// the pattern also matches the end of a name (so "*." finds names without extension). "." and ".." are
// reported in folders other than a root. Entries come in case-insensitive name order. Short names are empty.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);
// The matcher behind the searches (pattern and name in cp1252).
bool MatchFilePattern(const char* pattern, const char* name);

constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
// Makes "<path>\<up to 3 prefix chars><hex>.TMP". unique 0: a fresh number, the file created empty; else the
// name of that number, nothing created. Gives the number, 0 on failure.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* temp_file_name);

// Free space of the volume a folder lies on. Fails with 3 for a drive or share that is not mapped.
BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* total_free);
// The old form: numbers capped as Windows caps them (at most 2 GB worth of clusters reported).
BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector, DWORD* free_clusters,
                       DWORD* total_clusters);

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
// root must be a root with its separator ("C:\", "\\srv\share\").
BOOL GetVolumeInformationA(const char* root, char* volume_name, DWORD volume_name_size, DWORD* serial,
                           DWORD* max_component_length, DWORD* fs_flags, char* fs_name, DWORD fs_name_size);

namespace test {
// Fakes for the volume queries of a drive letter (they last until the installation is replaced).
// Free space: the bytes GetDiskFreeSpaceExA reports (total = 2 x free). fail_ex / fail_old: the error codes
// that GetDiskFreeSpaceExA / GetDiskFreeSpaceA then fail with (0: answer normally).
void SetDiskSpace(char letter, uint64_t free_bytes, DWORD fail_ex = 0, DWORD fail_old = 0);
void SetVolumeInformation(char letter, const char* label, DWORD max_component_length);
void ClearVolumeFakes();
}  // namespace test

// Critical-error boxes never appear in this layer; the mode is only kept and given back.
UINT SetErrorMode(UINT mode);

// The Windows error code for a C library errno value (ENOENT 2, EACCES 5, ENOSPC 112 ...).
DWORD ErrnoToWinError(int err);
// A FILETIME from seconds and nanoseconds since 1970, and back.
FILETIME FileTimeFromUnix(int64_t seconds, long nanoseconds);
void FileTimeToUnix(const FILETIME& ft, int64_t* seconds, long* nanoseconds);

// Handles carry their kind in the top byte. Other modules that hand out HANDLEs take a kind of their own and
// register how to close it, so that CloseHandle serves them all.
constexpr uint8_t kHandleKindFile = 1;
constexpr uint8_t kHandleKindFind = 2;
using CloseHandleFn = BOOL (*)(HANDLE);
void RegisterHandleKind(uint8_t kind, CloseHandleFn close);

namespace fs {
// The host descriptor behind a file handle (-1 when the handle is not an open file). For layer code only.
int HostDescriptor(HANDLE file);
}  // namespace fs

}  // namespace plat
