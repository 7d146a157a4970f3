/*
 * Holds one block of text and the open, opener and owner state around it, and exchanges the text
 * with the desktop when a backend is installed. A caller opens the clipboard, empties it to become
 * owner, sets or gets the data and closes it; setting and getting fail while it is closed. Setting
 * keeps the block and sends a converted copy to the backend, while getting asks the backend first
 * and refreshes the kept block when the texts differ.
 */
#include "platform/clipboard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/mem.h"
#include "platform/text.h"
#include "platform/window.h"

namespace plat {
namespace {

struct Clipboard {
  bool open = false;
  HWND opener = 0;
  HWND owner = 0;
  HGLOBAL text = 0;  // owned
};
Clipboard g_clip;
const detail::ClipboardBackend* g_backend = nullptr;

// Frees the kept block, so a handle given out earlier by GetClipboardData is dead afterwards.
void DropText() {
  if (g_clip.text) GlobalFree(g_clip.text);
  g_clip.text = 0;
}

// A new block holding the bytes and a NUL.
HGLOBAL BlockOf(const std::string& bytes) {
  // GHND zeroes the block, so the extra byte is already the ending NUL and only the text is
  // copied.
  const HGLOBAL h = GlobalAlloc(GHND, bytes.size() + 1);
  if (!h) return 0;
  if (auto* p = static_cast<char*>(GlobalLock(h))) {
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
  }
  return h;
}

// The bytes of a CF_TEXT block up to its NUL or its end.
std::string TextOf(HGLOBAL h) {
  std::string out;
  const auto* p = static_cast<const char*>(GlobalLock(h));
  if (!p) return out;
  const size_t size = GlobalSize(h);
  // The search stops at the block's size, so a block without a NUL gives all its bytes.
  const void* nul = std::memchr(p, 0, size);
  out.assign(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size);
  GlobalUnlock(h);
  return out;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  // The same opener may open it again, but opens are not counted: one close ends them all. The
  // separate open flag is needed because 0 is also accepted as an opener.
  if (g_clip.open && g_clip.opener != owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  g_clip.open = true;
  g_clip.opener = owner;
  return TRUE_;
}

BOOL CloseClipboard() {
  if (!g_clip.open) return FALSE_;
  g_clip.open = false;
  g_clip.opener = 0;
  return TRUE_;
}

BOOL EmptyClipboard() {
  if (!g_clip.open) return FALSE_;
  DropText();
  // Ownership changes here and not on open or set, so a caller that sets text without emptying
  // leaves the former owner in place.
  g_clip.owner = g_clip.opener;
  return TRUE_;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  // All refusals come before the old text is dropped, so a failed call changes nothing.
  if (!g_clip.open || format != CF_TEXT || !data || !GlobalSize(data)) return 0;
  DropText();
  g_clip.text = data;
  if (g_backend && g_backend->set_text) {
    const std::string bytes = TextOf(data);
    g_backend->set_text(detail::ClipboardTextToUtf8(bytes.data(), bytes.size()));
  }
  return data;
}

HANDLE GetClipboardData(UINT format) {
  if (!g_clip.open || format != CF_TEXT) return 0;
  std::string utf8;
  if (g_backend && g_backend->get_text && g_backend->get_text(&utf8)) {
    // The desktop's text is the clipboard's.
    const std::string bytes = detail::Utf8ToClipboardText(utf8);
    // An unchanged text keeps its block, so repeated gets return the same handle. When the backend
    // has no text to give, the layer's own block is returned.
    if (!g_clip.text || TextOf(g_clip.text) != bytes) {
      DropText();
      g_clip.text = BlockOf(bytes);
    }
  }
  return g_clip.text;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT) return FALSE_;
  std::string utf8;
  // This works without opening the clipboard, and the backend's answer, when it gives one,
  // outweighs the kept block.
  if (g_backend && g_backend->get_text && g_backend->get_text(&utf8)) return utf8.empty() ? FALSE_ : TRUE_;
  return g_clip.text ? TRUE_ : FALSE_;
}

HWND GetClipboardOwner() { return g_clip.owner && IsWindow(g_clip.owner) ? g_clip.owner : 0; }

namespace detail {

void InstallClipboardBackend(const ClipboardBackend* backend) { g_backend = backend; }

std::string ClipboardTextToUtf8(const char* text, size_t length) {
  std::string out;
  if (!text || length == 0) return out;
  // The conversion calls count in int, so longer input is cut at that limit. Each conversion runs
  // twice, first with no buffer to learn the size and then to fill it; the lengths are explicit,
  // so no ending NUL is counted.
  const int n = static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF));
  const int wide = MultiByteToWideChar(CP_ACP, 0, text, n, nullptr, 0);
  if (wide <= 0) return out;
  std::vector<WCHAR> w(static_cast<size_t>(wide));
  MultiByteToWideChar(CP_ACP, 0, text, n, w.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  // The desktop's lines end in LF.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out.push_back(utf8[i]);
  }
  return out;
}

std::string Utf8ToClipboardText(const std::string& utf8) {
  std::string out;
  if (utf8.empty()) return out;
  const int n = static_cast<int>(std::min<size_t>(utf8.size(), 0x7FFFFFFF));
  const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
  if (wide <= 0) return out;
  std::vector<WCHAR> w(static_cast<size_t>(wide));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, w.data(), wide);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), wide, text.data(), bytes, nullptr, nullptr);
  // CF_TEXT lines end in CR LF; a NUL would end the text early.
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;
    // A CR is added only where none stands before the LF, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and
    // existing pairs are not doubled.
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace detail

namespace test {

void ResetClipboard() {
  // Must come before the record is reset, or the handle would be lost unfreed. The installed
  // backend stays.
  DropText();
  g_clip = Clipboard{};
}

}  // namespace test

}  // namespace plat
