// Button styles from arbitrary bytes: the first 154 bytes (zero-padded) read as a style are laid out and
// drawn in every state with several draw flags into a small memory DC, resolved and hit-tested through
// their parts; then all the bytes go through both item converters as one tag of every length up to theirs
// and through the record swapper as whole style and aux blocks, in both directions. Nothing may read or
// write outside the buffers, and no GDI object may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/swap.h"
#include "display/buttondraw.h"
#include "display/buttonstyle.h"
#include "platform/gdi.h"
#include "shell/resbmp_w.h"
#include "shell/services.h"

namespace {

plat::LRESULT NoDialog(int32_t, plat::HWND, DialogProc, plat::LPARAM) { return 2; }

void DrawEveryState(const ButtonStyle& s, plat::HDC dc, const uint8_t* data, size_t size) {
  static const uint8_t kFlags[] = {0, kDrawResolve, kDrawResolve | kDrawAutoSize, kDrawAutoSizeNoOrigin | kDrawDefault,
                                   kDrawLabelOnly | kDrawResolve, kDrawPictureRecord | kDrawOffscreen};
  const char* labels[] = {"", "OK", "A longer label"};
  for (int32_t state = -1; state <= kButtonStates; ++state) {
    for (uint8_t flags : kFlags) {
      const plat::RECT rect{static_cast<int32_t>(size % 7) - 3, 2, 40 + static_cast<int32_t>(size % 50), 30};
      plat::RECT face, label;
      DrawButtonParts(dc, 0, s, flags, labels[static_cast<size_t>(state + 1 + flags) % 3], state, rect, &face, &label,
                      data && size > 200 ? data[200] % 20 : 0);
      for (int32_t component = -1; component <= 3; ++component) ResolveStateComponent(s, state, component);
      const ButtonStateParts parts = GetStateParts(s, state, flags & 1);
      const ButtonLabelSizes sizes{{static_cast<int32_t>(size % 300) - 20, 12}, {4, 12}};
      LayoutButtonParts(s, flags, ButtonStyleIsMacPush(s), rect, parts, ButtonContentOrigin(s), sizes, &face, &label);
      ButtonImageCell(s, parts.imageIndex);
    }
  }
}

void SwapAll(const uint8_t* data, size_t size) {
  const size_t limit = size < 400 ? size : 400;
  // The record swapper calls the converters with its swap flag on, and turns it on itself.
  SetSwapFlag(1);
  for (uint32_t direction : {0u, 1u}) {
    for (uint16_t tag : {uint16_t{1}, uint16_t{52}}) {
      for (size_t n = 0; n <= limit; ++n) {
        std::vector<uint8_t> copy(data, data + n);
        copy.resize(n ? n : 1);
        SwapButtonStyleRecord(tag, copy.data(), static_cast<uint16_t>(n), 1, direction);
        SwapButtonStyleRecord2(tag, copy.data(), static_cast<uint16_t>(n), 1, direction);
      }
    }
    for (uint16_t type : {uint16_t{31}, uint16_t{33}}) {
      RecordBuffer r;
      r.type = type;
      r.data = MemNewCopy(data, static_cast<int32_t>(size));
      if (!r.data) continue;
      r.stored_size = r.loaded_size = static_cast<uint32_t>(size);
      SwapRecordByType(&r, direction);
      MemFree(r.data);
    }
  }
  SetSwapFlag(0);
}

void DrawInto(const ButtonStyle& s, const uint8_t* data, size_t size) {
  const plat::HDC screen = plat::GetDC(0);
  const plat::HDC dc = plat::CreateCompatibleDC(screen);
  const plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, 64, 48);
  plat::ReleaseDC(0, screen);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  DrawEveryState(s, dc, data, size);
  plat::SelectObject(dc, old);
  plat::DeleteObject(bm);
  plat::DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const int start = [] {
    Shell().RunModalDialog = NoDialog;
    InstallButtonStyleServices();
    InstallResourceBitmapServices();
    InitSystemButtonStyles();
    // The stock label fonts are made once and kept.
    ButtonStyle standard;
    GetButtonStyle(0, &standard);
    DrawInto(standard, nullptr, 0);
    return plat::test::LiveGdiObjects();
  }();
  uint8_t stored[kButtonStyleSize] = {};
  std::memcpy(stored, data, size < kButtonStyleSize ? size : kButtonStyleSize);
  ButtonStyle s;
  ButtonStyleFromBytes(stored, &s);
  DrawInto(s, data, size);
  SwapAll(data, size);
  if (plat::test::LiveGdiObjects() != start) std::abort();
  return 0;
}
