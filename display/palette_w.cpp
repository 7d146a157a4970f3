// The current palette on the screen: the capabilities, loading and installing, the system palette use
// while the program is active, the saved palette record, and the piece's background and key colours.
#include <cstring>

#include "base/inetitc.h"
#include "base/node.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr plat::COLORREF kWhite = 0xFFFFFF;
constexpr plat::COLORREF kMagenta = 0xFF00FF;

DisplayColourCaps g_caps;

// applied tells that the current palette's system palette use is in force, and is cleared whenever
// the palette changes or goes. active remembers whether the program is in the foreground, so that
// a palette set meanwhile is realised at once. A backgroundCount above 0 makes selections ask for
// background mode.
struct PaletteState {
  plat::HPALETTE current = 0;
  uint32_t checksum = 0;
  int32_t fromPiece = 0;
  int32_t useStatic = 1;
  int32_t active = 0;
  int32_t applied = 0;
  int32_t backgroundCount = 0;
  bool kept = false;  // the piece's adapted palette and its checksum, built once
  LogPalette keptPalette;
  uint32_t keptChecksum = 0;
} g_state;

NodeId RootIcon() { return MakeNodeId(Engine().CurrentPieceFile, 1); }
// The current file is tested first because without one there is no root icon to look up.
bool PieceRunning() { return Engine().CurrentPieceFile != 0 && NodeIsValid(RootIcon()); }

// A property of the root icon: its bytes when it is there.
bool RootProperty(uint16_t tag, std::vector<uint8_t>* out) {
  if (!PieceRunning()) return false;
  uint32_t length = 0;
  const uint8_t* p = NodeLock(RootIcon(), tag, &length);
  if (!p) return false;
  // The bytes are copied so that the node can be unlocked before returning; callers never hold the
  // lock.
  out->assign(p, p + length);
  NodeUnlock(RootIcon(), tag, 0);
  return true;
}

// The property must have at least 4 bytes, though only the first three are used: red, green, blue.
// Bytes 10 20 30 (hex) give the COLORREF 0x302010.
bool RootColour(uint16_t tag, plat::COLORREF* out) {
  std::vector<uint8_t> bytes;
  if (!RootProperty(tag, &bytes) || bytes.size() < 4) return false;
  *out = (static_cast<plat::COLORREF>(bytes[0]) | static_cast<plat::COLORREF>(bytes[1]) << 8 |
          static_cast<plat::COLORREF>(bytes[2]) << 16) & 0xFFFFFF;
  return true;
}

// The product of bits and planes covers devices that spread a pixel over several planes. Without a
// screen DC the answer is 0, which GetDefaultPaletteBlock treats as a low-depth screen.
int32_t ScreenBitsPerPixel() {
  const plat::HDC dc = plat::GetDC(0);
  if (!dc) return 0;
  const int32_t bits = plat::GetDeviceCaps(dc, plat::BITSPIXEL) * plat::GetDeviceCaps(dc, plat::PLANES);
  plat::ReleaseDC(0, dc);
  return bits;
}

// Module 0 means the program's own executable. Resource memory belongs to the loaded module, so
// nothing is freed here.
bool ResourcePalette(uint16_t id, LogPalette* out) {
  const plat::HRSRC found =
      plat::FindResourceA(0, plat::MAKEINTRESOURCEA(id), plat::MAKEINTRESOURCEA(kPaletteResourceType));
  if (!found) return false;
  const plat::HGLOBAL loaded = plat::LoadResource(0, found);
  const auto* bytes = static_cast<const uint8_t*>(plat::LockResource(loaded));
  return bytes && ReadRiffPalette(bytes, plat::SizeofResource(0, found), out);
}

plat::HPALETTE CreateFrom(const LogPalette& palette) {
  const std::vector<uint8_t> bytes = LogPaletteBytes(palette);
  // CreatePalette reads a LOGPALETTE: copy the bytes into one so that the entries follow the header.
  std::vector<plat::PALETTEENTRY> storage(1 + palette.entries.size());
  std::memcpy(storage.data(), bytes.data(), bytes.size());
  return plat::CreatePalette(reinterpret_cast<const plat::LOGPALETTE*>(storage.data()));
}

