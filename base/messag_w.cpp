#include "base/messag_w.h"

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/syserror.h"
#include "base/utils_w.h"
#include "platform/dialog.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr int kFailed = -1;

// Advance widths (thousandths of the em) of the printable ASCII characters in the sans-serif face of
// the alert box, and the average of its 52 letters, which is what the horizontal base unit measures.
constexpr uint16_t kAdvance[95] = {
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278,   // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0 to ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P to _
    222, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` to o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // p to ~
};
constexpr int64_t kLetterAdvanceSum = 30339;  // A-Z and a-z: 52 times the average letter

// The pixel width of a label in the button's font, from the base unit: a '&' marks the mnemonic and is
// not shown ("&&" shows one).
int LabelWidth(const char* label, int base_unit) {
  int64_t sum = 0;
  for (const char* p = label; *p; ++p) {
    if (*p == '&') {
      if (p[1] != '&') continue;
      ++p;
    }
    auto c = static_cast<unsigned char>(*p);
    sum += c >= 32 && c <= 126 ? kAdvance[c - 32] : 556;
  }
  return static_cast<int>((sum * 52 * base_unit + kLetterAdvanceSum / 2) / kLetterAdvanceSum);
}

plat::RECT ClientRectOf(plat::HWND dialog, plat::HWND control) {
  plat::RECT r{};
  plat::GetWindowRect(control, &r);
  plat::MapWindowPoints(0, dialog, reinterpret_cast<plat::POINT*>(&r), 2);
  return r;
}

void LayOut(plat::HWND dialog, const AlertBoxParams& p) {
  plat::RECT unit{0, 0, 4, 8};
  plat::MapDialogRect(dialog, &unit);
  AlertLayoutInput in{};
  in.base_unit = unit.right > 0 ? unit.right : 1;
  plat::RECT client{};
  plat::GetClientRect(dialog, &client);
  in.client_width = client.right - client.left;
  plat::HWND button[3];
  for (int i = 0; i < 3; ++i) {
    button[i] = plat::GetDlgItem(dialog, i + 1);
    AlertLabel l = ParseAlertLabel(p.labels[i], i);
    in.button[i] = ClientRectOf(dialog, button[i]);
    in.slot[i] = l.slot;
    in.shown[i] = *l.shown != '\0';
    in.label_width[i] = LabelWidth(l.shown, in.base_unit);
  }
  AlertLayout out = LayOutAlertButtons(in);
  if (out.widen > 0) {
    plat::RECT w{};
    plat::GetWindowRect(dialog, &w);
    plat::MoveWindow(dialog, w.left - out.widen / 2, w.top, w.right - w.left + out.widen, w.bottom - w.top, 0);
  }
  for (int i = 0; i < 3; ++i) {
    if (!in.shown[i]) continue;
    const plat::RECT& r = out.button[i];
    plat::SetWindowPos(button[i], 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  }
  for (int b : out.to_top) {
    if (b >= 0) {
      plat::SetWindowPos(button[b], plat::HWND_TOP, 0, 0, 0, 0,
                         plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOACTIVATE);
    }
  }
}

void CentreOnScreen(plat::HWND dialog) {
  plat::RECT w{};
  plat::GetWindowRect(dialog, &w);
  int width = w.right - w.left, height = w.bottom - w.top;
  plat::MoveWindow(dialog, (plat::GetSystemMetrics(plat::SM_CXSCREEN) - width) / 2,
                   (plat::GetSystemMetrics(plat::SM_CYSCREEN) - height) / 2, width, height, 0);
}

// Shows one alert; the button pressed, or kFailed when the template or the box is not there.
int TryShowAlert(AlertId id, FmtArgs args) {
  plat::HRSRC res = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(id), plat::MAKEINTRESOURCEA(kAlertResourceType));
  if (!res) return kFailed;
  plat::HGLOBAL loaded = plat::LoadResource(0, res);
  const auto* data = static_cast<const uint8_t*>(plat::LockResource(loaded));
  plat::DWORD size = plat::SizeofResource(0, res);
  if (!data || size < 2) return kFailed;
  uint16_t kind = LoadU16LE(data);
  // A copy whose last string is surely terminated.
  std::vector<char> strings(data + 2, data + size);
  if (strings.empty() || strings.back() != '\0') strings.push_back('\0');
  plat::FreeResource(loaded);

  AlertBoxParams box{};
  box.kind = kind;
  for (uint32_t i = 0; i < 3; ++i) {
    const char* l = MultiStringNth(strings.data(), strings.size(), i + 1);
    box.labels[i] = l ? l : "";
  }
  const char* text = MultiStringNth(strings.data(), strings.size(), 4);
  if (!text) return kFailed;
  const char* parts = MultiStringNth(strings.data(), strings.size(), 5);
  size_t parts_size = parts ? static_cast<size_t>(strings.data() + strings.size() - parts) : 0;

  char expanded[kAlertTextRoom];
  AlertExpandText(expanded, kAlertTextRoom, text, &args, parts, parts_size);
  char formatted[kAlertTextRoom];
  BoundedVPrintf(formatted, kAlertTextRoom, expanded, args);
  box.text = formatted;

  SoundMessageBeep(AlertKindBeep(kind));
  plat::LRESULT r = Shell().RunModalDialog(kAlertDialogTemplate, 0, AlertDialogProc, reinterpret_cast<plat::LPARAM>(&box));
  // 0: the program's quit request ended the box (and goes on to the program's loop). The box was shown, so
  // this is no failure to escalate: it counts as Esc would.
  if (r == 0) return *ParseAlertLabel(box.labels[1], 1).shown ? 2 : 1;
  return r >= 1 && r <= 3 ? static_cast<int>(r) : kFailed;
}

}  // namespace

plat::LRESULT AlertDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  // The box is one of the runtime's listed windows while it is up.
  Shell().WindowListDialogProc(dialog, message, wparam, lparam);
  if (message == plat::WM_INITDIALOG) {
    const auto* p = reinterpret_cast<const AlertBoxParams*>(lparam);
    if (uint16_t icon = AlertKindIcon(p->kind)) {
      // An icon static names its icon resource by "#id".
      std::string name(1, '#');
      name += std::to_string(icon);
      plat::SetDlgItemTextA(dialog, kAlertIconControl, name.c_str());
    } else {
      plat::ShowWindow(plat::GetDlgItem(dialog, kAlertIconControl), plat::SW_HIDE);
    }
    plat::SetDlgItemTextA(dialog, kAlertTextControl, p->text);
    for (int i = 0; i < 3; ++i) {
      AlertLabel l = ParseAlertLabel(p->labels[i], i);
      plat::SetDlgItemTextA(dialog, i + 1, l.shown);
      if (!*l.shown) plat::ShowWindow(plat::GetDlgItem(dialog, i + 1), plat::SW_HIDE);
    }
    LayOut(dialog, *p);
    CentreOnScreen(dialog);
    return plat::TRUE_;
  }
  if (message == plat::WM_COMMAND) {
    int id = plat::LOWORD(wparam);
    if (id == 1 || id == 3 || (id == 2 && plat::IsWindowVisible(plat::GetDlgItem(dialog, 2)))) {
      plat::EndDialog(dialog, id);
    }
    return plat::TRUE_;
  }
  return plat::FALSE_;
}

int ShowAlertV(AlertId id, FmtArgs args) {
  int r = TryShowAlert(id, args);
  if (r != kFailed) return r;
  if (id != kAlertFallback) {
    const FmtArg missing[] = {FmtArg(id)};
    r = TryShowAlert(kAlertFallback, FmtArgs(missing, 1));
    if (r != kFailed && r != 2) return 1;
  }
  InternalError("%s, %d", "message", 300);
}
