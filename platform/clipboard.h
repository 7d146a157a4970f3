// The clipboard: one per desktop session in Windows, here one per process. Text (CF_TEXT, code-page bytes
// ending in a NUL, lines ending in CR LF) is the one format kept. Headless the data stays in the layer; under
// a screen backend that has a clipboard (SDL) text set here goes to the desktop's clipboard as UTF-8 with LF
// line ends, and text read here comes from it.
#pragma once
#include <string>

#include "platform/core.h"

namespace plat {

constexpr UINT CF_TEXT = 1;

// Fails while another window has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Only while open: drops the data and makes the opener the owner.
BOOL EmptyClipboard();
// Only while open and for CF_TEXT: the clipboard takes the block (the caller no longer frees it); the handle
// is given back, 0 on failure (the block stays the caller's).
HANDLE SetClipboardData(UINT format, HANDLE data);
// Only while open: the clipboard's own block (the caller neither frees nor keeps it past CloseClipboard),
// or 0 when there is no text.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();

namespace detail {
// What a screen backend offers: the desktop's text in UTF-8 (false when it has none) and setting it.
struct ClipboardBackend {
  bool (*get_text)(std::string* utf8) = nullptr;
  void (*set_text)(const std::string& utf8) = nullptr;
};
void InstallClipboardBackend(const ClipboardBackend* backend);  // null: the layer's own store alone
// CF_TEXT bytes to the desktop's form and back.
std::string ClipboardTextToUtf8(const char* text, size_t length);
std::string Utf8ToClipboardText(const std::string& utf8);
}  // namespace detail

namespace test {
// Empties the clipboard and closes it (between tests).
void ResetClipboard();
}  // namespace test

}  // namespace plat