// Static colours are the default: the answer is 0 only when a piece is running and its root icon
// has the attribute set.
int32_t PieceWantsStatic() { return PieceRunning() && NodeGetAttr(RootIcon(), kAttrNoStaticColours) ? 0 : 1; }

plat::HWND MainWindow() { return Shell().MainWindowHandle; }

}  // namespace

int32_t InitDisplayColourCaps() {
  const plat::HDC dc = plat::GetDC(0);
  if (!dc) return 0;
  // Collected in a local and stored at the end, so a missing DC leaves the earlier capabilities in
  // place. On a screen without a palette paletteSize stays 0, which turns the adaptation off.
  DisplayColourCaps caps;
  if (plat::GetDeviceCaps(dc, plat::RASTERCAPS) & plat::RC_PALETTE) {
    caps.paletteSize = static_cast<uint32_t>(plat::GetDeviceCaps(dc, plat::SIZEPALETTE));
    const int reserved = plat::GetDeviceCaps(dc, plat::NUMRESERVED);
    // Held between 0 and 20, because the colour array has 20 places.
    caps.staticCount = static_cast<uint32_t>(reserved < 0 ? 0 : reserved > 20 ? 20 : reserved);
    const uint32_t half = caps.staticCount / 2;
    // For 256 entries and 20 reserved, this reads system entries 0 to 9 and 246 to 255 into one
    // array. The size test keeps the second start index from wrapping below 0.
    if (caps.paletteSize >= caps.staticCount) {
      plat::GetSystemPaletteEntries(dc, 0, half, caps.staticColours);
      plat::GetSystemPaletteEntries(dc, caps.paletteSize - half, half, caps.staticColours + half);
    }
  }
  plat::ReleaseDC(0, dc);
  g_caps = caps;
  return 1;
}

const DisplayColourCaps& ColourCaps() { return g_caps; }
void SetColourCaps(const DisplayColourCaps& caps) { g_caps = caps; }

plat::COLORREF GetPieceBackgroundColour() {
  if (!PieceRunning()) return kWhite;
  // The attribute goes before the stored colour; property 26 is read only when it is not set.
  if (NodeGetAttr(RootIcon(), kAttrWindowColourBackground)) return plat::GetSysColor(plat::COLOR_WINDOW) & 0xFFFFFF;
  plat::COLORREF c = kWhite;
  return RootColour(kPropPieceBackground, &c) ? c : kWhite;
}

plat::COLORREF GetPieceKeyColour() {
  plat::COLORREF c = kMagenta;
  return RootColour(kPropPieceKeyColour, &c) ? c : kMagenta;
}

plat::HPALETTE GetCurrentPalette() { return g_state.current; }
uint32_t GetCurrentPaletteChecksum() { return g_state.checksum; }
int32_t CurrentPaletteUsesStatic() { return g_state.useStatic; }
int32_t CurrentPaletteFromPiece() { return g_state.fromPiece; }

// The origin, the static colour choice and the active state are kept, so a palette installed later
// is still realised at once if the program is in the foreground.
void DeleteCurrentPalette() {
  if (g_state.current) plat::DeleteObject(g_state.current);
  g_state.current = 0;
  g_state.checksum = 0;
  g_state.applied = 0;
}

// The palette stays selected in the caller's DC; the earlier one is not handed back.
void SelectRealizePalette(plat::HDC dc) {
  if (!dc || !g_state.current) return;
  plat::SelectPalette(dc, g_state.current, g_state.backgroundCount ? plat::TRUE_ : plat::FALSE_);
  plat::RealizePalette(dc);
}

// A counter rather than a switch, so that nested requests for background mode can overlap; a
// surplus release stops at 0.
void PushPaletteBackground(int32_t flag) {
  if (flag) ++g_state.backgroundCount;
  else if (g_state.backgroundCount > 0) --g_state.backgroundCount;
}

int32_t GetPaletteBackgroundCount() { return g_state.backgroundCount; }

bool GetDefaultPaletteBlock(LogPalette* out, bool* fromPiece) {
  const int32_t bits = ScreenBitsPerPixel();
  if (fromPiece) *fromPiece = false;
  std::vector<uint8_t> bytes;
  // The order of the tests matters: on a shallow screen the piece's palette is not even read, and
  // a piece block that fails its check falls through to the built-in resource.
  if (bits >= 8 && RootProperty(kPropPiecePalette, &bytes) && ReadLogPalette(bytes.data(), bytes.size(), out)) {
    if (fromPiece) *fromPiece = true;
    return true;
  }
  return ResourcePalette(bits < 8 ? kPaletteResourceLowDepth : kPaletteResourceFull, out);
}

