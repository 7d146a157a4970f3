// The virtual Windows installation: drive letters and network shares mapped onto Linux folders, the Windows,
// system, temporary and application-data folders, and the resolution of Windows paths onto Linux paths.
//
// Every Windows path ("C:\Lessons\Intro.Q7R", "c:/lessons//intro.q7r", "\\srv\share\x") resolves inside the
// Linux folder its drive or share is mapped to: ".." stops at the root, names match without regard to case, and
// a symbolic link that leads out of the root is refused. The process's own working folder is never used or
// changed: relative Windows paths are taken against the layer's virtual current folder.
//
// Configuration, later sources winning:
//   1. defaults: C: is $XDG_DATA_HOME/q7w/drives/c (~/.local/share/q7w/drives/c), a fixed disk;
//   2. the settings file $Q7W_VINSTALL, else $XDG_CONFIG_HOME/q7w/vinstall.ini (~/.config/...):
//        [Drives]   C=/linux/folder   D=/media/cd,cdrom     (types: fixed, cdrom, removable, remote, ramdisk)
//        [Shares]   \\srv\share=/linux/folder
//        [Network]  N=\\srv\share                          (a mapped network drive)
//        [Printer]  Name=PDF Printer  Paper=A4  Dpi=300    (the one printer, writing PDF files into the spool
//                                                          folder C:\WINDOWS\SPOOL\PRINTERS; Paper A4 or Letter)
//   3. environment: Q7W_DRIVE_<letter>=/linux/folder[,type].
// Tests build their own installation in a temporary folder with test::TempInstallation.
#pragma once
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat {

constexpr DWORD MAX_PATH = 260;

constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// The folders of the installation, with Windows' return convention: the length without the NUL when it fits,
// else the size needed including the NUL (the buffer is then left alone); 0 on failure.
UINT GetWindowsDirectoryA(char* buffer, UINT size);  // "C:\WINDOWS"
UINT GetSystemDirectoryA(char* buffer, UINT size);   // "C:\WINDOWS\SYSTEM"
DWORD GetTempPathA(DWORD size, char* buffer);        // "C:\WINDOWS\TEMP\" (trailing backslash)
// The user's application-data folder (the Shell Folders "AppData" value): "C:\WINDOWS\Application Data".
DWORD GetAppDataFolderA(char* buffer, DWORD size);

// The lexical full path of a name (vinstall::Normalize), with Windows' return convention; *file_part (when
// asked) points at the last name in buffer, or is null when the path ends in a separator.
DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** file_part);

// "X:\", "X:" or "\\server\share\" (null: the current drive). DRIVE_NO_ROOT_DIR for anything unmapped.
UINT GetDriveTypeA(const char* root);
DWORD GetLogicalDrives();  // bit 0 = A:

// The network provider's view of the mapped network drives (vinstall::MapNetworkDrive).
constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCE_REMEMBERED = 3;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NO_NETWORK = 1222;
struct NETRESOURCEA {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  char* lpLocalName;   // the strings live in the caller's buffer, after the records
  char* lpRemoteName;
  char* lpComment;
  char* lpProvider;
};
// Results are Windows error codes (0 success) as the network provider gives them.
DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD usage, NETRESOURCEA* container, HANDLE* handle);
// *count: entries wanted (0xFFFFFFFF all), then entries written; ERROR_MORE_DATA with *buffer_size set to the
// size needed when not even one entry fits; ERROR_NO_MORE_ITEMS when the enumeration is done.
DWORD WNetEnumResourceA(HANDLE handle, DWORD* count, void* buffer, DWORD* buffer_size);
DWORD WNetCloseEnum(HANDLE handle);

// The virtual current folder (the process's working folder is never touched).
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL SetCurrentDirectoryA(const char* path);

