/*
 * Shows message boxes and keeps a record of them. MessageBoxA derives the buttons and the default
 * from the type, then takes the answer from the queue filled by tests, from a dialog when a
 * backend is active and the queue is empty, or else from the default button. On screen,
 * ShowOnScreen runs a modal dialog and BoxProc lays it out in WM_INITDIALOG, paints it and ends it
 * with the id of the chosen button. The queue, the record and the echo switch live in one shared
 * State.
 */
#include "platform/msgbox.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/backend.h"
#include "platform/ctlpaint.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace plat {
namespace {

// Answers are used up in order, one per box; shown grows until ResetMessageBoxes.
struct State {
  std::deque<int> answers;
  std::vector<test::ShownMessageBox> shown;
  bool echo = true;
};

State& state() {
  static State s;
  return s;
}

// The buttons of a box type, left to right.
std::vector<int> Buttons(UINT type) {
  // The low four bits choose the set. Unknown values give a lone OK, so the list is never empty
  // and MessageBoxA can always index it.
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

const char* ButtonText(int id) {
  switch (id) {
    case IDCANCEL: return "Cancel";
    case IDABORT: return "&Abort";
    case IDRETRY: return "&Retry";
    case IDIGNORE: return "&Ignore";
    case IDYES: return "&Yes";
    case IDNO: return "&No";
    default: return "OK";
  }
}

// A box on screen, laid out in pixels: margins, the icon, one static per line of text, the buttons centred.
constexpr int kMargin = 12;
constexpr int kButtonW = 75, kButtonH = 23, kButtonGap = 6;
constexpr int kMaxTextWidth = 420;

// Lives on ShowOnScreen's stack while the modal dialog runs; the window holds only a pointer to
// it. icon_at is set by WM_INITDIALOG and read by WM_PAINT.
struct ScreenBox {
  std::string text, caption;
  UINT type;
  std::vector<int> buttons;
  size_t def;
  POINT icon_at{0, 0};
};

INT_PTR BoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages that come before WM_INITDIALOG has stored the pointer, so the other cases
  // test it before use.
  auto* b = reinterpret_cast<ScreenBox*>(GetWindowLongPtrA(box, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      b = reinterpret_cast<ScreenBox*>(lparam);
      SetWindowLongPtrA(box, DWLP_USER, lparam);
      HDC dc = GetDC(0);
      // Wrapping and widths are measured through this DC, so the font must be selected before any
      // of them; the old one goes back before the DC is released.
      HGDIOBJ old = SelectObject(dc, detail::DialogFont());
      TEXTMETRICA tm{};
      GetTextMetricsA(dc, &tm);
      const int line_h = tm.tmHeight > 0 ? tm.tmHeight : 13;
      std::vector<std::string> lines;
      size_t at = 0;
      // With <= an empty text still passes through once, as one empty paragraph. "a\r\nb" gives
      // the paragraphs "a" and "b".
      while (at <= b->text.size()) {
        size_t end = b->text.find('\n', at);
        if (end == std::string::npos) end = b->text.size();
        std::string para = b->text.substr(at, end - at);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        for (std::string& l : detail::WrapWords(dc, para, kMaxTextWidth)) lines.push_back(std::move(l));
        at = end + 1;
      }
      int text_w = 0;
      for (const std::string& l : lines) {
        SIZE sz{0, 0};
        GetTextExtentPoint32A(dc, l.c_str(), static_cast<int>(l.size()), &sz);
        text_w = std::max(text_w, static_cast<int>(sz.cx));
      }
      SIZE cap{0, 0};
      GetTextExtentPoint32A(dc, b->caption.c_str(), static_cast<int>(b->caption.size()), &cap);
      SelectObject(dc, old);
      ReleaseDC(0, dc);
      // Bits 4 to 7 name the icon. Zero or a value above MB_ICONASTERISK reserves no room for one.
      const bool icon = (b->type & 0xF0) != 0 && (b->type & 0xF0) <= MB_ICONASTERISK;
      const int icon_w = icon ? detail::kMessageBoxIcon + kMargin : 0;
      const int text_h = line_h * static_cast<int>(lines.size());
      const int n = static_cast<int>(b->buttons.size());
      // Three buttons take 3 * 75 + 2 * 6 = 237 pixels.
      const int buttons_w = n * kButtonW + (n - 1) * kButtonGap;
      // The widest of text, button row and caption decides. Two buttons (156) with a short text
      // and caption give 156 + 24 = 180.
      const int width = std::max({icon_w + text_w, buttons_w, static_cast<int>(cap.cx) + 24}) + 2 * kMargin;
      const int body = std::max(text_h, icon ? detail::kMessageBoxIcon : 0);
      const int top = 2 + detail::kMessageBoxCaption + kMargin;
      const int height = top + body + kMargin + kButtonH + kMargin;
      b->icon_at = {kMargin, top};
      // Text lower than the icon is centred beside it; taller text sets body itself, and the
      // offset is 0.
      int y = top + (body - text_h) / 2;
      for (const std::string& l : lines) {
        // SS_NOPREFIX shows an '&' in the message as it is instead of underlining the next letter.
        CreateWindowExA(0, "static", l.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, kMargin + icon_w, y,
                        text_w + 1, line_h, box, 0, 0, nullptr);
        y += line_h;
      }
      int x = (width - buttons_w) / 2;
      HWND def = 0;
      for (size_t i = 0; i < b->buttons.size(); ++i) {
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == b->def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // The answer id doubles as the control id, so the low word of WM_COMMAND is the answer
        // itself.
        HWND btn = CreateWindowExA(0, "button", ButtonText(b->buttons[i]), style, x, height - kMargin - kButtonH,
                                   kButtonW, kButtonH, box, static_cast<HMENU>(b->buttons[i]), 0, nullptr);
        if (i == b->def) def = btn;
        x += kButtonW + kButtonGap;
      }
      // The box stands in the middle of the screen.
      const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
      // Replaces the template's size, which was only a placeholder until the text was measured.
      // The lower bound of 0 keeps the top left corner of an oversized box on the screen.
      SetWindowPos(box, HWND_TOP, std::max(0, (sw - width) / 2), std::max(0, (sh - height) / 2), width, height,
                   0);
      if (def) SetFocus(def);
      // FALSE tells the dialog code that the focus is already set; TRUE would move it to the first
      // button, such as Yes when No is the default.
      return FALSE_;
    }
    case WM_PAINT: {
      if (!b) return FALSE_;
      PAINTSTRUCT ps;
      // BeginPaint empties the update region; without it the queue would keep making WM_PAINT for
      // this window.
      HDC dc = BeginPaint(box, &ps);
      if (dc) detail::PaintMessageBoxFrame(box, dc, b->caption.c_str(), b->type, b->icon_at);
      EndPaint(box, &ps);
      return TRUE_;
    }
    case WM_ERASEBKGND:
      return TRUE_;
    case WM_COMMAND: {
      if (!b) return FALSE_;
      const int id = LOWORD(wparam);
      // Only the box's own buttons close it, so Esc does nothing in a Yes/No box, which has no
      // IDCANCEL.
      if (std::find(b->buttons.begin(), b->buttons.end(), id) != b->buttons.end()) {
        EndDialog(box, id);
      } else if (id == IDCANCEL && b->buttons.size() == 1) {
        EndDialog(box, b->buttons[0]);  // Esc answers a box that has only one button
      }
      return TRUE_;
    }
    default:
      return FALSE_;
  }
}

int ShowOnScreen(HWND owner, const std::string& text, const std::string& caption, UINT type,
                 const std::vector<int>& buttons, size_t def) {
  ScreenBox box{text, caption, type, buttons, def};
  DialogTemplate t;
  t.style = WS_POPUP | DS_SETFONT;
  t.cx = 100;
  t.cy = 40;
  t.point_size = 8;
  t.face = "MS Sans Serif";
  t.title = caption;
  const INT_PTR r = DialogBoxIndirectParamA(0, &t, owner, BoxProc, reinterpret_cast<LPARAM>(&box));
  // Button ids are positive, so 0 means that the dialog could not be run; MessageBoxA passes it
  // on.
  return r > 0 ? static_cast<int>(r) : 0;
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  State& s = state();
  const std::vector<int> buttons = Buttons(type);
  // Bits 8 to 11 hold the index of the default button: type 0x104 is Yes/No with index 1, so No.
  // An index past the last button falls back to the first.
  size_t def = (type >> 8) & 0xF;
  if (def >= buttons.size()) def = 0;
  int answer = buttons[def];
  detail::StartConfiguredBackend();
  // Queued answers win over the screen, so a scripted run does not stop for a person.
  if (s.answers.empty() && detail::ActiveBackend()) {
    // A person answers on the screen.
    const char* shown_caption = caption != nullptr ? caption : "Error";
    const char* shown_text = text != nullptr ? text : "";
    if (s.echo) std::fprintf(stderr, "[%s] %s\n", shown_caption, shown_text);
    // The icon bits serve as the beep type.
    MessageBeep(type & 0xF0);
    answer = ShowOnScreen(owner, shown_text, shown_caption, type, buttons, def);
    // Recorded once the box has closed, since the answer is part of the entry.
    s.shown.push_back({owner, shown_text, shown_caption, type, answer});
    return answer;
  }
  // An answer is used up even if the box has no such button, and the default then stands: IDYES
  // queued for an OK box gives IDOK.
  if (!s.answers.empty()) {
    const int queued = s.answers.front();
    s.answers.pop_front();
    for (int b : buttons) {
      if (b == queued) answer = queued;
    }
  }
  const char* shown_caption = caption != nullptr ? caption : "Error";
  const char* shown_text = text != nullptr ? text : "";
  s.shown.push_back({owner, shown_text, shown_caption, type, answer});
  if (s.echo) std::fprintf(stderr, "[%s] %s\n", shown_caption, shown_text);
  return answer;
}

namespace test {
void QueueMessageBoxAnswer(int answer) { state().answers.push_back(answer); }
// A reference to the live record: later boxes add to it and a reset empties it.
const std::vector<ShownMessageBox>& ShownMessageBoxes() { return state().shown; }
// Also turns the echo back on, so a test that wants silence must switch it off again afterwards.
void ResetMessageBoxes() {
  state().answers.clear();
  state().shown.clear();
  state().echo = true;
}
void SetMessageBoxEcho(bool on) { state().echo = on; }
}  // namespace test

}  // namespace plat