uint32_t LoadPaletteData(const LogPalette* block, int32_t useStatic, plat::HPALETTE* out) {
  if (out) *out = 0;
  LogPalette palette;
  if (block) palette = *block;
  else if (!GetDefaultPaletteBlock(&palette, nullptr)) return 0;
  if (!AdaptPaletteToSystem(&palette, useStatic, g_caps)) return 0;
  // Without out only the checksum is worked out and no GDI object is made. With it the new handle
  // passes to the caller, and 0 is returned if it could not be created.
  if (!out) return PaletteChecksum(palette);
  *out = CreateFrom(palette);
  return *out ? PaletteChecksum(palette) : 0;
}

int32_t InstallPalette(const LogPalette* block, int32_t useStatic) {
  plat::HPALETTE palette = 0;
  const uint32_t checksum = LoadPaletteData(block, useStatic, &palette);
  if (!palette) return 0;
  // fromPiece is 1 whenever no block was given, even if the built-in resource supplied the
  // colours. SaveCurrentPalette relies on this to store such a palette as an empty list.
  SetCurrentPalette(palette, checksum, block ? 0 : 1, useStatic);
  return 1;
}

// Takes over the handle and deletes the previous one, unless both are the same. applied has to be
// cleared before the call below, since RealizePaletteForeground does nothing for a palette already
// applied.
void SetCurrentPalette(plat::HPALETTE palette, uint32_t checksum, int32_t fromPiece, int32_t useStatic) {
  if (g_state.current && g_state.current != palette) plat::DeleteObject(g_state.current);
  g_state.current = palette;
  g_state.checksum = checksum;
  g_state.fromPiece = fromPiece;
  g_state.useStatic = useStatic;
  g_state.applied = 0;
  if (g_state.active) RealizePaletteForeground();
}

int32_t ResetPiecePalette() {
  int32_t useStatic = PieceWantsStatic();
  // In this style static colours are used whatever the piece asks, and the raised count makes the
  // selections that follow use background mode.
  if (ChannelPaletteStyle()) {
    useStatic = 1;
    ++g_state.backgroundCount;
  }
  return InstallPalette(nullptr, useStatic);
}

// The adapted palette is built on the first call and reused, but each call with out makes a new
// handle from it. A change of piece, style or capabilities therefore shows only after
// ForgetPiecePalette.
uint32_t CreatePiecePalette(plat::HPALETTE* out) {
  if (out) *out = 0;
  if (!g_state.kept) {
    LogPalette palette;
    if (!GetDefaultPaletteBlock(&palette, nullptr)) return 0;
    const int32_t useStatic = ChannelPaletteStyle() ? 1 : PieceWantsStatic();
    if (!AdaptPaletteToSystem(&palette, useStatic, g_caps)) return 0;
    g_state.keptPalette = std::move(palette);
    g_state.keptChecksum = PaletteChecksum(g_state.keptPalette);
    g_state.kept = true;
  }
  if (!out) return g_state.keptChecksum;
  *out = CreateFrom(g_state.keptPalette);
  return *out ? g_state.keptChecksum : 0;
}

void ForgetPiecePalette() {
  g_state.kept = false;
  g_state.keptPalette = LogPalette{};
  g_state.keptChecksum = 0;
}