namespace vinstall {

// A Windows path resolved onto the host.
struct HostPath {
  std::string root;    // the mapped root folder on the host (absolute, no trailing slash)
  std::string rel;     // the path below the root, '/'-separated, "" for the root itself; host (UTF-8) names
  std::string win;     // the normalised Windows form ("C:\A\b.txt", "\\srv\share\x")
  char drive = 0;      // upper-case drive letter, or 0 for a UNC path
  bool exists = false;         // the whole path names something on the host
  bool parent_exists = false;  // every folder above the last name exists (so the last name can be created)
  std::string full() const { return rel.empty() ? root : root + "/" + rel; }
};

// Resolves a Windows path (absolute, drive-relative or relative to the virtual current folder). 0 on success,
// else a Windows error code: 123 invalid characters, 206 too long, 3 a drive or share that is not mapped (or a
// folder above the last name is missing: then out is still filled and parent_exists is false), 5 a link that
// leads out of the mapped root. A missing last name is success with exists false.
DWORD Resolve(const char* path, HostPath* out);

// The lexical normal form of a Windows path, as GetFullPathNameA gives it: absolute, '\' separators, "." and
// ".." applied (".." stops at the root), empty components dropped, trailing dots and blanks of names removed.
// A trailing separator is kept. Relative paths are taken against current_folder when one is given, else
// against the virtual current folder. 0 on success or a Windows error code.
DWORD Normalize(const char* path, std::string* out, const char* current_folder = nullptr);

// Opens the resolved path below its root (openat2 with RESOLVE_BENEATH where the kernel has it), so that a link
// swapped in after Resolve still cannot lead out. Returns a descriptor or -1 with errno set.
int OpenBeneath(const HostPath& p, int flags, unsigned mode = 0);

// The Windows path of a host path inside one of the mapped roots ("" when it lies in none).
std::string HostToWindows(const std::string& host_path);
// The settings file of the installation ($Q7W_VINSTALL, else the one in the XDG configuration folder).
std::string SettingsFilePath();

// The drive map. Letters are case-insensitive. A network drive is a letter mapped onto a share.
bool MapDrive(char letter, const std::string& host_root, UINT drive_type = DRIVE_FIXED);
bool AddShare(const std::string& unc, const std::string& host_root);  // unc = "\\server\share"
bool MapNetworkDrive(char letter, const std::string& unc);
void UnmapDrive(char letter);
UINT DriveType(char letter);           // DRIVE_NO_ROOT_DIR when the letter is not mapped
std::string DriveRoot(char letter);    // "" when not mapped
DWORD MappedDriveMask();               // bit 0 = A:
// The letter of a drive whose root holds the host folder: one mapped already, else the first free letter
// of P to Z, mapped onto the folder. 0 when the folder is not usable or no letter is free.
char DriveForFolder(const std::string& host_folder);

struct NetworkDrive {
  char letter;
  std::string unc;  // "\\server\share" as registered
};
std::vector<NetworkDrive> NetworkDrives();

// File names on the host are UTF-8; inside the program they are bytes of the active code page (cp1252, or
// cp932 in double-byte mode).
std::string WinNameToHost(const std::string& win);
// False when the host name has no form in the active code page (such entries cannot be reached).
bool HostNameToWin(const std::string& host, std::string* win);
// The upper-case fold file names compare by (the code page's case mapping; trail bytes untouched).
std::string FoldName(const std::string& name);
bool NamesEqualNoCase(const std::string& a, const std::string& b);

// Separators ('\\' and '/') found by character, so that the trail byte of a double-byte character is never
// taken for one. npos when there is none.
size_t NextSeparator(const std::string& s, size_t from);
size_t LastSeparator(const std::string& s);
bool EndsWithSeparator(const std::string& s);

// Forgets the current configuration; the next call loads it again from defaults, file and environment.
void Reload();

}  // namespace vinstall

namespace test {
// Off: OpenBeneath works as on a kernel without openat2 (checks the folder above the last name itself).
void UseOpenat2(bool on);

// A private installation in a fresh temporary folder: C: (with WINDOWS, WINDOWS\SYSTEM, WINDOWS\TEMP and
// WINDOWS\Application Data), nothing else mapped, current folder C:\. The destructor restores the normal
// configuration and removes the folder.
class TempInstallation {
 public:
  TempInstallation();
  ~TempInstallation();
  TempInstallation(const TempInstallation&) = delete;
  TempInstallation& operator=(const TempInstallation&) = delete;
  const std::string& base() const { return base_; }  // the temporary folder (drive roots live below it)
  // Maps another letter onto a new folder below base() and returns its host root.
  std::string AddDrive(char letter, UINT type = DRIVE_FIXED);
  // A share "\\server\share" on a new folder below base(); returns its host root.
  std::string AddShare(const std::string& unc);
  // The host path of a Windows path (through Resolve; "" when it does not resolve).
  std::string Host(const char* win) const;

 private:
  std::string base_;
};
}  // namespace test

}  // namespace plat
