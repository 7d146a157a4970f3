// Windows held by a window of another process (not for use outside platform/).
//
// A top-level window whose parent (SetParent) lives in another process is "held": it stays a window of
// its own process, placed over its holder's client area, but it is not on this process's screen. It
// draws into a surface of its own, which the layer copies into a shared memory file (sealed, with a
// frame counter and the dirty rectangles of the last frames) handed to the holder's process over the
// connection. The holder's process copies the frames into its screen at the child's rectangle, clipped
// as a child window of the holder is. Mouse and key input there goes back as input of the held window,
// and focus and capture move between the two as between the windows of one program.
#pragma once
#include <cstdint>

#include "platform/gdi_internal.h"
#include "platform/window_internal.h"

namespace plat::detail {

// What the two processes tell each other about held windows.
enum class NoteKind : uint32_t {
  kPlace = 1,    // held side: hwnd the held window, wparam its holder, arg 0-3 its rectangle, arg 4 shown
  kGone,         // held side: hwnd is held no longer (destroyed, or given another parent)
  kSurface,      // held side, with the memory file: hwnd, arg 0 width, arg 1 height
  kFrame,        // held side: hwnd, wparam the frame number just published
  kHolderMoved,  // holder side: hwnd the holder, arg 0-1 the screen origin of its client area
  kHolderGone,   // holder side: hwnd the holder was destroyed
  kInput,        // holder side: hwnd the held window, msg/wparam/lparam the input, arg 0-1 the screen point
  kFocus,        // either side: hwnd a window of the held side, wparam 1 it has (or takes) the focus, 0 not
  kCapture,      // either side: hwnd a window of the held side, wparam 1 it has the capture, 0 it lost it
};

struct Note {
  NoteKind kind{};
  HWND hwnd = 0;
  uint32_t msg = 0;
  uint32_t wparam = 0;
  int32_t lparam = 0;
  int32_t arg[6] = {};
};

// Window operations one process asks of the process that owns a window (RemoteWindows::ask).
enum WindowOp : UINT {
  kOpParent = 1,   // value: GetParent
  kOpClientRect,   // arg 0-3: the client area in screen coordinates
  kOpVisible,      // value: IsWindowVisible
  kOpShow,         // arg 0 the command; value: ShowWindow's answer
  kOpPlace,        // arg 0 insert-after, 1-4 x y cx cy, 5 flags; value: SetWindowPos's answer
  kOpForeground,   // value: SetForegroundWindow's answer
  kOpClassName,    // arg 0-5: the class name, NUL-terminated (at most 23 characters); value: its length
};
// Runs an operation asked by another process on a window of this one; false when there is no such window.
bool RunWindowOp(UINT op, HWND h, int32_t arg[6], int64_t* value);

// ---- transport (ipc) --------------------------------------------------------------------------------

// The connection to the process that owns a window of another process; -1 when none does.
int ConnectionOf(HWND h);
// A note to the process that owns peer_window, or on a connection; fd (when >= 0) travels with it and is
// still the caller's to close.
bool SendNote(HWND peer_window, const Note& note, int fd = -1);
bool SendNoteOn(int connection, const Note& note, int fd = -1);
// Delivered by the transport; a descriptor that comes with the note is the handler's.
void OnNote(int connection, const Note& note, int fd);
void OnConnectionEnded(int connection);

// ---- the held side ----------------------------------------------------------------------------------

inline bool IsHeld(const Window& w) { return w.foreign_parent != 0; }
// The held top-level window h lies in (h itself, or an ancestor); null when h is on this screen.
Window* HeldRoot(HWND h);
// After a held window was placed, shown, hidden, or took its holder: its surface follows its size and
// the holder is told where it stands.
void HeldPlaced(HWND h);
// A held window that goes, or is given a parent of its own process.
void HeldReleased(HWND h);
// Copies what changed in the held windows' surfaces to their shared files and tells the holders; at
// most every 15 ms unless forced.
void ExportHeld(bool force);
bool AnyHeld();
// Focus and capture moved inside this process (old, now): a holder is told when a held tree gains or
// loses them.
void NoteFocus(HWND old, HWND now);
void NoteCapture(HWND old, HWND now);

// ---- the holding side ---------------------------------------------------------------------------------

// The first (topmost) window of another process that parent holds; 0 when none.
HWND FirstForeignChild(HWND parent);
bool IsForeignChild(HWND h);
// The window of this process that holds a foreign child (0: none).
HWND ForeignHolder(HWND child);
// Takes the areas of the shown foreign children of parent out of a region (they lie above its children).
void SubtractForeignChildren(HWND parent, gdi::Region* region);
// After windows of this process moved, were shown, hidden or destroyed: held children follow their
// holders and are shown again where they are uncovered.
void HoldersChanged();
void HolderDestroyed(HWND h);
// Input that belongs to a foreign child (under the pointer, or holding the focus or the capture) goes to
// its process; true when it went.
bool RouteInput(const InputEvent& ev);
// The foreign window holding this process's focus or capture (0: none).
HWND ForeignFocus();
HWND ForeignCapture();
// The focus (or capture) moves to a window of this process: the foreign child that had it is told.
void DropForeignFocus();
void DropForeignCapture();
// SetFocus on a foreign child: it takes the focus from this process's windows.
HWND GiveForeignFocus(HWND child);

}  // namespace plat::detail
