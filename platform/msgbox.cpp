#include "platform/msgbox.h"

#include <cstdio>
#include <deque>

namespace plat {
namespace {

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
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  State& s = state();
  const std::vector<int> buttons = Buttons(type);
  size_t def = (type >> 8) & 0xF;
  if (def >= buttons.size()) def = 0;
  int answer = buttons[def];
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
const std::vector<ShownMessageBox>& ShownMessageBoxes() { return state().shown; }
void ResetMessageBoxes() {
  state().answers.clear();
  state().shown.clear();
  state().echo = true;
}
void SetMessageBoxEcho(bool on) { state().echo = on; }
}  // namespace test

}  // namespace plat
