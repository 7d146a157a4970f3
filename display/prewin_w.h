// The presentation window's share of the main window procedure: painting, keys and mouse for the engine,
// showing, activation, closing and the mouse relay other programs send; the click dispatch, the keys of
// the focus object and the idle tick; the cover window "PVR_COVER" that hides a menu-bar change; peeking
// and flushing messages, closing the window, and the folder of the learner's records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core.h"

// The mouse relay another program sends with WM_COPYDATA: code 1225 goes back to the sender first, then
// the mouse message is sent to the presentation window at the point turned into client coordinates. Only
// the channel's peer window (the plug-in's) is heard: any other sender, a dead one or a message outside
// the mouse range does nothing.
constexpr uintptr_t kCopyDataMouse = 1224;
constexpr plat::UINT kMouseRelayAnswer = 1225;
constexpr size_t kMouseRecordSize = 10;  // u16 message, u16 wParam, i16 x, i16 y, i16 sending window

// The block of WM_COPYDATA (lParam points at it).
struct CopyDataBlock {
  uintptr_t code = 0;
  uint32_t size = 0;
  const void* data = nullptr;
};

struct MouseRecord {
  uint16_t message = 0;
  uint16_t wParam = 0;
  int16_t x = 0, y = 0;
  uint16_t window = 0;
};
// Reads a relay block: false when it is not a mouse record (wrong code, short, message outside 0x200-0x209).
bool ReadMouseRecord(const CopyDataBlock* block, MouseRecord* out);

// The window the mouse relay is heard from (the channel's plug-in window); a link so tests can stand in.
struct PresentationWindowLinks {
  plat::HWND (*ChannelPeer)() = nullptr;
};
PresentationWindowLinks& PresentationLinks();

constexpr plat::UINT kMsgAppActivation = 0x464;  // WM_USER + 100: wParam 1 active, 0 inactive

// 1 when the message is fully handled (the answer in *result), else 0 and the main procedure goes on.
int32_t PresentationWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT* result);
void DispatchMouseMessage(plat::UINT message, int32_t x, int32_t y);
void ForwardKeyToFocusObject(uint16_t message, plat::WPARAM wParam, plat::LPARAM lParam);
void BroadcastObjectMessage82();

plat::HWND CreateCoverWindow(plat::HWND presentation);
plat::LRESULT CoverWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

// Non-zero when a message waits for this thread; with repeat a WM_TIMER right after a WM_TIMER does not count.
int32_t PeekPendingMessage(uint32_t repeat);
uint16_t LastPeekedMessage();  // 0xFFFF when none counted
// Bit 0: the mouse messages of the presentation window, bit 1 its key messages.
void FlushInputMessages(uint16_t flags);
void ClosePresentationWindow(plat::HWND window);

// The learner's records file spec in Display().RecordsFolderSpec: 1, or 0 when no spec can be had.
int32_t SetUpRecordsLocation();
// The piece's file name as a bare name, usable as a settings section and a file name: false when there is
// nothing left of it (empty, "." or "..", a device name) once folders and drives are cut off.
bool BarePieceName(const char* name, char* out, size_t size);

// Fills Display()'s window procedure, close, records-location and zoom entries.
void InstallPresentationWindowServices();

namespace display_test {
void ResetPresentationWindow();
uint32_t FirstShowPending();
}
