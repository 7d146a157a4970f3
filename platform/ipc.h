// Windows of two processes talking to each other: the launching program starts its child with a private
// connection (a Unix socket pair whose child end is named in the child's environment), and sent messages,
// posted messages, replies, window queries and shared memory all travel as frames on that one ordered
// stream. So a message posted before a reply is in the receiver's queue before its SendMessageA returns,
// and a program blocked in a send still handles the sends that come in meanwhile.
//
// Only 32-bit values cross: registered messages (their names travel, so both sides mean the same message),
// WM_NULL, WM_CLOSE, WM_USER+12 and the authoring tool's run notice 0x4CC. Messages that carry pointers are
// refused, but for a sent WM_COPYDATA: its bytes (at most 1 MB) travel in a sealed memory file and the
// receiver's procedure gets a COPYDATASTRUCT over its own copy, valid during the call. A window's class
// name (GetClassNameA) is asked of the process that owns it.
//
// Named file mappings (CreateFileMappingA on the paging file) are sealed memory files; one made by a
// connected program is handed to its peers by descriptor, so only the two of them can open it by name.
#pragma once
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat {

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

struct SECURITY_ATTRIBUTES;

// Only mappings of the paging file (file INVALID_HANDLE_VALUE) with a name or without. A name that exists
// already gives that mapping again with ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect, DWORD size_high,
                          DWORD size_low, const char* name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, const char* name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Starts a program from its command line: the program is the first token (quoted, or up to the first
// blank, never a longer prefix), the rest split into arguments; no shell is involved. Gives a value above
// 31 on success, ERROR_FILE_NOT_FOUND (2) when it could not be started.
UINT WinExec(const char* command_line, UINT show);

namespace ipc {

// Starts a program with this argument vector (argv[0] is the program path) and a private connection to
// it. Gives the child's process id, or -1 with the last error set. The child proves its identity in its
// first frame with kernel-checked credentials; a connection whose first frame is not from that child of
// this user is dropped.
// environment: entries ("NAME=value") the child gets besides this program's own, replacing those names.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
// Starts a program with this argument vector and no connection (a program the piece's user listed, or the
// document opener), in the host folder given (none: this program's own); no shell is involved. The child's
// process id, or -1. Children started so are reaped as later ones start.
int SpawnUnconnected(const std::vector<std::string>& argv, const std::string& host_folder);
// Waits at most timeout_ms for the child to end; gives true and its exit status (as waitpid) when it did.
bool WaitChild(int pid, DWORD timeout_ms, int* status);
// Whether a peer (the launcher or a child) is connected and alive.
bool HasPeer();
// When the peer that owns peer_window ends (it closes the connection or dies), local receives message
// as a sent message with wParam and lParam 0, so a dead peer looks like one that said good-bye.
void NotifyOnPeerEnd(HWND peer_window, HWND local, UINT message);
void ForgetPeerEnd(HWND local);
// Reads and handles every frame that has arrived, waiting at most timeout_ms for the first; gives true
// when something was handled.
bool Pump(DWORD timeout_ms);
// Who is behind a handle: the process id of the connected peer that owns a window of another process, 0
// for a window of this process, -1 when no live peer owns it.
int WindowOwnerPid(HWND window);
// The process id of the connected peer that handed over the named mapping, 0 when this process made it,
// -1 when no mapping has that name (or its peer is gone).
int MappingOwnerPid(const char* name);

namespace test {
// While one exists, SpawnUnconnected starts nothing: it records the argument vector and the folder and
// gives a made-up process id.
struct SpawnRecord {
  std::vector<std::string> argv;
  std::string folder;
};
class SpawnRecorder {
 public:
  SpawnRecorder();
  ~SpawnRecorder();
  SpawnRecorder(const SpawnRecorder&) = delete;
  SpawnRecorder& operator=(const SpawnRecorder&) = delete;
  std::vector<SpawnRecord> spawns;

 private:
  SpawnRecorder* saved_;
};
// Takes fd (one end of a SOCK_SEQPACKET pair) as the connection to a child with this process id and
// handle slot, as Spawn does for the child it starts; what is written to the other end is then read by
// Pump as that child's frames.
void AdoptChildConnection(int fd, int pid, uint32_t slot);
// Closes every connection and forgets them, with the blocks they handed over.
void ForgetConnections();
// The sequence number the next request of this process will carry (its reply must carry it too).
uint32_t NextSequence();
}  // namespace test

}  // namespace ipc

}  // namespace plat