MemHandle SaveCurrentPalette(uint32_t* size) {
  SavedPalette saved;
  saved.useStatic = static_cast<uint32_t>(g_state.useStatic);
  // A palette from the default is saved with no entries, which makes the restore load the default
  // again instead of fixed colours. Other palettes are read back from GDI, first for the count and
  // then for the entries.
  if (g_state.current && !g_state.fromPiece) {
    const uint32_t count = plat::GetPaletteEntries(g_state.current, 0, 0, nullptr);
    saved.palette.entries.resize(count);
    if (count) plat::GetPaletteEntries(g_state.current, 0, count, saved.palette.entries.data());
  }
  const std::vector<uint8_t> bytes = SavedPaletteBytes(saved);
  const MemHandle block = MemNewCopy(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (size) *size = block ? static_cast<uint32_t>(bytes.size()) : 0;
  return block;
}

void RestoreSavedPaletteBytes(const uint8_t* record, size_t length) {
  SavedPalette saved;
  // Each failure, from a short record to a palette that cannot be created, ends in
  // ResetPiecePalette below. The saved static colour choice is used only when the record installs.
  if (ReadSavedPalette(record, length, &saved) && saved.kind == 0) {
    const int32_t useStatic = saved.useStatic ? 1 : 0;
    const bool piece = saved.palette.entries.empty();
    if (InstallPalette(piece ? nullptr : &saved.palette, useStatic)) return;
  }
  ResetPiecePalette();
}

void RestoreSavedPalette(MemHandle record) {
  if (!record) {
    ResetPiecePalette();
    return;
  }
  const uint32_t length = MemSize(record);
  const uint8_t* bytes = static_cast<const uint8_t*>(MemLock(record));
  RestoreSavedPaletteBytes(bytes, bytes ? length : 0);
  // Unlocks only what was locked; a failed lock has already been passed on as length 0 and led to
  // the piece's palette.
  if (bytes) MemUnlock(record);
}

MemHandle SavePaletteRecord(uint32_t* size) { return SaveCurrentPalette(size); }
void RestorePaletteRecord(MemHandle record) { RestoreSavedPalette(record); }
void RestorePaletteRecord(const uint8_t* record, size_t length) { RestoreSavedPaletteBytes(record, length); }

int32_t SetPaletteFromHandle(plat::HPALETTE palette, int32_t flags, int32_t keepHandle) {
  int32_t useStatic = g_state.useStatic;
  // The lowest flag wins, so 0x05 means no static colours; with none of the three set the present
  // choice stays.
  if (flags & 0x01) useStatic = 0;
  else if (flags & 0x04) useStatic = 1;
  else if (flags & 0x08) useStatic = PieceWantsStatic();
  if (keepHandle && palette) {
    // The handle itself becomes current without adaptation, and the checksum 0 marks that none was
    // worked out for it.
    SetCurrentPalette(palette, 0, 0, useStatic);
    return 1;
  }
  if (!palette) return InstallPalette(nullptr, useStatic);
  LogPalette copy;
  const uint32_t count = plat::GetPaletteEntries(palette, 0, 0, nullptr);
  copy.entries.resize(count);
  if (count) plat::GetPaletteEntries(palette, 0, count, copy.entries.data());
  // The given handle is used up only on success: its colours are copied, adapted and installed,
  // then it is deleted. On failure it stays with the caller.
  if (!InstallPalette(&copy, useStatic)) return 0;
  plat::DeleteObject(palette);
  return 1;
}

int32_t ApplySystemPaletteUse(int32_t useStatic) {
  ReturnFocusToWindow();
  const plat::HWND main = MainWindow();
  const plat::HDC dc = plat::GetDC(main);
  if (!dc) return 0;
  const plat::HPALETTE old =
      plat::SelectPalette(dc, g_state.current, g_state.backgroundCount ? plat::TRUE_ : plat::FALSE_);
  // A failed selection leaves nothing to put back, so only the DC is released, and the 0 keeps
  // applied clear for another try.
  if (!old) {
    plat::ReleaseDC(main, dc);
    return 0;
  }
  const plat::UINT wanted = useStatic ? plat::SYSPAL_STATIC : plat::SYSPAL_NOSTATIC;
  if (g_caps.paletteSize && plat::GetSystemPaletteUse(dc) != wanted) {
    plat::SetSystemPaletteUse(dc, wanted);
    // The palette was mapped under the other use of the system palette; without this the
    // realisation below could keep the old mapping.
    plat::UnrealizeObject(g_state.current);
  }
  // A count above 0 means that entries were mapped anew, so the background brush is rebuilt to
  // match.
  if (plat::RealizePalette(dc) > 0) RebuildBackgroundBrush();
  plat::SelectPalette(dc, old, plat::FALSE_);
  plat::ReleaseDC(main, dc);
  return 1;
}

void RealizePaletteForeground() {
  // Stores the answer, so a failure is tried again at the next activation. active is set even when
  // there is no piece or palette yet, so that one installed later is realised by
  // SetCurrentPalette.
  if (PieceRunning() && g_state.current && !g_state.applied) g_state.applied = ApplySystemPaletteUse(g_state.useStatic);
  g_state.active = 1;
}

void RestorePaletteBackground() {
  if (g_state.current && g_state.applied) {
    // Puts the static colours back for the other programs before this one goes to the background.
    // It runs only if the palette had been applied.
    ApplySystemPaletteUse(1);
    g_state.applied = 0;
  }
  g_state.active = 0;
}

void HandlePaletteChanged(plat::HWND window) {
  // The main window caused this change itself. Realising again in answer could set off another
  // change message, so only the notification goes out.
  if (window && window == MainWindow()) {
    if (Modules().SendKivoNotification) Modules().SendKivoNotification(kKivoNotifyPaletteChanged, 0);
    return;
  }
  if (!g_state.current) return;
  const plat::HDC dc = plat::GetDC(MainWindow());
  if (!dc) return;
  const plat::HPALETTE old =
      plat::SelectPalette(dc, g_state.current, g_state.backgroundCount ? plat::TRUE_ : plat::FALSE_);
  // Another window changed the system palette: mapping the current palette again keeps this
  // program's colours as close as the system allows.
  if (plat::RealizePalette(dc) > 0) RebuildBackgroundBrush();
  if (old) plat::SelectPalette(dc, old, plat::FALSE_);
  plat::ReleaseDC(MainWindow(), dc);
}

void ReturnFocusToWindow() {
  const plat::HWND presentation = Display().PresentationWindowHandle;
  if (!presentation) return;
  const plat::HWND focus = plat::GetFocus();
  if (!focus || focus == presentation) return;
  plat::DWORD focusProcess = 0, ownProcess = 0;
  plat::GetWindowThreadProcessId(focus, &focusProcess);
  plat::GetWindowThreadProcessId(presentation, &ownProcess);
  // Focus held by a window of another process is left alone; only focus inside this program moves
  // to the presentation window.
  if (focusProcess != ownProcess) return;
  if (Shell().SetFocusWindow) Shell().SetFocusWindow(presentation);
  else plat::SetFocus(presentation);
}

void ResetPaletteState() {
  // The handle must be deleted before the state is overwritten, or it would be lost.
  DeleteCurrentPalette();
  ForgetPiecePalette();
  g_state = PaletteState{};
}

void InstallPaletteServices() {
  DisplayServices& d = Display();
  d.InitDisplayColourCaps = InitDisplayColourCaps;
  d.GetPieceBackgroundColour = []() -> uint32_t { return GetPieceBackgroundColour(); };
  d.GetPieceKeyColour = []() -> uint32_t { return GetPieceKeyColour(); };
  d.GetCurrentPalette = []() -> plat::HGDIOBJ { return GetCurrentPalette(); };
  d.GetCurrentPaletteChecksum = GetCurrentPaletteChecksum;
  d.DeleteCurrentPalette = DeleteCurrentPalette;
  d.SelectRealizePalette = SelectRealizePalette;
  d.PushPaletteBackground = PushPaletteBackground;
  d.ResetPiecePalette = ResetPiecePalette;
  d.CreatePiecePalette = [](plat::HGDIOBJ* out) -> uint32_t { return CreatePiecePalette(out); };
  d.ForgetPiecePalette = ForgetPiecePalette;
  d.SaveCurrentPalette = SaveCurrentPalette;
  d.RestoreSavedPalette = [](const uint8_t* record, int32_t size) {
    // A null record or a size of 0 or less becomes length 0, which fails the header check and
    // brings back the piece's palette.
    RestoreSavedPaletteBytes(record, record && size > 0 ? static_cast<size_t>(size) : 0);
  };
  d.SetPaletteFromHandle = [](plat::HGDIOBJ palette, int32_t flags, int32_t keep) {
    return SetPaletteFromHandle(palette, flags, keep);
  };
  d.RealizePaletteForeground = RealizePaletteForeground;
  d.RestorePaletteBackground = RestorePaletteBackground;
  d.HandlePaletteChanged = HandlePaletteChanged;
  d.ReturnFocusToWindow = ReturnFocusToWindow;
}
